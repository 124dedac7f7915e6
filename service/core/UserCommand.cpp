/*
 * Runs the user subcommand. parseWords checks the verb, name and role against the usage and passes
 * every other word to the service's settings parser. openForUsers opens the database those
 * settings name, and run carries out the verb on a UserDirectory over that storage, acting as
 * commandLineCaller(). Passwords come from readPassword, which turns echo off through EchoOff
 * while it reads from a terminal. Command-line and settings mistakes exit with 2, and failures
 * after that exit with 1.
 */
#include "core/UserCommand.h"
#include "console/ConsoleActions.h"

#include "accounts/Roles.h"
#include "accounts/Users.h"
#include "core/PackageCommand.h"
#include "storage/OpenStorage.h"

#include <termios.h>
#include <unistd.h>

#include <filesystem>
#include <istream>
#include <optional>
#include <ostream>

namespace kelto::service {

namespace {

// Printed for any command line that parseWords rejects, just before the process exits with 2.
constexpr const char* kUsage =
    "usage: kelto-service user add NAME --role viewer|operator|admin | remove NAME | list | password NAME\n"
    "                          [--database URL | --data-dir DIR] [--password-scrypt-n N]\n"
    "The password is read from the terminal without echo, or from the first line of standard input.\n";

// Echo stays off for as long as it lives.
class EchoOff {
 public:
  // on_ records whether tcgetattr succeeded, that is whether stdin is a terminal whose settings
  // could be read; when it did not, nothing is changed and nothing is restored.
  EchoOff() : on_(tcgetattr(STDIN_FILENO, &saved_) == 0) {
    if (!on_) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // TCSAFLUSH applies the change after pending output is written and discards input typed but
    // not yet read.
    tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
  }
  // Runs on every way out of readPassword, early returns included, so the saved terminal settings
  // always come back.
  ~EchoOff() {
    if (on_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  // Not copyable, since a copy would restore the saved settings a second time.
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;

 private:
  termios saved_{};
  bool on_;
};

// Gives nullopt only at end of input or on a stream error; an empty line gives an empty string. A
// trailing CR is dropped, so the CRLF line "pw\r\n" yields "pw".
std::optional<std::string> readLine(std::istream& in) {
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// nullopt, with the reason on err, when no password came.
std::optional<std::string> readPassword(const std::string& user, std::istream& in, bool terminal, std::ostream& err) {
  // Piped input gets no prompt and no confirmation: its first line is the password as it stands.
  if (!terminal) {
    auto line = readLine(in);
    if (!line) err << "kelto-service: no password on standard input\n";
    return line;
  }
  EchoOff quiet;
  err << "Password for " << user << ": " << std::flush;
  const auto first = readLine(in);
  err << "\nAgain: " << std::flush;
  const auto second = readLine(in);
  err << "\n";
  // End of input at either prompt counts as a mismatch, so this one message covers both cases.
  if (!first || !second || *first != *second) {
    err << "kelto-service: the two passwords differ\n";
    return std::nullopt;
  }
  return first;
}

// The command line as parseWords splits it: role is set only for add, and name stays empty for
// list.
struct UserWords {
  std::string verb;
  std::string name;
  std::optional<Role> role;
  std::vector<std::string> options;  // what the service's settings parser reads
};

// nullopt for a command line that does not fit the usage.
std::optional<UserWords> parseWords(const std::vector<std::string>& words) {
  // Example: {add, ann, --role, admin, --data-dir, /srv} gives verb add, name ann, role admin and
  // options {--data-dir, /srv}.
  UserWords parsed;
  parsed.verb = words.empty() ? std::string() : words.front();
  const bool named = parsed.verb == "add" || parsed.verb == "remove" || parsed.verb == "password";
  if (!named && parsed.verb != "list") return std::nullopt;
  std::size_t next = 1;
  if (named) {
    // A named verb needs NAME right after it; a word starting with -- in that place is taken as a
    // missing name.
    if (words.size() < 2 || words[1].rfind("--", 0) == 0) return std::nullopt;
    parsed.name = words[1];
    next = 2;
  }
  for (; next < words.size(); ++next) {
    // --role counts only for add and only when a value follows it. Otherwise it goes to options
    // like any other word, and the settings parser accepts or rejects it. If --role is given
    // twice, the last one wins.
    if (words[next] == "--role" && parsed.verb == "add" && next + 1 < words.size()) {
      parsed.role = parseRole(words[++next]);
      if (!parsed.role) return std::nullopt;
    } else {
      parsed.options.push_back(words[next]);
    }
  }
  // add without a valid role is a usage error, which also guarantees that role is set whenever run
  // handles add.
  if (parsed.verb == "add" && !parsed.role) return std::nullopt;
  return parsed;
}

// The first account is often made before the service first ran: "add" may create the SQLite file in a data
// folder that exists, where the other commands only open one that is there.
std::unique_ptr<Storage> openForUsers(const ServiceConfig& config, const std::string& verb, std::ostream& err) {
  // Only add, with no database URL and an existing data directory, goes through openStorage, which
  // is passed 1 where main passes its thread count. Every other case uses openExistingStorage, and
  // a null result from it is reported by runUserCommand as no database.
  if (verb == "add" && config.database.empty() && std::filesystem::is_directory(config.dataDir)) {
    std::string description;
    return openStorage(
        config.database, config.dataDir, 1, [&err](const std::string& m) { err << m << "\n"; }, description);
  }
  return openExistingStorage(config, err);
}

int run(const UserWords& words, UserDirectory& users, std::istream& in, bool terminal, std::ostream& out,
        std::ostream& err) {
  const Caller by = commandLineCaller();
  if (words.verb == "list") {
    const auto all = users.list();
    if (all.empty()) out << "no users\n";
    for (const StoredUser& user : all) {
      // A stored role number that roleFromNumber does not know is printed as (unknown role)
      // instead of failing the listing.
      const auto role = roleFromNumber(user.role);
      out << user.name << " " << (role ? roleName(*role) : std::string_view("(unknown role)")) << "\n";
    }
    return 0;
  }
  std::string problem;
  if (words.verb == "remove") {
    problem = users.remove(words.name, by);
  } else {
    // add and password read the password before touching the directory, so a missing password
    // leaves the directory unchanged and exits with 1.
    const auto password = readPassword(words.name, in, terminal, err);
    if (!password) return 1;
    problem = words.verb == "add" ? users.add(words.name, *words.role, *password, by)
                                  : users.setPassword(words.name, *password, by);
  }
  // The directory calls return an empty string on success and otherwise the reason, which is
  // printed as is.
  if (!problem.empty()) {
    err << "kelto-service: " << problem << "\n";
    return 1;
  }
  out << words.name << ": "
      << (words.verb == "add"      ? "added"
          : words.verb == "remove" ? "removed"
                                   : "password set")
      << "\n";
  return 0;
}

}  // namespace

int runUserCommand(const std::vector<std::string>& words, std::istream& in, bool terminal, std::ostream& out,
                   std::ostream& err) {
  const auto parsed = parseWords(words);
  if (!parsed) {
    err << kUsage;
    return 2;
  }
  ServiceConfig config;
  try {
    // Errors in the settings throw and end with exit code 2, the same as usage errors.
    config = parseServiceConfig(parsed->options);
  } catch (const std::exception& e) {
    err << "kelto-service: " << e.what() << "\n";
    return 2;
  }
  try {
    const auto storage = openForUsers(config, parsed->verb, err);
    if (!storage) {
      err << "kelto-service: no database in " << config.dataDir.string() << " (see --data-dir and --database)\n";
      return 1;
    }
    StoredAuditSink audit(*storage);
    UserDirectory users(*storage, audit, ScryptCost{config.passwordScryptN});
    return run(*parsed, users, in, terminal, out, err);
  } catch (const StorageError& e) {
    err << "kelto-service: database: " << e.message << "\n";
    return 1;
  }
}

}  // namespace kelto::service

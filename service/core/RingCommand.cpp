/*
 * Implements the ring command. runRingCommand checks the verb, its operand count and the ring
 * names, then parses the words after the operands as service options. It runs list, set or
 * unattended against the fleet store of an existing database. set and unattended each write an
 * audit entry with the value before and after. A wrong command line returns 2 and a failed action
 * returns 1.
 */
#include "core/RingCommand.h"

#include "core/PackageCommand.h"
#include "formats/Printable.h"

#include <ostream>

namespace kelto::service {

namespace {

constexpr std::size_t kMaxShown = 256;
constexpr const char* kUsage =
    "usage: kelto-service ring list|set MACHINE RING|unattended RING on|off [--database URL | --data-dir DIR]\n";

bool knownRing(const std::string& ring) {
  return ring == kPilotRing || ring == kBroadRing;
}

void list(FleetStore& fleet, std::ostream& out) {
  for (const RingRow& ring : fleet.rings())
    out << ring.name << ": " << ring.machines << (ring.machines == 1 ? " machine" : " machines")
        << (ring.unattended ? ", installs unattended" : "") << "\n";
}

void audit(FleetStore& fleet, const std::string& action, const std::string& subject, const std::string& before,
           const std::string& after) {
  fleet.addAudit(
      StoredAuditEntry{0, secondsSinceEpoch(), std::string(kCommandLineUser), "", action, subject, before, after});
}

int run(const std::string& verb, const std::vector<std::string>& operands, FleetStore& fleet, std::ostream& out,
        std::ostream& err) {
  if (verb == "list") {
    list(fleet, out);
    return 0;
  }
  if (verb == "set") {
    const std::string& machine = operands[0];
    const auto before = fleet.pinRing(machine, operands[1]);
    // pinRing gives no value when no machine has that id, and then nothing is audited.
    if (!before) {
      err << "kelto-service: no machine with system id " << printable(machine, kMaxShown) << " has checked in\n";
      return 1;
    }
    audit(fleet, "machine.ring", machine, *before, operands[1]);
    out << printable(machine, kMaxShown) << ": ring " << operands[1] << "\n";
    return 0;
  }
  // By this point runRingCommand has checked that operands[0] is pilot or broad and operands[1] is
  // on or off.
  const bool on = operands[1] == "on";
  const auto before = fleet.setUnattended(operands[0], on);
  // A ring with no earlier unattended value is audited as off.
  audit(fleet, "ring.unattended", operands[0], before.value_or(false) ? "on" : "off", on ? "on" : "off");
  out << operands[0] << ": " << (on ? "installs unattended" : "waits for a selection") << "\n";
  return 0;
}

}  // namespace

int runRingCommand(const std::vector<std::string>& words, std::ostream& out, std::ostream& err) {
  const std::string verb = words.empty() ? std::string() : words.front();
  // SIZE_MAX marks an unknown verb. list takes no operands, and set and unattended take two, so
  // set a b --data-dir d gives operands a and b and options from index 3.
  const std::size_t operands = verb == "list" ? 0 : (verb == "set" || verb == "unattended") ? 2 : SIZE_MAX;
  if (operands == SIZE_MAX || words.size() < 1 + operands) {
    err << kUsage;
    return 2;
  }
  const std::vector<std::string> given(words.begin() + 1, words.begin() + 1 + static_cast<std::ptrdiff_t>(operands));
  for (const std::string& operand : given)
    if (operand.rfind("--", 0) == 0) {
      err << kUsage;
      return 2;
    }
  if (verb == "set" && !knownRing(given[1])) {
    err << "kelto-service: the rings are pilot and broad, not " << printable(given[1], kMaxShown) << "\n";
    return 2;
  }
  if (verb == "unattended" && (!knownRing(given[0]) || (given[1] != "on" && given[1] != "off"))) {
    err << kUsage;
    return 2;
  }
  ServiceConfig config;
  try {
    config = parseServiceConfig(
        std::vector<std::string>(words.begin() + 1 + static_cast<std::ptrdiff_t>(operands), words.end()));
  } catch (const std::exception& e) {
    err << "kelto-service: " << e.what() << "\n";
    return 2;
  }
  return onExistingStorage(config, err, [&](Storage& storage) { return run(verb, given, storage.fleet(), out, err); });
}

}  // namespace kelto::service

/*
 * Parses a file of key = value lines into pairs in file order, duplicates kept, and throws on the
 * first line with no '=' or an empty key.
 */
#include "formats/KeyValueFile.h"

#include "formats/AsciiText.h"

#include <fstream>
#include <stdexcept>

namespace kelto::service {

std::vector<std::pair<std::string, std::string>> readKeyValueFile(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error(file.string() + ": cannot be read");
  std::vector<std::pair<std::string, std::string>> out;
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    const std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    const auto eq = t.find('=');
    // Only the first '=' splits, so "a = b=c" gives ("a", "b=c"), and an empty value such as "a ="
    // is accepted.
    if (eq == std::string::npos || trim(t.substr(0, eq)).empty())
      throw std::runtime_error(file.string() + ":" + std::to_string(number) + ": expected key = value");
    out.emplace_back(trim(t.substr(0, eq)), trim(t.substr(eq + 1)));
  }
  return out;
}

}  // namespace kelto::service

/*
 * Puts a machine in a ring by glob patterns over its host name and system id, and lists the
 * packages it is not offered in that ring.
 */
#include "catalogue/Rollout.h"

namespace kelto::service {

namespace {

bool sameLetter(char a, char b) {
  // Case folding covers ASCII letters only; other bytes compare as they are.
  const auto upper = [](char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; };
  return upper(a) == upper(b);
}

}  // namespace

bool matchesPattern(std::string_view pattern, std::string_view text) {
  // Iterative glob with one backtrack point: linear enough for names from an inventory.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || sameLetter(pattern[p], text[t]))) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      // The star and its text position are saved so that a mismatch lets the star swallow one more
      // character: "PC-*7" against "pc-017" retries at '1' and matches at '7'.
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string ringByRules(const std::vector<std::string>& pilotPatterns, std::string_view hostName,
                        std::string_view systemId) {
  for (const std::string& pattern : pilotPatterns)
    if (matchesPattern(pattern, hostName) || matchesPattern(pattern, systemId)) return "pilot";
  return "broad";
}

PausedPackages withheldPackages(std::string_view ring, const PausedPackages& paused,
                                const std::map<std::string, std::string>& states) {
  PausedPackages withheld = paused;
  for (const auto& [package, state] : states) {
    // Blocked overwrites any paused reason, while the pilot reason is only added where none
    // exists; other states withhold nothing.
    if (state == "blocked")
      withheld[package] = "blocked";
    else if (state == "pilot" && ring != "pilot")
      withheld.emplace(package, "in the pilot ring only");
  }
  return withheld;
}

}  // namespace kelto::service

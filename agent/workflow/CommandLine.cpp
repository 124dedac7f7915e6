#include "workflow/CommandLine.h"

namespace kelto {
namespace {

// Windows opens a device, not a file, for these names in any folder, whatever extension follows and with trailing
// spaces: "nul .inf" is the null device.
bool IsReservedDeviceName(std::string_view part) {
  std::string_view base = part.substr(0, part.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper;
  for (char c : base) upper += (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  return upper.size() == 4 && (upper.compare(0, 3, "COM") == 0 || upper.compare(0, 3, "LPT") == 0) && upper[3] >= '1' &&
         upper[3] <= '9';
}

}  // namespace

std::string Quoted(std::string_view text) {
  std::string result = "\"";
  result.append(text);
  result.push_back('"');
  return result;
}

std::string QuoteArgument(std::string_view text) {
  std::string result = "\"";
  size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"')
      result.append(backslashes * 2 + 1, '\\');
    else
      result.append(backslashes, '\\');
    backslashes = 0;
    result.push_back(c);
  }
  result.append(backslashes * 2, '\\');
  result.push_back('"');
  return result;
}

bool StaysInsideFolder(std::string_view relativePath) {
  if (relativePath.empty()) return false;
  if (relativePath.front() == '\\' || relativePath.front() == '/') return false;
  // A colon means a drive ("C:x.inf") or an alternate data stream: neither names a file below the folder.
  if (relativePath.find(':') != std::string_view::npos) return false;
  int depth = 0;
  size_t start = 0;
  while (start <= relativePath.size()) {
    size_t end = relativePath.find_first_of("\\/", start);
    if (end == std::string_view::npos) end = relativePath.size();
    const std::string_view part = relativePath.substr(start, end - start);
    start = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      if (--depth < 0) return false;
      continue;
    }
    // Windows drops trailing dots and spaces from a name, so "..." or ". ." would end up as a dot name.
    if (part.find_first_not_of(". ") == std::string_view::npos) return false;
    if (IsReservedDeviceName(part)) return false;
    ++depth;
  }
  return true;
}

}  // namespace kelto

#include "app/StartupRules.h"

#include <cctype>

#include "ports/Settings.h"

namespace kelto {

namespace {

char AsciiLower(char c) {
  return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

}  // namespace

std::string SystemIdFromGuid(std::string_view guidText) {
  std::string id;
  for (char c : guidText)
    if (c != '{' && c != '}' && c != '-') id += AsciiLower(c);
  return id;
}

TAgentFolders MakeAgentFolders(std::string tempPath) {
  if (tempPath.empty() || tempPath.back() != '\\') tempPath += '\\';
  const std::string root = tempPath + kWorkingFolderName + "\\";
  return {tempPath, root + kDownloadFolderName + "\\", root + kPackageFolderName + "\\",
          root + kToolsFolderName + "\\"};
}

bool IsAutorunSwitch(std::string_view parameter) {
  const std::string_view wanted = kAutorunSwitch;
  if (parameter.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if (AsciiLower(parameter[i]) != wanted[i]) return false;
  return true;
}

}  // namespace kelto

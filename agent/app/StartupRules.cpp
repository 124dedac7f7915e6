#include "app/StartupRules.h"

#include <cctype>

#include "app/Settings.h"

namespace kelto {

namespace {

char AsciiLower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

std::size_t FileNameStart(std::string_view path) {
  const auto delimiter = path.find_last_of("\\/:");
  return delimiter == std::string_view::npos ? 0 : delimiter + 1;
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
  const std::string root = tempPath + "Keltoagent\\";
  return {tempPath, root + "Download\\", root + "Package\\", root + "Tools\\"};
}

std::string ExecutableName(std::string_view path) { return std::string(path.substr(FileNameStart(path))); }

std::string ExecutableFolder(std::string_view path) { return std::string(path.substr(0, FileNameStart(path))); }

bool IsAutorunSwitch(std::string_view parameter) {
  const std::string_view wanted = kAutorunSwitch;
  if (parameter.size() != wanted.size()) return false;
  for (std::size_t i = 0; i < wanted.size(); ++i)
    if (AsciiLower(parameter[i]) != wanted[i]) return false;
  return true;
}

}  // namespace kelto

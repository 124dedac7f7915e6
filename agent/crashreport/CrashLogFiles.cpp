#include "crashreport/CrashLogFiles.h"

#include "ports/FilePath.h"

namespace kelto {

TCrashLogFiles CrashLogFilesOf(const std::string& executablePath) {
  std::string name = ExecutableName(executablePath);
  const size_t dot = name.find_last_of('.');
  if (dot != std::string::npos && dot > 0) name.erase(dot);
  const std::string stem = ExecutableFolder(executablePath) + name + "-crash";
  return {stem + ".log", stem + ".pending"};
}

}  // namespace kelto

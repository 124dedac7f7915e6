#include "platform/win32/diagnostics/Win32DiagnosticTrace.h"

#include <windows.h>

namespace kelto::win32 {

std::string TracePathFromEnvironment() {
  char path[MAX_PATH * 4];
  const DWORD length = GetEnvironmentVariableA("KELTO_TRACE", path, sizeof path);
  return length > 0 && length < sizeof path ? std::string(path, length) : std::string();
}

double ProcessCpuMilliseconds() {
  FILETIME created, exited, kernel, user;
  if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user)) return 0.0;
  const auto ticks = [](const FILETIME& t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  return static_cast<double>(ticks(kernel) + ticks(user)) / 10000.0;  // 100 ns units
}

}  // namespace kelto::win32

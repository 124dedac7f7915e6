#include "platform/win32/workflow/Win32Rebooter.h"

#include "platform/win32/Win32Handle.h"

namespace kelto::win32 {

bool EnableShutdownPrivilege() {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &rawToken)) return false;
  const TUniqueHandle token(rawToken);
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  if (!LookupPrivilegeValueA(nullptr, "SeShutdownPrivilege", &privileges.Privileges[0].Luid)) return false;
  return AdjustTokenPrivileges(token.get(), FALSE, &privileges, 0, nullptr, nullptr) != FALSE;
}

void TWin32Rebooter::Reboot() {
  // Every failure is silent: the agent simply keeps running.
  if (EnableShutdownPrivilege()) exitWindows_(EWX_REBOOT | EWX_FORCEIFHUNG, 0);
}

}  // namespace kelto::win32

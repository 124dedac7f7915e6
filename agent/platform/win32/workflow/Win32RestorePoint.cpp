#include "platform/win32/workflow/Win32RestorePoint.h"

#include <srrestoreptapi.h>

#include "platform/win32/base/Win32OSError.h"
#include "platform/win32/base/Win32Utf16.h"

namespace kelto::win32 {
namespace {

using TSetRestorePoint = BOOL(WINAPI*)(PRESTOREPOINTINFOW, PSTATEMGRSTATUS);

std::string Refused(DWORD status) {
  if (status == ERROR_SERVICE_DISABLED) return "System Restore is turned off";
  // Wine's stand-in refuses every point this way.
  if (status == ERROR_SUCCESS) return "System Restore made no restore point and gave no reason";
  std::string text = SystemErrorMessage(status);
  for (char& c : text)
    if (c == '\r' || c == '\n') c = ' ';
  return "System Restore refused the restore point: " + text;
}

TSetRestorePoint SetRestorePoint(HMODULE library) {
  return reinterpret_cast<TSetRestorePoint>(
      reinterpret_cast<void (*)()>(GetProcAddress(library, "SRSetRestorePointW")));
}

}  // namespace

TRestorePointResult TWin32RestorePoint::Begin(const std::string& Description) {
  library_.reset(LoadLibraryExW(L"srclient.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32));
  if (!library_) return {false, "System Restore is not available here (no srclient.dll)"};
  const TSetRestorePoint set = SetRestorePoint(library_.get());
  if (!set) return {false, "System Restore is not available here (srclient.dll has no SRSetRestorePointW)"};

  RESTOREPOINTINFOW point{};
  point.dwEventType = BEGIN_SYSTEM_CHANGE;
  point.dwRestorePtType = DEVICE_DRIVER_INSTALL;
  const std::wstring description = Wide(Description).substr(0, MAX_DESC_W - 1);
  description.copy(point.szDescription, description.size());
  STATEMGRSTATUS status{};
  if (!set(&point, &status)) return {false, Refused(status.nStatus)};
  sequence_ = status.llSequenceNumber;
  return {true, {}};
}

bool TWin32RestorePoint::End(bool Keep, std::string& Reason) {
  const TSetRestorePoint set = library_ ? SetRestorePoint(library_.get()) : nullptr;
  if (!set) {
    Reason = "no restore point was begun";
    return false;
  }
  RESTOREPOINTINFOW point{};
  point.dwEventType = END_SYSTEM_CHANGE;
  point.dwRestorePtType = Keep ? DEVICE_DRIVER_INSTALL : CANCELLED_OPERATION;
  point.llSequenceNumber = sequence_;
  STATEMGRSTATUS status{};
  const bool ended = set(&point, &status);
  if (!ended) Reason = Refused(status.nStatus);
  library_.reset();
  return ended;
}

}  // namespace kelto::win32

// Every C++ raise passes here (-Wl,--wrap=__cxa_throw, see agent/crashreport/CrashReportBuild.cmake), so the
// crash report can show the stack as it was at the raise point, even after the stack has unwound.
#include "platform/win32/crashreport/Win32ExceptionTracking.h"

extern "C" {

[[noreturn]] void __real___cxa_throw(void* object, void* type, void (*destructor)(void*));

[[noreturn]] void __wrap___cxa_throw(void* object, void* type, void (*destructor)(void*)) {
  kelto::win32::TWin32ExceptionTracking::Instance().RecordRaise(__builtin_frame_address(0),
                                                                __builtin_return_address(0));
  __real___cxa_throw(object, type, destructor);
}
}

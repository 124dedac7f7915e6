#pragma once

#include <cstdint>

namespace kelto {

// MEMORYSTATUSEX.
struct TMemoryStatusEx {
  std::uint32_t dwLength;
  std::uint32_t dwMemoryLoad;
  std::uint64_t ullTotalPhys;
  std::uint64_t ullAvailPhys;
  std::uint64_t ullTotalPageFile;
  std::uint64_t ullAvailPageFile;
  std::uint64_t ullTotalVirtual;
  std::uint64_t ullAvailVirtual;
  std::uint64_t ullAvailExtendedVirtual;
};
static_assert(sizeof(TMemoryStatusEx) == 64);

// OSVERSIONINFOEXA.
struct TOsVersionInfoEx {
  std::uint32_t dwOSVersionInfoSize;
  std::uint32_t dwMajorVersion;
  std::uint32_t dwMinorVersion;
  std::uint32_t dwBuildNumber;
  std::uint32_t dwPlatformId;
  char szCSDVersion[128];
  std::uint16_t wServicePackMajor;
  std::uint16_t wServicePackMinor;
  std::uint16_t wSuiteMask;
  std::uint8_t wProductType;
  std::uint8_t wReserved;
};
static_assert(sizeof(TOsVersionInfoEx) == 156);

inline constexpr std::uint8_t kVerNtWorkstation = 1;

// RTL_OSVERSIONINFOEXW: the version as the kernel knows it, whatever the manifest declares.
struct TRtlOsVersionInfoEx {
  std::uint32_t dwOSVersionInfoSize;
  std::uint32_t dwMajorVersion;
  std::uint32_t dwMinorVersion;
  std::uint32_t dwBuildNumber;
  std::uint32_t dwPlatformId;
  char16_t szCSDVersion[128];
  std::uint16_t wServicePackMajor;
  std::uint16_t wServicePackMinor;
  std::uint16_t wSuiteMask;
  std::uint8_t wProductType;
  std::uint8_t wReserved;
};
static_assert(sizeof(TRtlOsVersionInfoEx) == 284);

// IMAGE_FILE_MACHINE_* values, as IsWow64Process2 names the native machine.
inline constexpr std::uint16_t kImageFileMachineI386 = 0x014C;
inline constexpr std::uint16_t kImageFileMachineArmNt = 0x01C4;
inline constexpr std::uint16_t kImageFileMachineIa64 = 0x0200;
inline constexpr std::uint16_t kImageFileMachineAmd64 = 0x8664;
inline constexpr std::uint16_t kImageFileMachineArm64 = 0xAA64;

// PROCESSOR_ARCHITECTURE_* values, as GetNativeSystemInfo names the processor.
inline constexpr std::uint16_t kProcessorArchitectureIntel = 0;
inline constexpr std::uint16_t kProcessorArchitectureArm = 5;
inline constexpr std::uint16_t kProcessorArchitectureIa64 = 6;
inline constexpr std::uint16_t kProcessorArchitectureAmd64 = 9;
inline constexpr std::uint16_t kProcessorArchitectureArm64 = 12;

// What the system says about the agent running under the 32-bit emulation of a 64-bit Windows.
enum class TWow64Answer {
  NoEntryPoint,  // kernel32 has no IsWow64Process: a system without the emulation
  Failed,        // IsWow64Process reported failure
  NotWow64,
  Wow64,
};

// The host, memory, language and version facts of the running system, one method per Windows call.
class ISystemInfo {
 public:
  virtual ~ISystemInfo() = default;
  // Winsock gethostname: 0 and a NUL-terminated name on success.
  virtual int GetHostName(char* Name, int NameLength) = 0;
  // GlobalMemoryStatusEx: Status.dwLength is set by the caller.
  virtual bool GlobalMemoryStatusEx(TMemoryStatusEx& Status) = 0;
  virtual std::uint16_t GetSystemDefaultLangID() = 0;
  virtual std::uint16_t GetUserDefaultLangID() = 0;
  // GetVersionExA: Info.dwOSVersionInfoSize is set by the caller.
  virtual bool GetVersionExA(TOsVersionInfoEx& Info) = 0;
  // IsWow64Process of the current process, looked up in kernel32 on every call. A 64-bit build answers Wow64: it
  // runs on 64-bit Windows, which is what the agent asks.
  virtual TWow64Answer QueryWow64() = 0;
  // ntdll's RtlGetVersion, looked up on every call: Info.dwOSVersionInfoSize is set by the caller; false when ntdll
  // lacks it or it does not report success.
  virtual bool RtlGetVersion(TRtlOsVersionInfoEx& Info) = 0;
  // kernel32's IsWow64Process2 for the current process, looked up on every call (Windows 10 1511 and later): the
  // IMAGE_FILE_MACHINE_* of the process under emulation (0 when not emulated) and of the machine; false when kernel32
  // lacks it or it fails.
  virtual bool IsWow64Process2(std::uint16_t& ProcessMachine, std::uint16_t& NativeMachine) = 0;
  // GetNativeSystemInfo's wProcessorArchitecture. Under the x86 emulation of ARM64 Windows it names the emulated
  // processor, which is why IsWow64Process2 is asked first.
  virtual std::uint16_t GetNativeProcessorArchitecture() = 0;
};

}  // namespace kelto

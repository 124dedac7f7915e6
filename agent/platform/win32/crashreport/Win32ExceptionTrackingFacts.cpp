// TWin32ExceptionTracking's system facts for the crash report: processor, Windows version, memory, display, loaded
// modules.
#include <windows.h>
// windows.h first: psapi.h needs its types.
#include <cpuid.h>
#include <psapi.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "crashreport/SystemNames.h"
#include "platform/win32/crashreport/Win32ExceptionTracking.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/Win32RtlVersion.h"
#include "platform/win32/base/Win32OSError.h"

namespace kelto::win32 {

namespace {

struct TCpuid {
  unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
};

TCpuid Cpuid(unsigned leaf) {
  TCpuid r;
  __cpuid_count(leaf, 0, r.eax, r.ebx, r.ecx, r.edx);
  return r;
}

// The Pentium's faulty divider gets this quotient wrong in the fourth significant digit.
bool HasFDivBug() {
  volatile double x = 4195835.0, y = 3145727.0;
  return x - (x / y) * y > 1.0;
}

unsigned NominalMHz() {
  DWORD mhz = 0, size = sizeof mhz;
  if (RegGetValueA(HKEY_LOCAL_MACHINE, "HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0", "~MHz", RRF_RT_REG_DWORD,
                   nullptr, &mhz, &size) != ERROR_SUCCESS)
    return 0;
  return mhz;
}

std::string WideToAnsi(const wchar_t* wide) {
  const int length = WideCharToMultiByte(CP_ACP, 0, wide, -1, nullptr, 0, nullptr, nullptr);
  if (length <= 1) return {};
  std::string text(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide, -1, text.data(), length, nullptr, nullptr);
  text.resize(static_cast<size_t>(length - 1));
  return text;
}

// The image base the module's file asks for; the loaded header when the file cannot be read.
TCodeAddress HeaderImageBase(HMODULE module, const std::string& path) {
  unsigned char header[4096] = {};
  DWORD read = 0;
  TUniqueHandle file(CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  const unsigned char* image = reinterpret_cast<const unsigned char*>(module);
  if (file && ReadFile(file.get(), header, sizeof header, &read, nullptr) && read >= 64) {
    LONG offset = 0;
    std::memcpy(&offset, header + 0x3C, sizeof offset);
    if (offset > 0 && static_cast<DWORD>(offset) + 24 + 32 <= read && std::memcmp(header + offset, "PE\0\0", 4) == 0)
      image = header;
  }
  const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(image);
  const unsigned char* optional = image + dos->e_lfanew + 24;
  WORD magic = 0;
  std::memcpy(&magic, optional, sizeof magic);
  if (magic == IMAGE_NT_OPTIONAL_HDR64_MAGIC) {
    ULONGLONG base = 0;
    std::memcpy(&base, optional + 24, sizeof base);
    return base;
  }
  DWORD base = 0;
  std::memcpy(&base, optional + 28, sizeof base);
  return base;
}

void ReadVersion(const std::string& path, TModuleInfo& module) {
  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeA(path.c_str(), &ignored);
  if (size == 0) return;
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(path.c_str(), 0, size, data.data())) return;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || length < sizeof *fixed) return;
  module.HasVersion = true;
  module.Version[0] = HIWORD(fixed->dwFileVersionMS);
  module.Version[1] = LOWORD(fixed->dwFileVersionMS);
  module.Version[2] = HIWORD(fixed->dwFileVersionLS);
  module.Version[3] = LOWORD(fixed->dwFileVersionLS);
  std::vector<std::string> tables;
  struct TTranslation {
    WORD Language, CodePage;
  }* translations = nullptr;
  if (VerQueryValueA(data.data(), "\\VarFileInfo\\Translation", reinterpret_cast<void**>(&translations), &length))
    for (UINT i = 0; i < length / sizeof(TTranslation); ++i) {
      char name[16];
      wsprintfA(name, "%04x%04x", translations[i].Language, translations[i].CodePage);
      tables.push_back(name);
    }
  tables.insert(tables.end(), {"040904e4", "040904b0"});
  const auto text = [&](const std::string& table, const char* key) -> std::optional<std::string> {
    char* value = nullptr;
    UINT chars = 0;
    const std::string query = "\\StringFileInfo\\" + table + "\\" + key;
    if (!VerQueryValueA(data.data(), query.c_str(), reinterpret_cast<void**>(&value), &chars) || value == nullptr)
      return std::nullopt;
    return std::string(value);
  };
  for (const std::string& table : tables) {
    if (auto version = text(table, "FileVersion")) {
      module.FileVersion = *version;
      module.FileDescription = text(table, "FileDescription").value_or("");
      return;
    }
  }
}

}  // namespace

TProcessorInfo TWin32ExceptionTracking::Processor() {
  TProcessorInfo info;
  const TCpuid leaf0 = Cpuid(0);
  char vendor[13] = {};
  std::memcpy(vendor, &leaf0.ebx, 4);
  std::memcpy(vendor + 4, &leaf0.edx, 4);
  std::memcpy(vendor + 8, &leaf0.ecx, 4);
  info.Vendor = vendor;

  const TCpuid leaf1 = leaf0.eax >= 1 ? Cpuid(1) : TCpuid{};
  const unsigned maxExtended = Cpuid(0x80000000).eax;
  const TCpuid ext1 = maxExtended >= 0x80000001 ? Cpuid(0x80000001) : TCpuid{};
  if (maxExtended >= 0x80000004) {
    char brand[49] = {};
    for (unsigned i = 0; i < 3; ++i) {
      const TCpuid part = Cpuid(0x80000002 + i);
      std::memcpy(brand + 16 * i, &part, 16);
    }
    info.Name = brand;
    info.Name.erase(0, info.Name.find_first_not_of(' '));
  }
  info.FrequencyMHz = NominalMHz();

  const bool amd = info.Vendor == "AuthenticAMD";
  TProcessorFeatures& f = info.Features;
  f.FDivBug = HasFDivBug();
  f.MMXex = amd && (ext1.edx & (1u << 22));
  f.MMX = leaf1.edx & (1u << 23);
  f.SSE = leaf1.edx & (1u << 25);
  f.SSE2 = leaf1.edx & (1u << 26);
  f.SSE3 = leaf1.ecx & (1u << 0);
  f.SSSE3 = leaf1.ecx & (1u << 9);
  f.SSE41 = leaf1.ecx & (1u << 19);
  f.SSE42 = leaf1.ecx & (1u << 20);
  f.SSE4A = amd && (ext1.ecx & (1u << 6));
  f.SSE5 = amd && (ext1.ecx & (1u << 11));
  f.Ex3DNow = amd && (ext1.edx & (1u << 30));
  f.Has3DNow = amd && (ext1.edx & (1u << 31));
  f.Mode64 = ext1.edx & (1u << 29);
  f.DEP = ext1.edx & (1u << 20);
  return info;
}

TSystemInfo TWin32ExceptionTracking::System() {
  OSVERSIONINFOEXW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!QueryRtlVersion(version)) return {};
  const auto type = static_cast<TProductType>(version.wProductType);
  return {WindowsVersionName(version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber, type),
          ProductTypeName(type),
          version.dwMajorVersion,
          version.dwMinorVersion,
          version.dwBuildNumber,
          WideToAnsi(version.szCSDVersion)};
}

TMemoryInfo TWin32ExceptionTracking::Memory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) RaiseLastOSError();
  return {status.ullTotalPhys, status.ullAvailPhys};
}

TDisplayInfo TWin32ExceptionTracking::Display() {
  TDisplayInfo info{GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN), 0};
  if (HDC screen = GetDC(nullptr)) {
    info.BitsPerPixel = GetDeviceCaps(screen, BITSPIXEL) * GetDeviceCaps(screen, PLANES);
    ReleaseDC(nullptr, screen);
  }
  return info;
}

std::optional<std::vector<TModuleInfo>> TWin32ExceptionTracking::Modules() {
  std::vector<HMODULE> handles(256);
  DWORD needed = 0;
  for (;;) {
    if (!EnumProcessModules(GetCurrentProcess(), handles.data(), static_cast<DWORD>(handles.size() * sizeof(HMODULE)),
                            &needed))
      return std::nullopt;
    if (needed <= handles.size() * sizeof(HMODULE)) break;
    handles.resize(needed / sizeof(HMODULE));
  }
  handles.resize(needed / sizeof(HMODULE));
  std::vector<TModuleInfo> modules;
  for (HMODULE handle : handles) {
    TModuleInfo module;
    module.Base = reinterpret_cast<std::uintptr_t>(handle);
    char path[MAX_PATH * 2] = {};
    if (GetModuleFileNameA(handle, path, sizeof path) == 0) continue;
    module.FileName = path;
    module.HeaderImageBase = HeaderImageBase(handle, module.FileName);
    ReadVersion(module.FileName, module);
    modules.push_back(std::move(module));
  }
  return modules;
}

std::string TWin32ExceptionTracking::DateTimeText(TTimeStamp time) {
  const auto ticks =
      std::chrono::duration_cast<std::chrono::duration<long long, std::ratio<1, 10000000>>>(time.time_since_epoch())
          .count() +
      116444736000000000LL;  // FILETIME counts 100 ns steps from 1601
  FILETIME utc{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)}, local{};
  SYSTEMTIME st{};
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return {};
  char date[128] = {}, clock[128] = {};
  GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date);
  GetTimeFormatA(LOCALE_USER_DEFAULT, 0, &st, nullptr, clock, sizeof clock);
  return std::string(date) + " " + clock;
}

}  // namespace kelto::win32

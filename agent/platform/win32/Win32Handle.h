#pragma once

#include <windows.h>
// windows.h first: these need its types.
#include <bcrypt.h>
#include <setupapi.h>

#include <cstdint>
#include <type_traits>
#include <utility>

namespace kelto {

// The owner of one Windows handle: its type, the values that mean "no handle" (the first is what an empty owner
// holds) and the function that closes it. Move-only. Close runs once per handle and never for an invalid value, and
// it leaves GetLastError() as it was: an owner going out of scope must not clobber the error of the call that failed.
template <typename THandle, auto Close, std::intptr_t... InvalidValues>
class TUniqueResource {
  static_assert(sizeof...(InvalidValues) > 0, "a handle type needs a value that means no handle");
  static_assert(std::is_pointer_v<THandle> || std::is_integral_v<THandle>, "a handle is a pointer or an integer");
  static_assert(sizeof(THandle) <= sizeof(std::intptr_t), "a handle must fit the invalid values' type");
  static_assert(std::is_invocable_v<decltype(Close), THandle>, "the close function must take the handle");

 public:
  TUniqueResource() noexcept = default;
  explicit TUniqueResource(THandle handle) noexcept : handle_(handle) {}
  TUniqueResource(TUniqueResource&& other) noexcept : handle_(other.release()) {}
  TUniqueResource& operator=(TUniqueResource&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  TUniqueResource(const TUniqueResource&) = delete;
  TUniqueResource& operator=(const TUniqueResource&) = delete;
  ~TUniqueResource() { reset(); }

  static bool IsValid(THandle handle) noexcept { return ((Raw(handle) != InvalidValues) && ...); }
  explicit operator bool() const noexcept { return IsValid(handle_); }
  THandle get() const noexcept { return handle_; }

  // Gives the handle up without closing it.
  THandle release() noexcept { return std::exchange(handle_, Empty()); }

  void reset(THandle handle = Empty()) noexcept {
    const THandle old = std::exchange(handle_, handle);
    if (!IsValid(old)) return;
    const DWORD error = GetLastError();
    Close(old);
    SetLastError(error);
  }

  // For an API that hands the handle out through a pointer; what was held is closed first.
  THandle* put() noexcept {
    reset();
    return &handle_;
  }

 private:
  static std::intptr_t Raw(THandle handle) noexcept {
    if constexpr (std::is_pointer_v<THandle>)
      return reinterpret_cast<std::intptr_t>(handle);
    else
      return static_cast<std::intptr_t>(handle);
  }
  static THandle Empty() noexcept {
    constexpr std::intptr_t kValues[] = {InvalidValues...};
    if constexpr (std::is_pointer_v<THandle>)
      return reinterpret_cast<THandle>(kValues[0]);
    else
      return static_cast<THandle>(kValues[0]);
  }

  THandle handle_ = Empty();
};

namespace handle_close {
// The close functions that take more than the handle.
inline void AlgorithmProvider(BCRYPT_ALG_HANDLE handle) noexcept {
  BCryptCloseAlgorithmProvider(handle, 0);
}
inline void CertificateStore(HCERTSTORE handle) noexcept {
  CertCloseStore(handle, 0);
}
}  // namespace handle_close

constexpr std::intptr_t kNullHandle = 0;
constexpr std::intptr_t kInvalidHandleValue = -1;  // INVALID_HANDLE_VALUE, INVALID_SOCKET

// A kernel object. APIs differ in how they fail (null or INVALID_HANDLE_VALUE), so both mean "none"; this also
// keeps the GetCurrentProcess() pseudo handle from ever being closed.
using TUniqueHandle = TUniqueResource<HANDLE, CloseHandle, kNullHandle, kInvalidHandleValue>;
// A directory search (FindFirstFile fails with INVALID_HANDLE_VALUE).
using TUniqueFindHandle = TUniqueResource<HANDLE, FindClose, kInvalidHandleValue>;
// An event (CreateEvent fails with null).
using TUniqueEvent = TUniqueResource<HANDLE, CloseHandle, kNullHandle>;
// An opened or created registry key; the predefined roots (HKEY_LOCAL_MACHINE, ...) are never owned.
using TUniqueRegKey = TUniqueResource<HKEY, RegCloseKey, kNullHandle>;
using TUniqueDevInfo = TUniqueResource<HDEVINFO, SetupDiDestroyDeviceInfoList, kInvalidHandleValue, kNullHandle>;
using TUniqueInf = TUniqueResource<HINF, SetupCloseInfFile, kInvalidHandleValue, kNullHandle>;
// A module from LoadLibrary; never one from GetModuleHandle, which the process does not own.
using TUniqueModule = TUniqueResource<HMODULE, FreeLibrary, kNullHandle>;
// An icon the program created; shared icons (LoadIcon) are not destroyed.
using TUniqueIcon = TUniqueResource<HICON, DestroyIcon, kNullHandle>;
template <typename TGdiObject>
using TUniqueGdiObject = TUniqueResource<TGdiObject, DeleteObject, kNullHandle>;
using TUniqueFont = TUniqueGdiObject<HFONT>;
using TUniqueBitmap = TUniqueGdiObject<HBITMAP>;
using TUniqueMenu = TUniqueResource<HMENU, DestroyMenu, kNullHandle>;
// Memory the system allocated for the caller (FormatMessage with FORMAT_MESSAGE_ALLOCATE_BUFFER).
using TUniqueLocalMemory = TUniqueResource<HLOCAL, LocalFree, kNullHandle>;
// A security descriptor the system allocated (GetSecurityInfo, ConvertStringSecurityDescriptorToSecurityDescriptor).
using TUniqueSecurityDescriptor = TUniqueResource<PSECURITY_DESCRIPTOR, LocalFree, kNullHandle>;
using TUniqueAlgorithm = TUniqueResource<BCRYPT_ALG_HANDLE, handle_close::AlgorithmProvider, kNullHandle>;
using TUniqueCryptKey = TUniqueResource<BCRYPT_KEY_HANDLE, BCryptDestroyKey, kNullHandle>;
using TUniqueHash = TUniqueResource<BCRYPT_HASH_HANDLE, BCryptDestroyHash, kNullHandle>;
using TUniqueCertificate = TUniqueResource<PCCERT_CONTEXT, CertFreeCertificateContext, kNullHandle>;
using TUniqueCertificateChain = TUniqueResource<PCCERT_CHAIN_CONTEXT, CertFreeCertificateChain, kNullHandle>;
using TUniqueCertificateStore = TUniqueResource<HCERTSTORE, handle_close::CertificateStore, kNullHandle>;

// Only where winsock2.h came first (it must precede windows.h, so this header cannot include it).
#ifdef _WINSOCK2API_
using TUniqueSocket = TUniqueResource<SOCKET, closesocket, kInvalidHandleValue>;
using TUniqueSocketEvent = TUniqueResource<WSAEVENT, WSACloseEvent, kNullHandle>;
static_assert(INVALID_SOCKET == static_cast<SOCKET>(kInvalidHandleValue) && WSA_INVALID_EVENT == nullptr);
#endif

// Only where sspi.h came first (it needs SECURITY_WIN32 defined before it). SSPI handles are two-word records,
// not pointers, so they have an owner of their own, with the same rules.
#ifdef __SSPI_H__
template <auto Free>
class TUniqueSecurityHandle {
 public:
  TUniqueSecurityHandle() noexcept = default;
  TUniqueSecurityHandle(TUniqueSecurityHandle&& other) noexcept
      : handle_(other.handle_), valid_(std::exchange(other.valid_, false)) {}
  TUniqueSecurityHandle& operator=(TUniqueSecurityHandle&& other) noexcept {
    if (this != &other) {
      reset();
      handle_ = other.handle_;
      valid_ = std::exchange(other.valid_, false);
    }
    return *this;
  }
  TUniqueSecurityHandle(const TUniqueSecurityHandle&) = delete;
  TUniqueSecurityHandle& operator=(const TUniqueSecurityHandle&) = delete;
  ~TUniqueSecurityHandle() { reset(); }

  explicit operator bool() const noexcept { return valid_; }
  SecHandle* get() noexcept { return valid_ ? &handle_ : nullptr; }
  // For the call that makes the handle; it is owned once that call has succeeded (Adopt).
  SecHandle* put() noexcept {
    reset();
    return &handle_;
  }
  void Adopt() noexcept { valid_ = true; }
  void reset() noexcept {
    if (!std::exchange(valid_, false)) return;
    const DWORD error = GetLastError();
    Free(&handle_);
    SetLastError(error);
  }

 private:
  SecHandle handle_{};
  bool valid_ = false;
};
using TUniqueCredentials = TUniqueSecurityHandle<FreeCredentialsHandle>;
using TUniqueSecurityContext = TUniqueSecurityHandle<DeleteSecurityContext>;
#endif

// Holds a critical section from construction to the end of the scope.
class TCriticalSectionLock {
 public:
  explicit TCriticalSectionLock(CRITICAL_SECTION& section) noexcept : section_(section) {
    EnterCriticalSection(&section_);
  }
  ~TCriticalSectionLock() { LeaveCriticalSection(&section_); }
  TCriticalSectionLock(const TCriticalSectionLock&) = delete;
  TCriticalSectionLock& operator=(const TCriticalSectionLock&) = delete;

 private:
  CRITICAL_SECTION& section_;
};

// An owner costs no more than the handle, moves without throwing and cannot be copied (a copy would close twice).
static_assert(sizeof(TUniqueHandle) == sizeof(HANDLE) && sizeof(TUniqueAlgorithm) == sizeof(BCRYPT_ALG_HANDLE));
static_assert(std::is_nothrow_move_constructible_v<TUniqueHandle> && std::is_nothrow_move_assignable_v<TUniqueHandle>);
static_assert(!std::is_copy_constructible_v<TUniqueHandle> && !std::is_copy_assignable_v<TUniqueHandle>);
static_assert(!std::is_convertible_v<HANDLE, TUniqueHandle>, "taking ownership must be explicit");

}  // namespace kelto

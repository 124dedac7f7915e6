#pragma once

// The agent's CNG verifier and file holder on Windows; natively OpenSSL with the same key and signature conversions.
#ifdef _WIN32
#include "platform/win32/workflow/Win32FileHolder.h"
#include "platform/win32/workflow/Win32SignatureVerifier.h"
namespace kelto::fakes {
using TestVerifier = win32::TWin32SignatureVerifier;
using TestFileHolder = win32::TWin32FileHolder;
}  // namespace kelto::fakes
#else
#include "native/OpenSslFileHolder.h"
#include "native/OpenSslSignatureVerifier.h"
namespace kelto::fakes {
using TestVerifier = OpenSslSignatureVerifier;
using TestFileHolder = OpenSslFileHolder;
}  // namespace kelto::fakes
#endif

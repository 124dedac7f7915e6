#pragma once

// The agent's CNG verifier on Windows; natively OpenSSL with the same key and signature conversions.
#ifdef _WIN32
#include "platform/win32/workflow/Win32SignatureVerifier.h"
namespace kelto::fakes {
using TestVerifier = win32::TWin32SignatureVerifier;
}
#else
#include "native/OpenSslSignatureVerifier.h"
namespace kelto::fakes {
using TestVerifier = OpenSslSignatureVerifier;
}
#endif

// kelto_trust_root CERTIFICATE.der: adds a certificate to the local machine's trusted root store of the Windows
// (or Wine) system it runs on, so that a throwaway test CA is trusted the way a real one would be.
#include <windows.h>
// windows.h first: wincrypt.h needs its types.
#include <wincrypt.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/win32/Win32Handle.h"

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: kelto_trust_root CERTIFICATE.der\n");
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::vector<BYTE> certificate((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  if (certificate.empty()) {
    std::fprintf(stderr, "kelto_trust_root: cannot read %ls\n", argv[1]);
    return 1;
  }
  const kelto::TUniqueCertificateStore root(
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root"));
  if (!root) {
    std::fprintf(stderr, "kelto_trust_root: cannot open the machine's Root store (%lu)\n", GetLastError());
    return 1;
  }
  if (!CertAddEncodedCertificateToStore(root.get(), X509_ASN_ENCODING, certificate.data(),
                                        static_cast<DWORD>(certificate.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                        nullptr)) {
    std::fprintf(stderr, "kelto_trust_root: the certificate was not added (0x%08lX)\n", GetLastError());
    return 1;
  }
  return 0;
}

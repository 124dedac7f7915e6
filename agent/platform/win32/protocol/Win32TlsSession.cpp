#include <winsock2.h>
#define SECURITY_WIN32
#include <windows.h>
// windows.h first: these need its types. SCH_CREDENTIALS (TLS 1.3) is declared only with the blacklists.
#define SCHANNEL_USE_BLACKLISTS
#include <subauth.h>
#include <schannel.h>
#include <security.h>
#include <wincrypt.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/win32/Win32Handle.h"
#include "ports/TlsSession.h"

namespace kelto {
namespace {

constexpr DWORD kContextRequest = ISC_REQ_SEQUENCE_DETECT | ISC_REQ_REPLAY_DETECT | ISC_REQ_CONFIDENTIALITY |
                                  ISC_REQ_ALLOCATE_MEMORY | ISC_REQ_STREAM | ISC_REQ_EXTENDED_ERROR |
                                  ISC_REQ_MANUAL_CRED_VALIDATION;
// Under Wine every receive costs a server round trip, so a read asks for many records at once.
constexpr size_t kReadChunk = 256 * 1024;
// A TLS record is at most 16 KiB plus its overhead; a handshake flight with its certificates a few of them.
constexpr size_t kMaxUnprocessed = 1024 * 1024;

std::string Hex(DWORD code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(code));
  return text;
}

std::string HandshakeErrorText(SECURITY_STATUS status) {
  switch (status) {
    case SEC_E_ALGORITHM_MISMATCH:
      return "no protocol version or cipher in common with the server";
    case SEC_E_ILLEGAL_MESSAGE:
      return "the server's handshake is malformed or was refused";
    case SEC_I_INCOMPLETE_CREDENTIALS:
      return "the server asks for a client certificate";
    default:
      return "handshake failed (" + Hex(static_cast<DWORD>(status)) + ")";
  }
}

std::string CertificateErrorText(DWORD error) {
  switch (error) {
    case static_cast<DWORD>(CERT_E_UNTRUSTEDROOT):
      return "certificate refused: not issued by a trusted root (" + Hex(error) + ")";
    case static_cast<DWORD>(CERT_E_CHAINING):
      return "certificate refused: no chain to a trusted root (" + Hex(error) + ")";
    case static_cast<DWORD>(CERT_E_CN_NO_MATCH):
      return "certificate refused: issued for another host name (" + Hex(error) + ")";
    case static_cast<DWORD>(CERT_E_EXPIRED):
      return "certificate refused: expired or not yet valid (" + Hex(error) + ")";
    case static_cast<DWORD>(CERT_E_WRONG_USAGE):
      return "certificate refused: not meant for a server (" + Hex(error) + ")";
    case static_cast<DWORD>(CRYPT_E_REVOKED):
      return "certificate refused: revoked (" + Hex(error) + ")";
    default:
      return "certificate refused (" + Hex(error) + ")";
  }
}

// The chain's own verdict, read beside the policy's: Wine's SSL policy passes a chain that ends at an unknown
// issuer (a partial chain), which Windows refuses. Revocation is not asked for, so its bits say nothing.
DWORD ChainError(const CERT_CHAIN_CONTEXT& chain) {
  const DWORD status = chain.TrustStatus.dwErrorStatus &
                       ~static_cast<DWORD>(CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION);
  if (status == CERT_TRUST_NO_ERROR) return 0;
  if (status & CERT_TRUST_IS_NOT_TIME_VALID) return static_cast<DWORD>(CERT_E_EXPIRED);
  if (status & CERT_TRUST_IS_UNTRUSTED_ROOT) return static_cast<DWORD>(CERT_E_UNTRUSTEDROOT);
  if (status & CERT_TRUST_IS_PARTIAL_CHAIN) return static_cast<DWORD>(CERT_E_CHAINING);
  if (status & CERT_TRUST_IS_NOT_VALID_FOR_USAGE) return static_cast<DWORD>(CERT_E_WRONG_USAGE);
  if (status & CERT_TRUST_IS_REVOKED) return static_cast<DWORD>(CRYPT_E_REVOKED);
  return static_cast<DWORD>(TRUST_E_FAIL);
}

// The security package hands out the tokens it allocates; they go back to it.
class TContextBuffer {
 public:
  explicit TContextBuffer(void* data) : data_(data) {}
  ~TContextBuffer() {
    if (data_) FreeContextBuffer(data_);
  }
  TContextBuffer(const TContextBuffer&) = delete;
  TContextBuffer& operator=(const TContextBuffer&) = delete;

 private:
  void* data_;
};

// TLS 1.2 and 1.3 where the system offers them (SCH_CREDENTIALS, Windows 10 1809 and later); TLS 1.2 alone through
// the older record elsewhere. Either way the certificate is checked by us, after the handshake.
TUniqueCredentials AcquireCredentials() {
  constexpr DWORD kFlags = SCH_CRED_MANUAL_CRED_VALIDATION | SCH_CRED_NO_DEFAULT_CREDS | SCH_USE_STRONG_CRYPTO;
  TUniqueCredentials credentials;
  TimeStamp expiry{};
  TLS_PARAMETERS parameters{};
  parameters.grbitDisabledProtocols = ~static_cast<DWORD>(SP_PROT_TLS1_2_CLIENT | SP_PROT_TLS1_3_CLIENT);
  SCH_CREDENTIALS current{};
  current.dwVersion = SCH_CREDENTIALS_VERSION;
  current.dwFlags = kFlags;
  current.cTlsParameters = 1;
  current.pTlsParameters = &parameters;
  if (AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &current,
                                nullptr, nullptr, credentials.put(), &expiry) == SEC_E_OK) {
    credentials.Adopt();
    return credentials;
  }
  SCHANNEL_CRED older{};
  older.dwVersion = SCHANNEL_CRED_VERSION;
  older.dwFlags = kFlags;
  older.grbitEnabledProtocols = SP_PROT_TLS1_2_CLIENT;
  if (AcquireCredentialsHandleW(nullptr, const_cast<wchar_t*>(UNISP_NAME_W), SECPKG_CRED_OUTBOUND, nullptr, &older,
                                nullptr, nullptr, credentials.put(), &expiry) == SEC_E_OK) {
    credentials.Adopt();
  }
  return credentials;
}

class TWin32TlsSession final : public TTlsSession {
 public:
  TWin32TlsSession(TSocket& socket, const std::string& host) : socket_(socket), host_(host.begin(), host.end()) {}

  bool Open(std::string& failure);
  bool SendAll(const void* data, size_t size) override;
  std::ptrdiff_t Receive(void* data, size_t size) override;
  const std::string& Failure() const override { return failure_; }
  std::string Security() const override;

 private:
  // Runs InitializeSecurityContext until the context is complete: the handshake, or what the server sends
  // after it (TLS 1.3 session tickets and key updates reach the client as a renegotiation).
  bool Negotiate(bool initial);
  bool CheckCertificate();
  // Appends what the socket has to the pending bytes; false at the close or on failure, with failure_ set.
  bool ReceiveMore(const char* during);
  // Takes the plain text and the undecrypted rest that DecryptMessage left in the pending bytes.
  bool TakeDecrypted(const SecBuffer (&buffers)[4]);
  char* Pending() { return received_.data() + pendingBegin_; }
  size_t PendingSize() const { return pendingEnd_ - pendingBegin_; }
  // Only the last Rest pending bytes are still to be processed.
  void KeepPendingTail(size_t rest) { pendingBegin_ = pendingEnd_ - std::min(rest, PendingSize()); }
  bool Fail(std::string reason) {
    failure_ = std::move(reason);
    return false;
  }

  TSocket& socket_;
  std::wstring host_;
  TUniqueCredentials credentials_;
  TUniqueSecurityContext context_;
  SecPkgContext_StreamSizes sizes_{};
  std::vector<char> record_;  // one encrypted record being sent
  // Records are decrypted where they were received: received_ holds the plain text not yet handed out in
  // [plainBegin_, plainEnd_) and the bytes not yet decrypted in [pendingBegin_, pendingEnd_).
  std::vector<char> received_;
  size_t plainBegin_ = 0;
  size_t plainEnd_ = 0;
  size_t pendingBegin_ = 0;
  size_t pendingEnd_ = 0;
  bool closed_ = false;
  std::string failure_;
};

bool TWin32TlsSession::ReceiveMore(const char* during) {
  if (PendingSize() > kMaxUnprocessed) return Fail(std::string("oversized TLS record ") + during);
  // The undecrypted rest moves to the front once the tail has no room for a whole read, and only when no plain
  // text is left ahead of it.
  if (received_.size() - pendingEnd_ < kReadChunk && plainBegin_ == plainEnd_) {
    std::memmove(received_.data(), Pending(), PendingSize());
    pendingEnd_ = PendingSize();
    pendingBegin_ = plainBegin_ = plainEnd_ = 0;
  }
  if (received_.size() - pendingEnd_ < kReadChunk) received_.resize(pendingEnd_ + kReadChunk);
  const std::ptrdiff_t received = socket_.Receive(received_.data() + pendingEnd_, kReadChunk);
  if (received > 0) {
    pendingEnd_ += static_cast<size_t>(received);
    return true;
  }
  if (received == 0) return Fail(std::string("connection closed by the server ") + during);
  failure_.clear();  // the socket's own failure tells why
  return false;
}

bool TWin32TlsSession::Negotiate(bool initial) {
  bool needInput = false;
  for (;;) {
    if (needInput && !ReceiveMore("during the handshake")) return false;
    SecBuffer input[2] = {{static_cast<ULONG>(PendingSize()), SECBUFFER_TOKEN, Pending()},
                          {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc inputDescription{SECBUFFER_VERSION, 2, input};
    SecBuffer output[1] = {{0, SECBUFFER_TOKEN, nullptr}};
    SecBufferDesc outputDescription{SECBUFFER_VERSION, 1, output};
    ULONG attributes = 0;
    const bool first = initial && !context_;
    const SECURITY_STATUS status =
        InitializeSecurityContextW(credentials_.get(), first ? nullptr : context_.get(), host_.data(), kContextRequest,
                                   0, 0, first ? nullptr : &inputDescription, 0,
                                   first ? context_.put() : context_.get(), &outputDescription, &attributes, nullptr);
    if (first && (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED)) context_.Adopt();
    const TContextBuffer token(output[0].pvBuffer);
    if (output[0].cbBuffer > 0 && output[0].pvBuffer &&
        (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
         (FAILED(status) && (attributes & ISC_RET_EXTENDED_ERROR)))) {
      if (!socket_.SendAll(output[0].pvBuffer, output[0].cbBuffer)) {
        failure_.clear();
        return false;
      }
    }
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      needInput = true;
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_CONTINUE_NEEDED) return Fail(HandshakeErrorText(status));
    if (!first) KeepPendingTail(input[1].BufferType == SECBUFFER_EXTRA ? input[1].cbBuffer : 0);
    if (status == SEC_E_OK) return true;
    needInput = PendingSize() == 0;
  }
}

bool TWin32TlsSession::CheckCertificate() {
  PCCERT_CONTEXT presented = nullptr;
  if (QueryContextAttributesW(context_.get(), SECPKG_ATTR_REMOTE_CERT_CONTEXT, &presented) != SEC_E_OK || !presented)
    return Fail("the server presented no certificate");
  const TUniqueCertificate certificate(presented);

  LPSTR serverUsage[] = {const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH)};
  CERT_CHAIN_PARA chainParameters{};
  chainParameters.cbSize = sizeof chainParameters;
  chainParameters.RequestedUsage.dwType = USAGE_MATCH_TYPE_OR;
  chainParameters.RequestedUsage.Usage.cUsageIdentifier = 1;
  chainParameters.RequestedUsage.Usage.rgpszUsageIdentifier = serverUsage;
  TUniqueCertificateChain chain;
  if (!CertGetCertificateChain(HCCE_LOCAL_MACHINE, certificate.get(), nullptr, certificate.get()->hCertStore,
                               &chainParameters, 0, nullptr, chain.put())) {
    return Fail("certificate chain could not be built (" + Hex(GetLastError()) + ")");
  }

  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.pwszServerName = host_.data();
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS verdict{};
  verdict.cbSize = sizeof verdict;
  if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain.get(), &policy, &verdict))
    return Fail("certificate policy could not be checked (" + Hex(GetLastError()) + ")");
  if (verdict.dwError != 0) return Fail(CertificateErrorText(verdict.dwError));
  if (const DWORD error = ChainError(*chain.get())) return Fail(CertificateErrorText(error));
  return true;
}

bool TWin32TlsSession::Open(std::string& failure) {
  credentials_ = AcquireCredentials();
  if (!credentials_) {
    failure = "the system offers no TLS 1.2 or later";
    return false;
  }
  const bool ready = Negotiate(true) && CheckCertificate() &&
                     (QueryContextAttributesW(context_.get(), SECPKG_ATTR_STREAM_SIZES, &sizes_) == SEC_E_OK ||
                      Fail("no record sizes for the session"));
  if (ready) {
    record_.resize(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
    return true;
  }
  failure = failure_.empty() ? std::string("handshake: ") + SocketFailureText(socket_.Failure()) : failure_;
  return false;
}

bool TWin32TlsSession::SendAll(const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ULONG chunk = static_cast<ULONG>(std::min<size_t>(size, sizes_.cbMaximumMessage));
    std::memcpy(record_.data() + sizes_.cbHeader, next, chunk);
    SecBuffer buffers[4] = {{sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record_.data()},
                            {chunk, SECBUFFER_DATA, record_.data() + sizes_.cbHeader},
                            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record_.data() + sizes_.cbHeader + chunk},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = EncryptMessage(context_.get(), 0, &description, 0);
    if (status != SEC_E_OK) return Fail("encryption failed (" + Hex(static_cast<DWORD>(status)) + ")");
    failure_.clear();
    if (!socket_.SendAll(record_.data(), buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer)) return false;
    next += chunk;
    size -= chunk;
  }
  return true;
}

std::ptrdiff_t TWin32TlsSession::Receive(void* data, size_t size) {
  for (;;) {
    if (plainBegin_ < plainEnd_) {
      const size_t count = std::min(size, plainEnd_ - plainBegin_);
      std::memcpy(data, received_.data() + plainBegin_, count);
      plainBegin_ += count;
      return static_cast<std::ptrdiff_t>(count);
    }
    if (closed_) return 0;
    if (PendingSize() == 0 && !ReceiveMore("")) {
      if (failure_.empty()) return -1;  // the socket's own failure
      // A close between records ends the stream; the framing of the reply tells whether it was cut short.
      failure_.clear();
      closed_ = true;
      continue;
    }
    SecBuffer buffers[4] = {{static_cast<ULONG>(PendingSize()), SECBUFFER_DATA, Pending()},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr},
                            {0, SECBUFFER_EMPTY, nullptr}};
    SecBufferDesc description{SECBUFFER_VERSION, 4, buffers};
    const SECURITY_STATUS status = DecryptMessage(context_.get(), &description, 0, nullptr);
    if (status == SEC_E_INCOMPLETE_MESSAGE) {
      if (!ReceiveMore("in the middle of a record")) return -1;
      continue;
    }
    if (status != SEC_E_OK && status != SEC_I_RENEGOTIATE && status != SEC_I_CONTEXT_EXPIRED) {
      Fail("decryption failed (" + Hex(static_cast<DWORD>(status)) + ")");
      return -1;
    }
    if (!TakeDecrypted(buffers)) return -1;
    if (status == SEC_I_CONTEXT_EXPIRED) closed_ = true;  // the server's close_notify
    if (status == SEC_I_RENEGOTIATE && !Negotiate(false)) return -1;
  }
}

// The plain text lies inside the record it came from, and the bytes after the record stay where they are.
bool TWin32TlsSession::TakeDecrypted(const SecBuffer (&buffers)[4]) {
  size_t rest = 0;
  plainBegin_ = plainEnd_ = pendingBegin_;
  for (const SecBuffer& buffer : buffers) {
    if (buffer.BufferType == SECBUFFER_EXTRA) rest = buffer.cbBuffer;
    if (buffer.BufferType != SECBUFFER_DATA || buffer.cbBuffer == 0) continue;
    const char* bytes = static_cast<const char*>(buffer.pvBuffer);
    if (bytes < Pending() || bytes + buffer.cbBuffer > received_.data() + pendingEnd_)
      return Fail("decrypted data outside its record");
    plainBegin_ = static_cast<size_t>(bytes - received_.data());
    plainEnd_ = plainBegin_ + buffer.cbBuffer;
  }
  KeepPendingTail(rest);
  return true;
}

// SChannel names the cipher and the hash by their CryptoAPI algorithm ids.
std::string AlgorithmName(ALG_ID id) {
  static const struct {
    ALG_ID id;
    const char* name;
  } kNames[] = {{CALG_AES_128, "AES"},     {CALG_AES_192, "AES"},    {CALG_AES_256, "AES"}, {CALG_AES, "AES"},
                {CALG_3DES, "3DES"},       {CALG_RC4, "RC4"},        {CALG_SHA1, "SHA-1"},  {CALG_SHA_256, "SHA-256"},
                {CALG_SHA_384, "SHA-384"}, {CALG_SHA_512, "SHA-512"}};
  for (const auto& known : kNames)
    if (known.id == id) return known.name;
  return "algorithm " + Hex(id);
}

std::string TWin32TlsSession::Security() const {
  SecPkgContext_ConnectionInfo info{};
  auto* context = const_cast<TUniqueSecurityContext&>(context_).get();
  if (QueryContextAttributesW(context, SECPKG_ATTR_CONNECTION_INFO, &info) != SEC_E_OK) return "TLS";
  const std::string protocol = (info.dwProtocol & SP_PROT_TLS1_3_CLIENT)   ? "TLS 1.3"
                               : (info.dwProtocol & SP_PROT_TLS1_2_CLIENT) ? "TLS 1.2"
                                                                           : "TLS (" + Hex(info.dwProtocol) + ")";
  std::string security =
      protocol + ", " + AlgorithmName(info.aiCipher) + " " + std::to_string(info.dwCipherStrength) + "-bit";
  // AEAD ciphers (every TLS 1.3 one) carry no separate MAC: SChannel then reports no hash.
  if (info.aiHash != 0) security += ", " + AlgorithmName(info.aiHash);
  return security;
}

}  // namespace

std::unique_ptr<TTlsSession> TTlsSession::Open(TSocket& socket, const std::string& host, std::string& failure) {
  auto session = std::make_unique<TWin32TlsSession>(socket, host);
  if (!session->Open(failure)) return nullptr;
  return session;
}

}  // namespace kelto

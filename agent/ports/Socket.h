#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace kelto {

// Starts the system's socket layer once for the life of the process (Winsock needs it; elsewhere nothing
// to do). Safe to call from any thread, any number of times. The agent calls it at start-up, because the
// host name lookup relies on Winsock being started even before the first transfer.
void EnsureSocketsStarted();

// Names under the special-use domain "invalid" never resolve (RFC 6761, 6.4): answered at once, with no lookup.
inline bool IsNeverResolvedName(std::string_view host) {
  constexpr std::string_view kInvalid = "invalid";
  if (!host.empty() && host.back() == '.') host.remove_suffix(1);
  if (host.size() < kInvalid.size()) return false;
  const std::string_view tail = host.substr(host.size() - kInvalid.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    if ((tail[i] | 0x20) != kInvalid[i]) return false;
  }
  return host.size() == kInvalid.size() || host[host.size() - kInvalid.size() - 1] == '.';
}

// Raised from any thread to stop, at once, every blocking operation of the sockets that watch it
// (connect, send, receive, accept). Stays raised.
class TAbortSignal {
 public:
  TAbortSignal();
  ~TAbortSignal();
  TAbortSignal(const TAbortSignal&) = delete;
  TAbortSignal& operator=(const TAbortSignal&) = delete;

  void Raise();
  bool Raised() const { return raised_.load(); }
  // The object the socket waits watch: an event handle on Windows, a readable descriptor elsewhere.
  std::intptr_t WaitObject() const { return waitObject_; }

 private:
  std::atomic<bool> raised_{false};
  std::intptr_t waitObject_;
};

// How long one wait of a socket for its peer may last: the name lookup, the connect, each send and each
// receive. A peer that stays silent longer is given up.
inline constexpr std::chrono::milliseconds kNoIdleTimeout{-1};

// Why a socket operation gave up; None while nothing failed.
enum class TSocketFailure { None, NotResolved, NotConnected, TimedOut, Aborted, Broken };
// A short English phrase for the diagnostic trace ("name not resolved", "no answer in time", ...).
const char* SocketFailureText(TSocketFailure failure);

// A TCP stream socket that closes itself. Every blocking operation waits for the socket and for the
// optional abort signal together, so another thread can end it without touching the socket.
class TSocket {
 public:
  TSocket() = default;
  ~TSocket();
  TSocket(TSocket&& other) noexcept;
  TSocket& operator=(TSocket&& other) noexcept;
  TSocket(const TSocket&) = delete;
  TSocket& operator=(const TSocket&) = delete;

  // Resolves host (a name or a numeric address) and connects to the first of its addresses that accepts,
  // with TCP keep-alive on. An invalid socket, its Failure() telling why, when none does, the name does not
  // resolve, a wait lasts longer than idleTimeout, or abort is raised (the lookup included).
  static TSocket Connect(const std::string& host, std::uint16_t port, const TAbortSignal* abort,
                         std::chrono::milliseconds idleTimeout = kNoIdleTimeout);
  // A listening socket on 127.0.0.1 and a free port chosen by the system, for local peers.
  static TSocket ListenLoopback(std::uint16_t& port, const TAbortSignal* abort);
  // The next connection of a listening socket; invalid on failure or abort (noticed within 50 ms on Windows).
  TSocket Accept();

  bool Valid() const { return handle_ != kInvalidHandle; }
  bool SendAll(const void* data, size_t size);
  bool SendAll(std::string_view bytes) { return SendAll(bytes.data(), bytes.size()); }
  // Bytes received (> 0), 0 once the peer has closed its side, -1 on failure or abort.
  std::ptrdiff_t Receive(void* data, size_t size);
  // The numeric address of the peer ("127.0.0.1", "::1"); empty when not connected.
  std::string PeerAddress() const;
  // Why the last operation failed (Connect's included); None when nothing failed.
  TSocketFailure Failure() const { return failure_; }

 private:
  static constexpr std::intptr_t kInvalidHandle = -1;
  TSocket(std::intptr_t handle, const TAbortSignal* abort);
  explicit TSocket(TSocketFailure failure) : failure_(failure) {}
  void Close();
  // Waits for the socket or abort, at most idleTimeout_; records why it gave up.
  bool Wait(bool forWrite);

  std::intptr_t handle_ = kInvalidHandle;
  std::intptr_t waitObject_ = 0;  // what the system waits on beside the socket (Winsock's event; none elsewhere)
  const TAbortSignal* abort_ = nullptr;
  std::chrono::milliseconds idleTimeout_ = kNoIdleTimeout;
  TSocketFailure failure_ = TSocketFailure::None;
};

}  // namespace kelto

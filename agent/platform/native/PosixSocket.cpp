#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "platform/AddressLookup.h"
#include "ports/Socket.h"

namespace kelto {
namespace {

int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Waits until the socket is ready for `events`, abort is raised or the time-out passes.
TSocketFailure WaitReady(int fd, short events, const TAbortSignal* abort, std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
  if (abort) fds[1].fd = Fd(abort->WaitObject());
  const int wait = timeout < std::chrono::milliseconds::zero() ? -1 : static_cast<int>(timeout.count());
  for (;;) {
    if (abort && abort->Raised()) return TSocketFailure::Aborted;
    const int n = poll(fds, abort ? 2 : 1, wait);
    if (n < 0) {
      if (errno == EINTR) continue;
      return TSocketFailure::Broken;
    }
    if (n == 0) return TSocketFailure::TimedOut;
    if (abort && fds[1].revents) return TSocketFailure::Aborted;
    if (fds[0].revents) return TSocketFailure::None;
  }
}

// A held call may be silent for many minutes; keep-alive probes find a peer that vanished meanwhile.
void EnableKeepAlive(int fd) {
  const int on = 1, idleSeconds = 60, intervalSeconds = 10, probes = 6;
  setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

int NewSocket(int family) {
  return socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

std::string NumericAddress(const sockaddr_storage& address, socklen_t length) {
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
      0) {
    return {};
  }
  return host;
}

}  // namespace

void EnsureSocketsStarted() {}

TAbortSignal::TAbortSignal() : waitObject_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TAbortSignal::~TAbortSignal() {
  if (waitObject_ >= 0) close(Fd(waitObject_));
}

void TAbortSignal::Raise() {
  raised_.store(true);
  const std::uint64_t one = 1;
  [[maybe_unused]] const ssize_t written = write(Fd(waitObject_), &one, sizeof one);
}

TSocket::TSocket(std::intptr_t handle, const TAbortSignal* abort) : handle_(handle), abort_(abort) {}

TSocket::~TSocket() {
  Close();
}

TSocket::TSocket(TSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalidHandle)),
      abort_(other.abort_),
      idleTimeout_(other.idleTimeout_),
      failure_(other.failure_) {}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalidHandle);
    abort_ = other.abort_;
    idleTimeout_ = other.idleTimeout_;
    failure_ = other.failure_;
  }
  return *this;
}

void TSocket::Close() {
  if (Valid()) close(Fd(handle_));
  handle_ = kInvalidHandle;
}

TSocket TSocket::Connect(const std::string& host, std::uint16_t port, const TAbortSignal* abort,
                         std::chrono::milliseconds idleTimeout) {
  if (abort && abort->Raised()) return TSocket(TSocketFailure::Aborted);
  if (IsNeverResolvedName(host)) return TSocket(TSocketFailure::NotResolved);
  const auto found = LookUpAddresses(host, port, abort, idleTimeout);
  if (!found) return TSocket(abort && abort->Raised() ? TSocketFailure::Aborted : TSocketFailure::TimedOut);
  if (!*found) return TSocket(TSocketFailure::NotResolved);
  TSocket result(TSocketFailure::NotConnected);
  for (const addrinfo* candidate = *found; candidate && !result.Valid(); candidate = candidate->ai_next) {
    TSocket socket(NewSocket(candidate->ai_family), abort);
    if (!socket.Valid()) continue;
    socket.idleTimeout_ = idleTimeout;
    if (connect(Fd(socket.handle_), candidate->ai_addr, candidate->ai_addrlen) != 0) {
      if (errno != EINPROGRESS) continue;
      if (!socket.Wait(true)) {
        result.failure_ = socket.failure_;
        if (socket.failure_ == TSocketFailure::Aborted) break;
        continue;
      }
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(Fd(socket.handle_), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) continue;
    }
    EnableKeepAlive(Fd(socket.handle_));
    result = std::move(socket);
  }
  freeaddrinfo(*found);
  return result;
}

bool TSocket::Wait(bool forWrite) {
  failure_ = WaitReady(Fd(handle_), forWrite ? POLLOUT : POLLIN, abort_, idleTimeout_);
  return failure_ == TSocketFailure::None;
}

TSocket TSocket::ListenLoopback(std::uint16_t& port, const TAbortSignal* abort) {
  TSocket socket(NewSocket(AF_INET), abort);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (!socket.Valid() || bind(Fd(socket.handle_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(Fd(socket.handle_), SOMAXCONN) != 0 ||
      getsockname(Fd(socket.handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {};
  }
  port = ntohs(address.sin_port);
  return socket;
}

TSocket TSocket::Accept() {
  for (;;) {
    const int fd = accept4(Fd(handle_), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd >= 0) return TSocket(fd, abort_);
    if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return {};
    if (WaitReady(Fd(handle_), POLLIN, abort_, kNoIdleTimeout) != TSocketFailure::None) return {};
  }
}

bool TSocket::SendAll(const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    if (abort_ && abort_->Raised()) {
      failure_ = TSocketFailure::Aborted;
      return false;
    }
    const ssize_t sent = send(Fd(handle_), next, size, MSG_NOSIGNAL);
    if (sent > 0) {
      next += sent;
      size -= static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!Wait(true)) return false;
    } else {
      failure_ = TSocketFailure::Broken;
      return false;
    }
  }
  return true;
}

std::ptrdiff_t TSocket::Receive(void* data, size_t size) {
  for (;;) {
    if (abort_ && abort_->Raised()) {
      failure_ = TSocketFailure::Aborted;
      return -1;
    }
    const ssize_t received = recv(Fd(handle_), data, size, 0);
    if (received >= 0) return received;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) {
      failure_ = TSocketFailure::Broken;
      return -1;
    }
    if (!Wait(false)) return -1;
  }
}

std::string TSocket::PeerAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(Fd(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return NumericAddress(address, length);
}

}  // namespace kelto

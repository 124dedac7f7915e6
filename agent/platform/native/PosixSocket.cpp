#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

#include "ports/Socket.h"

namespace kelto {
namespace {

int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

// Waits until the socket is ready for `events` or abort is raised. False on abort or a failed wait.
bool WaitReady(int fd, short events, const TAbortSignal* abort) {
  pollfd fds[2] = {{fd, events, 0}, {-1, POLLIN, 0}};
  if (abort) fds[1].fd = Fd(abort->WaitObject());
  for (;;) {
    if (abort && abort->Raised()) return false;
    const int n = poll(fds, abort ? 2 : 1, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (abort && fds[1].revents) return false;
    if (fds[0].revents) return true;
  }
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
    : handle_(std::exchange(other.handle_, kInvalidHandle)), abort_(other.abort_) {}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalidHandle);
    abort_ = other.abort_;
  }
  return *this;
}

void TSocket::Close() {
  if (Valid()) close(Fd(handle_));
  handle_ = kInvalidHandle;
}

TSocket TSocket::Connect(const std::string& host, std::uint16_t port, const TAbortSignal* abort) {
  if (IsNeverResolvedName(host) || (abort && abort->Raised())) return {};
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  addrinfo* found = nullptr;
  if (getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) return {};
  TSocket result;
  for (const addrinfo* candidate = found; candidate && !result.Valid(); candidate = candidate->ai_next) {
    TSocket socket(NewSocket(candidate->ai_family), abort);
    if (!socket.Valid()) continue;
    if (connect(Fd(socket.handle_), candidate->ai_addr, candidate->ai_addrlen) != 0) {
      if (errno != EINPROGRESS || !WaitReady(Fd(socket.handle_), POLLOUT, abort)) continue;
      int error = 0;
      socklen_t length = sizeof error;
      if (getsockopt(Fd(socket.handle_), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) continue;
    }
    result = std::move(socket);
  }
  freeaddrinfo(found);
  return result;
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
    if (!WaitReady(Fd(handle_), POLLIN, abort_)) return {};
  }
}

bool TSocket::SendAll(const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    if (abort_ && abort_->Raised()) return false;
    const ssize_t sent = send(Fd(handle_), next, size, MSG_NOSIGNAL);
    if (sent > 0) {
      next += sent;
      size -= static_cast<size_t>(sent);
    } else if (sent < 0 && errno == EINTR) {
      continue;
    } else if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (!WaitReady(Fd(handle_), POLLOUT, abort_)) return false;
    } else {
      return false;
    }
  }
  return true;
}

std::ptrdiff_t TSocket::Receive(void* data, size_t size) {
  for (;;) {
    if (abort_ && abort_->Raised()) return -1;
    const ssize_t received = recv(Fd(handle_), data, size, 0);
    if (received >= 0) return received;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    if (!WaitReady(Fd(handle_), POLLIN, abort_)) return -1;
  }
}

std::string TSocket::PeerAddress() const {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(Fd(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return NumericAddress(address, length);
}

}  // namespace kelto

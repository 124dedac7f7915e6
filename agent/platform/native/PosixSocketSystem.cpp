// The socket primitives on BSD sockets: non-blocking descriptors waited on with poll(), the abort signal an eventfd.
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

#include "platform/AddressLookup.h"
#include "platform/SocketSystem.h"

namespace kelto {
namespace {

int Fd(std::intptr_t handle) {
  return static_cast<int>(handle);
}

int NewSocket(int family) {
  return socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
}

os::TIoStatus Failure() {
  if (errno == EINTR) return os::TIoStatus::Interrupted;
  return errno == EAGAIN || errno == EWOULDBLOCK ? os::TIoStatus::WouldBlock : os::TIoStatus::Failed;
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

namespace os {

std::optional<std::vector<TSocketAddress>> Resolve(const std::string& host, std::uint16_t port,
                                                   const TAbortSignal* abort, std::chrono::milliseconds timeout) {
  return ResolveAddresses(host, port, abort, timeout);
}

std::intptr_t OpenStream(const TSocketAddress& address) {
  return NewSocket(address.Family);
}

std::intptr_t OpenLoopbackListener(std::uint16_t& port) {
  const int fd = NewSocket(AF_INET);
  if (fd < 0) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(fd, SOMAXCONN) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    close(fd);
    return kNoSocket;
  }
  port = ntohs(address.sin_port);
  return fd;
}

// Descriptors are made non-blocking and waited on as they are.
bool Attach(std::intptr_t, std::intptr_t&) {
  return true;
}

void Close(std::intptr_t socket, std::intptr_t) {
  close(Fd(socket));
}

TIoStatus StartConnect(std::intptr_t socket, const TSocketAddress& address) {
  if (connect(Fd(socket), reinterpret_cast<const sockaddr*>(address.Bytes.data()),
              static_cast<socklen_t>(address.Length)) == 0)
    return TIoStatus::Done;
  return errno == EINPROGRESS ? TIoStatus::WouldBlock : TIoStatus::Failed;
}

TSocketFailure FinishConnect(std::intptr_t socket, std::intptr_t waitObject, const TAbortSignal* abort,
                             std::chrono::milliseconds timeout) {
  const TSocketFailure waited = WaitReady(socket, waitObject, true, abort, timeout);
  if (waited != TSocketFailure::None) return waited;
  int error = 0;
  socklen_t length = sizeof error;
  if (getsockopt(Fd(socket), SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0)
    return TSocketFailure::NotConnected;
  return TSocketFailure::None;
}

void EnableKeepAlive(std::intptr_t socket) {
  const int on = 1, idleSeconds = 60, intervalSeconds = 10, probes = 6;
  setsockopt(Fd(socket), SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  setsockopt(Fd(socket), IPPROTO_TCP, TCP_KEEPIDLE, &idleSeconds, sizeof idleSeconds);
  setsockopt(Fd(socket), IPPROTO_TCP, TCP_KEEPINTVL, &intervalSeconds, sizeof intervalSeconds);
  setsockopt(Fd(socket), IPPROTO_TCP, TCP_KEEPCNT, &probes, sizeof probes);
}

TSocketFailure WaitReady(std::intptr_t socket, std::intptr_t, bool forWrite, const TAbortSignal* abort,
                         std::chrono::milliseconds timeout) {
  pollfd fds[2] = {{Fd(socket), static_cast<short>(forWrite ? POLLOUT : POLLIN), 0}, {-1, POLLIN, 0}};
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

bool WaitForConnection(std::intptr_t listener, std::intptr_t waitObject, const TAbortSignal* abort) {
  return WaitReady(listener, waitObject, false, abort, kNoIdleTimeout) == TSocketFailure::None;
}

TIoStatus AcceptOne(std::intptr_t listener, std::intptr_t& accepted) {
  const int fd = accept4(Fd(listener), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (fd < 0) return Failure();
  accepted = fd;
  return TIoStatus::Done;
}

TIoStatus SendSome(std::intptr_t socket, const char* data, std::size_t size, std::size_t& done) {
  const ssize_t sent = send(Fd(socket), data, size, MSG_NOSIGNAL);
  if (sent < 0) return Failure();
  if (sent == 0) return TIoStatus::Failed;
  done = static_cast<std::size_t>(sent);
  return TIoStatus::Done;
}

TIoStatus ReceiveSome(std::intptr_t socket, char* data, std::size_t size, std::size_t& done) {
  const ssize_t received = recv(Fd(socket), data, size, 0);
  if (received < 0) return Failure();
  done = static_cast<std::size_t>(received);
  return TIoStatus::Done;
}

std::string PeerAddressOf(std::intptr_t socket) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (getpeername(Fd(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return NumericAddress(address, length);
}

}  // namespace os
}  // namespace kelto

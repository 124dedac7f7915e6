#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>

#include "platform/win32/Win32Handle.h"
#include "platform/AddressLookup.h"
#include "ports/Socket.h"

namespace kelto {
namespace {

SOCKET Sock(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}
HANDLE Event(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

constexpr long kNetworkEvents = FD_CONNECT | FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;

// Waits until the socket's event reports something, abort is raised or the time-out passes. The caller
// retries its operation afterwards; the network event record is reset here.
TSocketFailure WaitReady(SOCKET socket, HANDLE event, const TAbortSignal* abort, std::chrono::milliseconds timeout,
                         WSANETWORKEVENTS* happened = nullptr) {
  HANDLE handles[2] = {event, abort ? Event(abort->WaitObject()) : nullptr};
  if (abort && abort->Raised()) return TSocketFailure::Aborted;
  const DWORD wait = timeout < std::chrono::milliseconds::zero() ? INFINITE : static_cast<DWORD>(timeout.count());
  const DWORD result = WaitForMultipleObjects(abort ? 2 : 1, handles, FALSE, wait);
  if (result == WAIT_TIMEOUT) return TSocketFailure::TimedOut;
  if (result == WAIT_OBJECT_0 + 1) return TSocketFailure::Aborted;
  if (result != WAIT_OBJECT_0) return TSocketFailure::Broken;
  WSANETWORKEVENTS events{};
  if (WSAEnumNetworkEvents(socket, event, &events) != 0) return TSocketFailure::Broken;
  if (happened) *happened = events;
  return TSocketFailure::None;
}

// A held call may be silent for many minutes; keep-alive probes find a peer that vanished meanwhile
// (Windows' own default waits two hours before the first probe).
void EnableKeepAlive(SOCKET socket) {
  tcp_keepalive settings{};
  settings.onoff = 1;
  settings.keepalivetime = 60 * 1000;
  settings.keepaliveinterval = 10 * 1000;
  DWORD returned = 0;
  WSAIoctl(socket, SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
}

// Waits until a listening socket has a connection to accept, or abort is raised. Not by its event: under
// Wine an accept that fails with WSAEWOULDBLOCK does not re-enable FD_ACCEPT, so a connection that arrives
// after a stale FD_ACCEPT is never reported. select() looks at the socket's present state instead; it
// cannot watch the abort event, so abort is looked at between short waits (this serves only local peers).
bool WaitForConnection(SOCKET listener, const TAbortSignal* abort) {
  for (;;) {
    if (abort && abort->Raised()) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(listener, &readable);
    timeval wait{0, 50 * 1000};
    const int result = select(0, &readable, nullptr, nullptr, &wait);
    if (result == SOCKET_ERROR) return false;
    if (result > 0) return true;
  }
}

std::string NumericAddress(const sockaddr_storage& address, int length) {
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
      0) {
    return {};
  }
  return host;
}

}  // namespace

void EnsureSocketsStarted() {
  // Started once and kept for the life of the process: never cleaned up, other parts rely on it.
  static std::once_flag started;
  std::call_once(started, [] {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
  });
}

TAbortSignal::TAbortSignal()
    : waitObject_(reinterpret_cast<std::intptr_t>(CreateEventA(nullptr, TRUE, FALSE, nullptr))) {}

// The portable header keeps the handles as integers; they are closed through their owners.
TAbortSignal::~TAbortSignal() {
  TUniqueEvent{Event(waitObject_)}.reset();
}

void TAbortSignal::Raise() {
  raised_.store(true);
  SetEvent(Event(waitObject_));
}

// Every socket gets its own event, set by its network events; this also makes the socket non-blocking.
TSocket::TSocket(std::intptr_t handle, const TAbortSignal* abort) : handle_(handle), abort_(abort) {
  if (!Valid()) return;
  TUniqueSocketEvent event(WSACreateEvent());
  if (!event || WSAEventSelect(Sock(handle_), event.get(), kNetworkEvents) != 0) {
    Close();
    return;
  }
  event_ = reinterpret_cast<std::intptr_t>(event.release());
}

TSocket::~TSocket() {
  Close();
}

TSocket::TSocket(TSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalidHandle)),
      event_(std::exchange(other.event_, 0)),
      abort_(other.abort_),
      idleTimeout_(other.idleTimeout_),
      failure_(other.failure_) {}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalidHandle);
    event_ = std::exchange(other.event_, 0);
    abort_ = other.abort_;
    idleTimeout_ = other.idleTimeout_;
    failure_ = other.failure_;
  }
  return *this;
}

void TSocket::Close() {
  TUniqueSocket{Sock(std::exchange(handle_, kInvalidHandle))}.reset();
  TUniqueSocketEvent{Event(std::exchange(event_, 0))}.reset();
}

TSocket TSocket::Connect(const std::string& host, std::uint16_t port, const TAbortSignal* abort,
                         std::chrono::milliseconds idleTimeout) {
  EnsureSocketsStarted();
  if (abort && abort->Raised()) return TSocket(TSocketFailure::Aborted);
  if (IsNeverResolvedName(host)) return TSocket(TSocketFailure::NotResolved);
  const auto found = LookUpAddresses(host, port, abort, idleTimeout);
  if (!found) return TSocket(abort && abort->Raised() ? TSocketFailure::Aborted : TSocketFailure::TimedOut);
  if (!*found) return TSocket(TSocketFailure::NotResolved);
  TSocket result(TSocketFailure::NotConnected);
  for (const addrinfo* candidate = *found; candidate && !result.Valid(); candidate = candidate->ai_next) {
    TSocket socket(static_cast<std::intptr_t>(::socket(candidate->ai_family, SOCK_STREAM, IPPROTO_TCP)), abort);
    if (!socket.Valid()) continue;
    socket.idleTimeout_ = idleTimeout;
    if (connect(Sock(socket.handle_), candidate->ai_addr, static_cast<int>(candidate->ai_addrlen)) != 0) {
      if (WSAGetLastError() != WSAEWOULDBLOCK) continue;
      bool connected = false;
      for (;;) {
        WSANETWORKEVENTS events{};
        const TSocketFailure failure =
            WaitReady(Sock(socket.handle_), Event(socket.event_), abort, idleTimeout, &events);
        if (failure != TSocketFailure::None) {
          result.failure_ = failure;
          break;
        }
        if (events.lNetworkEvents & FD_CONNECT) {
          connected = events.iErrorCode[FD_CONNECT_BIT] == 0;
          break;
        }
      }
      if (result.failure_ == TSocketFailure::Aborted) break;
      if (!connected) continue;
    }
    EnableKeepAlive(Sock(socket.handle_));
    result = std::move(socket);
  }
  freeaddrinfo(*found);
  return result;
}

TSocket TSocket::ListenLoopback(std::uint16_t& port, const TAbortSignal* abort) {
  EnsureSocketsStarted();
  TSocket socket(static_cast<std::intptr_t>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)), abort);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (!socket.Valid() || bind(Sock(socket.handle_), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(Sock(socket.handle_), SOMAXCONN) != 0 ||
      getsockname(Sock(socket.handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return {};
  }
  port = ntohs(address.sin_port);
  return socket;
}

TSocket TSocket::Accept() {
  for (;;) {
    const SOCKET accepted = accept(Sock(handle_), nullptr, nullptr);
    if (accepted != INVALID_SOCKET) return TSocket(static_cast<std::intptr_t>(accepted), abort_);
    if (WSAGetLastError() != WSAEWOULDBLOCK || !WaitForConnection(Sock(handle_), abort_)) return {};
  }
}

bool TSocket::Wait(bool) {
  failure_ = WaitReady(Sock(handle_), Event(event_), abort_, idleTimeout_);
  return failure_ == TSocketFailure::None;
}

bool TSocket::SendAll(const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    if (abort_ && abort_->Raised()) {
      failure_ = TSocketFailure::Aborted;
      return false;
    }
    const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
    const int sent = send(Sock(handle_), next, chunk, 0);
    if (sent > 0) {
      next += sent;
      size -= static_cast<size_t>(sent);
    } else if (sent == SOCKET_ERROR && WSAGetLastError() == WSAEWOULDBLOCK) {
      if (!Wait(true)) return false;
    } else {
      failure_ = TSocketFailure::Broken;
      return false;
    }
  }
  return true;
}

std::ptrdiff_t TSocket::Receive(void* data, size_t size) {
  const int chunk = static_cast<int>(std::min<size_t>(size, 1 << 20));
  for (;;) {
    if (abort_ && abort_->Raised()) {
      failure_ = TSocketFailure::Aborted;
      return -1;
    }
    const int received = recv(Sock(handle_), static_cast<char*>(data), chunk, 0);
    if (received >= 0) return received;
    if (WSAGetLastError() != WSAEWOULDBLOCK) {
      failure_ = TSocketFailure::Broken;
      return -1;
    }
    if (!Wait(false)) return -1;
  }
}

std::string TSocket::PeerAddress() const {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getpeername(Sock(handle_), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return NumericAddress(address, length);
}

}  // namespace kelto

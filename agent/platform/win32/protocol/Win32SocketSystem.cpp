// The socket primitives on Winsock: each socket reports its network events to an event of its own, which every
// wait watches together with the abort event.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <mstcpip.h>
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/win32/Win32Handle.h"
#include "platform/AddressLookup.h"
#include "platform/SocketSystem.h"

namespace kelto {
namespace {

SOCKET Sock(std::intptr_t handle) {
  return static_cast<SOCKET>(handle);
}
HANDLE Event(std::intptr_t handle) {
  return reinterpret_cast<HANDLE>(handle);
}

constexpr long kNetworkEvents = FD_CONNECT | FD_READ | FD_WRITE | FD_ACCEPT | FD_CLOSE;
// Winsock counts in int; larger transfers go in parts.
constexpr std::size_t kMaxChunk = 1 << 20;

// Waits until the socket's event reports something, abort is raised or the time-out passes. The caller
// retries its operation afterwards; the network event record is reset here.
TSocketFailure WaitForEvents(SOCKET socket, HANDLE event, const TAbortSignal* abort, std::chrono::milliseconds timeout,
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

os::TIoStatus LastFailure() {
  return WSAGetLastError() == WSAEWOULDBLOCK ? os::TIoStatus::WouldBlock : os::TIoStatus::Failed;
}

int Chunk(std::size_t size) {
  return static_cast<int>(std::min(size, kMaxChunk));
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

namespace os {

std::optional<std::vector<TSocketAddress>> Resolve(const std::string& host, std::uint16_t port,
                                                   const TAbortSignal* abort, std::chrono::milliseconds timeout) {
  return ResolveAddresses(host, port, abort, timeout);
}

std::intptr_t OpenStream(const TSocketAddress& address) {
  return static_cast<std::intptr_t>(::socket(address.Family, SOCK_STREAM, IPPROTO_TCP));
}

std::intptr_t OpenLoopbackListener(std::uint16_t& port) {
  TUniqueSocket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!listener) return kNoSocket;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int length = sizeof address;
  if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      listen(listener.get(), SOMAXCONN) != 0 ||
      getsockname(listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return kNoSocket;
  }
  port = ntohs(address.sin_port);
  return static_cast<std::intptr_t>(listener.release());
}

// The socket's own event, set by its network events; this also makes the socket non-blocking.
bool Attach(std::intptr_t socket, std::intptr_t& waitObject) {
  TUniqueSocketEvent event(WSACreateEvent());
  if (!event || WSAEventSelect(Sock(socket), event.get(), kNetworkEvents) != 0) return false;
  waitObject = reinterpret_cast<std::intptr_t>(event.release());
  return true;
}

void Close(std::intptr_t socket, std::intptr_t waitObject) {
  TUniqueSocket{Sock(socket)}.reset();
  TUniqueSocketEvent{Event(waitObject)}.reset();
}

TIoStatus StartConnect(std::intptr_t socket, const TSocketAddress& address) {
  if (connect(Sock(socket), reinterpret_cast<const sockaddr*>(address.Bytes.data()),
              static_cast<int>(address.Length)) == 0)
    return TIoStatus::Done;
  return LastFailure();
}

TSocketFailure FinishConnect(std::intptr_t socket, std::intptr_t waitObject, const TAbortSignal* abort,
                             std::chrono::milliseconds timeout) {
  for (;;) {
    WSANETWORKEVENTS events{};
    const TSocketFailure failure = WaitForEvents(Sock(socket), Event(waitObject), abort, timeout, &events);
    if (failure != TSocketFailure::None) return failure;
    if (events.lNetworkEvents & FD_CONNECT)
      return events.iErrorCode[FD_CONNECT_BIT] == 0 ? TSocketFailure::None : TSocketFailure::NotConnected;
  }
}

// Windows' own default waits two hours before the first probe.
void EnableKeepAlive(std::intptr_t socket) {
  tcp_keepalive settings{};
  settings.onoff = 1;
  settings.keepalivetime = 60 * 1000;
  settings.keepaliveinterval = 10 * 1000;
  DWORD returned = 0;
  WSAIoctl(Sock(socket), SIO_KEEPALIVE_VALS, &settings, sizeof settings, nullptr, 0, &returned, nullptr, nullptr);
}

// The event tells of reading and writing alike.
TSocketFailure WaitReady(std::intptr_t socket, std::intptr_t waitObject, bool, const TAbortSignal* abort,
                         std::chrono::milliseconds timeout) {
  return WaitForEvents(Sock(socket), Event(waitObject), abort, timeout);
}

// Not by its event: under Wine an accept that fails with WSAEWOULDBLOCK does not re-enable FD_ACCEPT, so a
// connection that arrives after a stale FD_ACCEPT is never reported. select() looks at the socket's present state
// instead; it cannot watch the abort event, so abort is looked at between short waits (this serves only local peers).
bool WaitForConnection(std::intptr_t listener, std::intptr_t, const TAbortSignal* abort) {
  for (;;) {
    if (abort && abort->Raised()) return false;
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(Sock(listener), &readable);
    timeval wait{0, 50 * 1000};
    const int result = select(0, &readable, nullptr, nullptr, &wait);
    if (result == SOCKET_ERROR) return false;
    if (result > 0) return true;
  }
}

TIoStatus AcceptOne(std::intptr_t listener, std::intptr_t& accepted) {
  const SOCKET socket = accept(Sock(listener), nullptr, nullptr);
  if (socket == INVALID_SOCKET) return LastFailure();
  accepted = static_cast<std::intptr_t>(socket);
  return TIoStatus::Done;
}

TIoStatus SendSome(std::intptr_t socket, const char* data, std::size_t size, std::size_t& done) {
  const int sent = send(Sock(socket), data, Chunk(size), 0);
  if (sent == SOCKET_ERROR) return LastFailure();
  if (sent == 0) return TIoStatus::Failed;
  done = static_cast<std::size_t>(sent);
  return TIoStatus::Done;
}

TIoStatus ReceiveSome(std::intptr_t socket, char* data, std::size_t size, std::size_t& done) {
  const int received = recv(Sock(socket), data, Chunk(size), 0);
  if (received == SOCKET_ERROR) return LastFailure();
  done = static_cast<std::size_t>(received);
  return TIoStatus::Done;
}

std::string PeerAddressOf(std::intptr_t socket) {
  sockaddr_storage address{};
  int length = sizeof address;
  if (getpeername(Sock(socket), reinterpret_cast<sockaddr*>(&address), &length) != 0) return {};
  return NumericAddress(address, length);
}

}  // namespace os
}  // namespace kelto

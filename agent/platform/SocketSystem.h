#pragma once

// The per-OS primitives under TSocket (ports/Socket.h): BSD sockets in native/PosixSocketSystem.cpp, Winsock in
// win32/protocol/Win32SocketSystem.cpp. TSocket's own logic, the same on both, is Socket.cpp. Sockets are
// non-blocking; every wait watches the abort signal too.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ports/Socket.h"

namespace kelto::os {

inline constexpr std::intptr_t kNoSocket = -1;

// One address of a resolved name, as the system's connect takes it.
struct TSocketAddress {
  int Family = 0;
  std::array<unsigned char, 128> Bytes{};  // a sockaddr_storage
  std::size_t Length = 0;
};

// The addresses of host for a TCP connect to port: empty when the name does not resolve, nothing when abort or the
// time-out came first.
std::optional<std::vector<TSocketAddress>> Resolve(const std::string& host, std::uint16_t port,
                                                   const TAbortSignal* abort, std::chrono::milliseconds timeout);

enum class TIoStatus { Done, WouldBlock, Interrupted, Failed };

// A new non-blocking TCP socket of the address's family, or kNoSocket.
std::intptr_t OpenStream(const TSocketAddress& address);
// A non-blocking listening socket on 127.0.0.1 and the port the system chose, or kNoSocket.
std::intptr_t OpenLoopbackListener(std::uint16_t& port);
// Readies a socket for waits: waitObject receives what the system waits on beside it (Winsock's event).
bool Attach(std::intptr_t socket, std::intptr_t& waitObject);
void Close(std::intptr_t socket, std::intptr_t waitObject);

// Done when connected at once, WouldBlock while the connect goes on, Failed when refused outright.
TIoStatus StartConnect(std::intptr_t socket, const TSocketAddress& address);
// The outcome of a started connect: None once connected, NotConnected when the peer refused, or why the wait ended.
TSocketFailure FinishConnect(std::intptr_t socket, std::intptr_t waitObject, const TAbortSignal* abort,
                             std::chrono::milliseconds timeout);
// A held call may be silent for many minutes; keep-alive probes find a peer that vanished meanwhile.
void EnableKeepAlive(std::intptr_t socket);

// Waits until the socket can go on (for writing or reading), abort is raised or the time-out passes.
TSocketFailure WaitReady(std::intptr_t socket, std::intptr_t waitObject, bool forWrite, const TAbortSignal* abort,
                         std::chrono::milliseconds timeout);
// Waits until a listening socket has a connection to accept; false on failure or abort.
bool WaitForConnection(std::intptr_t listener, std::intptr_t waitObject, const TAbortSignal* abort);
TIoStatus AcceptOne(std::intptr_t listener, std::intptr_t& accepted);

// Part of the bytes; done counts them (0 from ReceiveSome: the peer closed its side).
TIoStatus SendSome(std::intptr_t socket, const char* data, std::size_t size, std::size_t& done);
TIoStatus ReceiveSome(std::intptr_t socket, char* data, std::size_t size, std::size_t& done);

// The numeric address of the peer ("127.0.0.1", "::1"); empty when not connected.
std::string PeerAddressOf(std::intptr_t socket);

}  // namespace kelto::os

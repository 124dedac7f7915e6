#pragma once

// The system's name lookup for a connect and the numeric form of an address, on both platforms: include it after the
// platform's socket headers (netdb.h, or winsock2.h and ws2tcpip.h), which declare the same getaddrinfo and
// getnameinfo.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include <cstring>
#include <vector>

#include "platform/SocketSystem.h"
#include "ports/AbortableCall.h"

namespace kelto {

// The addresses of host for a TCP connect to port, to be freed with freeaddrinfo; a null list when the name
// does not resolve, nothing when abort or the time-out came first (a late list is freed where it arrives).
inline std::optional<addrinfo*> LookUpAddresses(const std::string& host, std::uint16_t port, const TAbortSignal* abort,
                                                std::chrono::milliseconds timeout) {
  const std::string service = std::to_string(port);
  return RunAbortably<addrinfo*>(
      [host, service] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        hints.ai_protocol = IPPROTO_TCP;
        addrinfo* list = nullptr;
        return getaddrinfo(host.c_str(), service.c_str(), &hints, &list) == 0 ? list : nullptr;
      },
      [](addrinfo*& list) {
        if (list) freeaddrinfo(list);
      },
      abort, timeout);
}

// The same addresses copied out of the system's list, which is freed here.
inline std::optional<std::vector<os::TSocketAddress>> ResolveAddresses(const std::string& host, std::uint16_t port,
                                                                       const TAbortSignal* abort,
                                                                       std::chrono::milliseconds timeout) {
  const std::optional<addrinfo*> found = LookUpAddresses(host, port, abort, timeout);
  if (!found) return std::nullopt;
  std::vector<os::TSocketAddress> addresses;
  for (const addrinfo* entry = *found; entry; entry = entry->ai_next) {
    os::TSocketAddress& address = addresses.emplace_back();
    address.Family = entry->ai_family;
    address.Length = std::min<std::size_t>(entry->ai_addrlen, address.Bytes.size());
    std::memcpy(address.Bytes.data(), entry->ai_addr, address.Length);
  }
  if (*found) freeaddrinfo(*found);
  return addresses;
}

template <class Length>
std::string NumericAddress(const sockaddr_storage& address, Length length) {
  char host[NI_MAXHOST];
  if (getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) !=
      0) {
    return {};
  }
  return host;
}

}  // namespace kelto

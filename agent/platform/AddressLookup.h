#pragma once

// The system's name lookup for a connect, on both platforms: include it after the platform's socket headers
// (netdb.h, or winsock2.h and ws2tcpip.h), which declare the same getaddrinfo.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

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

}  // namespace kelto

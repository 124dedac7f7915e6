#pragma once

// What the HTTP front hands to the rest of the service and gets back: a request, its reply or word that the reply
// comes later, and the interface of whatever answers them.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace kelto::service {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string contentType;
  std::string contentEncoding;
  std::string body;
  std::string remote;  // address and port, for the log
  std::string peer;    // what the per-peer limits count: the address, for IPv6 its /64
  std::string cookie;  // the Cookie header, as sent
  std::string authorization;
  bool tls = false;       // came through TLS, or a trusted proxy says its client used https
  bool loopback = false;  // the client (the one a trusted proxy names) has a loopback address
};

struct HttpReply {
  unsigned status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::filesystem::path file;                                // when set, the reply is this file's content
  std::string note;                                          // for the request log, e.g. the XML-RPC method
  std::vector<std::pair<std::string, std::string>> headers;  // beside Server, Content-Type and Content-Length
};

// A kelto.updateDrivers call waiting for the user's selection.
struct HeldCall {
  std::string sessionId;
  std::uint64_t ticket = 0;
};

// A call handed to a worker: its result (a reply or a HeldCall) comes through the deliver callback.
struct Deferred {};

using HandleResult = std::variant<HttpReply, HeldCall, Deferred>;
// Given to RequestHandler::handle and called from any thread: once with the result of a Deferred call, and once
// with the reply of a HeldCall unless the hold is cancelled first. Never with a Deferred.
using DeliverResult = std::function<void(HandleResult)>;

// Answers what the server reads. Called from the connections' strands at once; thread-safe.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;

  virtual HandleResult handle(HttpRequest request, DeliverResult deliverLater) = 0;
  // The largest body a request to this target may carry (for its method), known once its head is read.
  virtual std::size_t bodyLimit(std::string_view method, std::string_view target) const = 0;
  // Withdraws a held call (time-out or the client went away). False when its reply is already on its way.
  virtual bool cancelHold(const HeldCall& held) = 0;
  // What a held call gets when the server's hold time-out ends it.
  virtual HttpReply holdTimeoutReply() const = 0;
};

}  // namespace kelto::service

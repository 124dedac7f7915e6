#pragma once

#include "http/Exchange.h"
#include "http/RequestLog.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kelto::service {

struct HttpServerSettings {
  std::chrono::seconds holdTimeout{15 * 60};
  std::size_t maxConnections = 0;         // all peers together, what the descriptors allow; 0: no limit
  std::size_t maxConnectionsPerPeer = 0;  // 0: no limit
  // Load balancers in front: their connections are not capped per peer, and each request counts for the client
  // their X-Forwarded-For names.
  std::vector<boost::asio::ip::address> trustedProxies;
};

// An HTTPS listener: its port (0 picks a free one) and the certificate it shows.
struct TlsListener {
  std::uint16_t port = 0;
  std::shared_ptr<boost::asio::ssl::context> context;
};

// The asynchronous HTTP/1.x front of the service, in the clear and through TLS. Every connection lives on its own
// strand; a held kelto.updateDrivers call costs its socket, a timer and a few buffers, never a thread.
class HttpServer {
 public:
  // Binds and listens at once: plain HTTP on port unless it is empty, HTTPS beside it when tls is given (port 0
  // picks a free port). Both count against the same limits. Throws boost::system::system_error when it cannot.
  HttpServer(boost::asio::io_context& io, const std::string& address, std::optional<std::uint16_t> port,
             RequestLog& log, HttpServerSettings settings, std::optional<TlsListener> tls = std::nullopt);
  ~HttpServer();

  // The plain HTTP listener's address; the HTTPS one's. Each throws std::logic_error when that listener is off.
  boost::asio::ip::tcp::endpoint localEndpoint() const;
  boost::asio::ip::tcp::endpoint tlsEndpoint() const;
  void start(RequestHandler& handler);
  // The certificate new TLS connections get from now on; open ones keep theirs. Thread-safe; throws
  // std::logic_error when there is no HTTPS listener.
  void replaceTlsContext(std::shared_ptr<boost::asio::ssl::context> context);
  // Stops accepting and closes the connections that wait for a request; busy ones close after their reply.
  void stop();
  std::size_t connections() const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// What the per-peer limits count a client as: its IPv4 address, or the /64 network of its IPv6 address
// (one host is free to use any address of its network).
std::string peerKey(const boost::asio::ip::address& address);

}  // namespace kelto::service

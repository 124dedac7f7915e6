#include "http/HttpServer.h"

#include "config/ServiceLimits.h"
#include "http/PeerCounts.h"
#include "http/TroubleLog.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/core/detect_ssl.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl/ssl_stream.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

namespace kelto::service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

namespace {

constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr auto kReadTimeout = std::chrono::seconds(30);
// Handshakes one address may have in progress at once: an agent makes one at a time, and a few more cover the
// agents behind one address; beyond, a host could keep the service busy with private-key operations.
constexpr std::size_t kMaxHandshakesPerPeer = 8;
constexpr auto kWriteTimeout = std::chrono::minutes(10);
// After a reply that ends the connection, what the client still sends is read and dropped for a moment, so the
// close does not reset the connection before the client has read the reply.
constexpr auto kLingerTimeout = std::chrono::seconds(2);
constexpr std::size_t kMaxLingerBytes = 1024 * 1024;
constexpr auto kTroubleLogInterval = std::chrono::seconds(10);
constexpr auto kServerName = "kelto-service";
constexpr std::string_view kTooManyConnections =
    "HTTP/1.1 503 Service Unavailable\r\nServer: kelto-service\r\nContent-Type: text/plain\r\n"
    "Content-Length: 21\r\nConnection: close\r\n\r\nToo many connections\n";
// What a client that speaks plain HTTP to the HTTPS port is told, instead of a handshake failure it cannot read.
constexpr std::string_view kPlainHttpOnTlsPort =
    "HTTP/1.1 400 Bad Request\r\nServer: kelto-service\r\nContent-Type: text/plain\r\n"
    "Content-Length: 28\r\nConnection: close\r\n\r\nThis port speaks HTTPS only\n";

using TlsStream = beast::ssl_stream<beast::tcp_stream>;

// A connection as a stop sees it, whichever stream it speaks.
class OpenConnection {
 public:
  virtual ~OpenConnection() = default;
  virtual net::any_io_executor executor() = 0;
  // On a stop, a connection that waits for its next request is closed; one that is busy ends after its reply.
  virtual void stopIfIdle() = 0;
};

// The open connections of every peer on every listener, shared by the acceptors and the connections, which leave
// it when they end.
struct ConnectionCounts {
  std::mutex mutex;
  PeerCounts counts;
  PeerCounts handshakes;  // TLS handshakes in progress: each costs the service a private-key operation
  std::unordered_map<OpenConnection*, std::weak_ptr<OpenConnection>> open;  // to close the idle ones on a stop
  std::atomic<bool> stopping{false};
};

// What the server gives each connection it admits.
struct ConnectionSetup {
  RequestHandler& handler;
  RequestLog& log;
  std::chrono::seconds holdTimeout;
  std::shared_ptr<ConnectionCounts> counts;
  std::shared_ptr<TroubleLog> trouble;
  std::string peer;
  std::string remote;
  bool viaProxy;  // a trusted proxy: the per-peer limits count the client it names
  bool loopback;  // the connection's peer has a loopback address
  // The certificate a TLS connection was admitted with, kept for its life though a reload replaces the server's.
  std::shared_ptr<ssl::context> tlsContext;
};

std::string_view trimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// 0 when the request's body can be read: no transfer coding, or "chunked" alone. Otherwise the status that
// refuses it: 400 when the body's end cannot be known (chunked is not the last coding), 501 for codings
// this service does not undo.
unsigned transferCodingStatus(const http::request<http::string_body>& head) {
  std::vector<std::string_view> codings;
  for (auto [field, end] = head.equal_range(http::field::transfer_encoding); field != end; ++field) {
    std::string_view value(field->value().data(), field->value().size());
    while (!value.empty()) {
      const auto comma = std::min(value.find(','), value.size());
      if (const auto coding = trimBlanks(value.substr(0, comma)); !coding.empty()) codings.push_back(coding);
      value.remove_prefix(std::min(comma + 1, value.size()));
    }
  }
  if (codings.empty()) return head.count(http::field::transfer_encoding) ? 400 : 0;
  if (!beast::iequals(beast::string_view(codings.back().data(), codings.back().size()), "chunked")) return 400;
  return codings.size() == 1 ? 0 : 501;
}

// The client a trusted proxy speaks for: the last address of its X-Forwarded-For, the one it added itself.
std::optional<net::ip::address> forwardedClient(const http::request<http::string_body>& request) {
  std::string_view last;
  for (auto [field, end] = request.equal_range("X-Forwarded-For"); field != end; ++field)
    last = std::string_view(field->value().data(), field->value().size());
  if (const auto comma = last.rfind(','); comma != std::string_view::npos) last.remove_prefix(comma + 1);
  beast::error_code ec;
  const auto address = net::ip::make_address(std::string(trimBlanks(last)), ec);
  if (ec) return std::nullopt;
  return address;
}

bool isLoopback(const net::ip::address& address) {
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return net::ip::make_address_v4(net::ip::v4_mapped, address.to_v6()).is_loopback();
  return address.is_loopback();
}

// Whether a trusted proxy says its client reached it through TLS.
bool forwardedOverTls(const http::request<http::string_body>& request) {
  const auto proto = request["X-Forwarded-Proto"];
  const std::string_view value = trimBlanks(std::string_view(proto.data(), proto.size()));
  return beast::iequals(beast::string_view(value.data(), value.size()), "https");
}

bool malformed(const beast::error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_method).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// One HTTP/1.x connection, in the clear (Stream = beast::tcp_stream) or through TLS (TlsStream): the same
// requests, replies, holds and deadlines; TLS adds the handshake in front and close_notify at the end.
template <class Stream>
class Connection : public OpenConnection, public std::enable_shared_from_this<Connection<Stream>> {
  static constexpr bool kTls = std::is_same_v<Stream, TlsStream>;

 public:
  // streamArgs: what the stream needs beside the socket (the TLS context).
  template <class... StreamArgs>
  Connection(tcp::socket&& socket, ConnectionSetup setup, StreamArgs&... streamArgs)
      : stream_(std::move(socket), streamArgs...), holdTimer_(stream_.get_executor()), setup_(std::move(setup)) {}

  ~Connection() override {
    std::lock_guard lock(setup_.counts->mutex);
    if (handshaking_) setup_.counts->handshakes.remove(setup_.peer);
    setup_.counts->counts.remove(setup_.peer);
    setup_.counts->open.erase(this);
  }

  net::any_io_executor executor() override { return stream_.get_executor(); }

  void stopIfIdle() override {
    if (awaitingHead_) close();
  }

  void run() {
    {
      std::lock_guard lock(setup_.counts->mutex);
      setup_.counts->open.emplace(this, this->weak_from_this());
    }
    net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
      if constexpr (kTls)
        self->detectTls();
      else
        self->readRequest();
    });
  }

 private:
  beast::tcp_stream& tcp() { return beast::get_lowest_layer(stream_); }

  // The first bytes tell a TLS hello from plain HTTP; the handshake has the read deadline of a request.
  void detectTls() {
    if (setup_.counts->stopping) return close();
    awaitingHead_ = true;
    tcp().expires_after(kReadTimeout);
    beast::async_detect_ssl(tcp(), buffer_,
                            beast::bind_front_handler(&Connection::onDetected, this->shared_from_this()));
  }

  void onDetected(beast::error_code ec, bool tls) {
    if (ec) return handshakeFailed(ec);
    if (!tls) {
      awaitingHead_ = false;
      setup_.trouble->note("plain HTTP on the HTTPS port from " + setup_.remote + ": refused with 400");
      net::async_write(tcp(), net::buffer(kPlainHttpOnTlsPort),
                       [self = this->shared_from_this()](beast::error_code e, std::size_t) {
                         if (e) return self->close();
                         self->drainAfterClose();
                       });
      return;
    }
    if (!beginHandshake()) {
      setup_.trouble->note("TLS handshake refused: " + setup_.remote + " has " + std::to_string(kMaxHandshakesPerPeer) +
                           " in progress");
      return close();
    }
    stream_.async_handshake(ssl::stream_base::server, buffer_.data(),
                            beast::bind_front_handler(&Connection::onHandshake, this->shared_from_this()));
  }

  // Counts the handshake against its peer's share; false beyond it. Trusted proxies have no share.
  bool beginHandshake() {
    std::lock_guard lock(setup_.counts->mutex);
    handshaking_ = setup_.counts->handshakes.add(setup_.peer, setup_.viaProxy ? 0 : kMaxHandshakesPerPeer, 0);
    return handshaking_;
  }

  void endHandshake() {
    std::lock_guard lock(setup_.counts->mutex);
    if (handshaking_) setup_.counts->handshakes.remove(setup_.peer);
    handshaking_ = false;
  }

  void onHandshake(beast::error_code ec, std::size_t used) {
    endHandshake();
    if (ec) return handshakeFailed(ec);
    buffer_.consume(used);
    readRequest();
  }

  void handshakeFailed(beast::error_code ec) {
    if (!setup_.counts->stopping)
      setup_.trouble->note("TLS handshake with " + setup_.remote + " failed: " + ec.message());
    close();
  }

  void readRequest() {
    if (setup_.counts->stopping) return close();
    awaitingHead_ = true;
    parser_.emplace();
    parser_->body_limit(kMaxRequestBody);
    parser_->header_limit(kHeaderLimit);
    method_ = target_ = "-";
    remote_ = setup_.remote;
    peer_ = setup_.peer;
    loopback_ = setup_.loopback && !setup_.viaProxy;
    tls_ = kTls;
    version_ = 11;
    keepAlive_ = false;
    tcp().expires_after(kReadTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            beast::bind_front_handler(&Connection::onHead, this->shared_from_this()));
  }

  // The head decides what the body may be before any of it is read.
  void onHead(beast::error_code ec, std::size_t) {
    awaitingHead_ = false;
    started_ = std::chrono::steady_clock::now();
    if (ec) return onReadFailed(ec);
    const auto& head = parser_->get();
    method_ = std::string(head.method_string());
    target_ = std::string(head.target());
    version_ = head.version();
    if (setup_.viaProxy) {
      if (const auto client = forwardedClient(head)) {
        peer_ = peerKey(*client);
        remote_ = client->to_string() + " via " + setup_.remote;
        loopback_ = isLoopback(*client);
      }
      tls_ = tls_ || forwardedOverTls(head);
    }
    if (const unsigned status = transferCodingStatus(head))
      return refuse(status, status == 501 ? "Transfer coding not supported\n" : "Bad request\n");
    const std::size_t limit = setup_.handler.bodyLimit(method_, target_);
    if (const auto length = parser_->content_length(); length && *length > limit)
      return refuse(413, "Request too large\n");
    parser_->body_limit(limit);
    http::async_read(stream_, buffer_, *parser_,
                     beast::bind_front_handler(&Connection::onRead, this->shared_from_this()));
  }

  void onReadFailed(beast::error_code ec) {
    if (ec == http::error::body_limit || ec == http::error::header_limit) return refuse(413, "Request too large\n");
    if (malformed(ec)) return refuse(400, "Bad request\n");
    close();  // the client left, or was too slow
  }

  void refuse(unsigned status, std::string text) {
    HttpReply reply;
    reply.status = status;
    reply.body = std::move(text);
    reply.contentType = "text/plain";
    keepAlive_ = false;
    send(std::move(reply));
  }

  void onRead(beast::error_code ec, std::size_t) {
    if (ec) return onReadFailed(ec);

    auto request = parser_->release();
    parser_.reset();
    started_ = std::chrono::steady_clock::now();
    keepAlive_ = request.keep_alive();

    HttpRequest r;
    r.method = method_;
    r.target = target_;
    r.contentType = std::string(request[http::field::content_type]);
    r.contentEncoding = std::string(request[http::field::content_encoding]);
    r.body = std::move(request.body());
    r.remote = remote_;
    r.peer = peer_;
    r.cookie = std::string(request[http::field::cookie]);
    r.authorization = std::string(request[http::field::authorization]);
    r.tls = tls_;
    r.loopback = loopback_;

    auto result = setup_.handler.handle(std::move(r), deliverer());
    if (auto* reply = std::get_if<HttpReply>(&result)) return send(std::move(*reply));
    if (auto* held = std::get_if<HeldCall>(&result)) return hold(std::move(*held));
    pending_ = true;  // a worker answers
  }

  // Results come from other threads; they are carried out on this connection's strand, in the order posted.
  DeliverResult deliverer() {
    auto executor = stream_.get_executor();
    return [self = this->shared_from_this(), executor](HandleResult result) {
      net::post(executor, [self, result = std::move(result)]() mutable { self->onResult(std::move(result)); });
    };
  }

  void onResult(HandleResult result) {
    if (auto* held = std::get_if<HeldCall>(&result)) {
      // Not pending any more: the selection's reply overtook the news that the call is held, and has been sent.
      if (!pending_) return;
      pending_ = false;
      return hold(std::move(*held));
    }
    auto* reply = std::get_if<HttpReply>(&result);
    if (!reply) return;
    if (held_) {
      held_.reset();
      holdTimer_.cancel();
      beast::error_code ignored;
      tcp().socket().cancel(ignored);
    } else if (pending_) {
      pending_ = false;
    } else {
      return;
    }
    send(std::move(*reply));
  }

  void hold(HeldCall held) {
    held_ = std::move(held);
    tcp().expires_never();
    holdTimer_.expires_after(setup_.holdTimeout);
    holdTimer_.async_wait(beast::bind_front_handler(&Connection::onHoldTimeout, this->shared_from_this()));
    // A client that gives up closes its socket; notice that instead of holding it until the time-out.
    watchPeer();
  }

  void onHoldTimeout(beast::error_code ec) {
    if (ec || !held_) return;
    // When the hold is already gone, the selection's reply is on its way to onResult.
    if (!setup_.handler.cancelHold(*held_)) return;
    held_.reset();
    beast::error_code ignored;
    tcp().socket().cancel(ignored);
    send(setup_.handler.holdTimeoutReply());
  }

  void watchPeer() {
    if constexpr (kTls) {
      // Through TLS, which reads the records the client may still send: a close_notify or the end of the stream
      // ends the read, records without data (a key update) do not.
      stream_.async_read_some(net::buffer(&peerByte_, 1),
                              [self = this->shared_from_this()](beast::error_code ec, std::size_t) {
                                if (ec == net::error::operation_aborted || !self->held_) return;
                                self->peerLeft();
                              });
    } else {
      tcp().socket().async_wait(tcp::socket::wait_read,
                                beast::bind_front_handler(&Connection::onPeerActivity, this->shared_from_this()));
    }
  }

  void onPeerActivity(beast::error_code ec) {
    if (ec == net::error::operation_aborted || !held_) return;
    if (!ec) {
      // The reactor can report a readiness that the request read already used up: look before concluding.
      char probe;
      const ssize_t n = ::recv(tcp().socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return watchPeer();
    }
    peerLeft();
  }

  // End of stream, an error, or bytes nobody asked for while a call is held: the exchange is over.
  void peerLeft() {
    if (!setup_.handler.cancelHold(*held_)) return;
    held_.reset();
    holdTimer_.cancel();
    setup_.log.request(remote_, method_, target_, 0, 0, elapsedMs(), "client left while held");
    close();
  }

  void send(HttpReply reply) {
    note_ = std::move(reply.note);
    status_ = reply.status;
    if (!reply.file.empty()) {
      http::file_body::value_type body;
      beast::error_code ec;
      body.open(reply.file.c_str(), beast::file_mode::scan, ec);
      if (!ec) {
        auto res = std::make_shared<http::response<http::file_body>>(
            std::piecewise_construct, std::make_tuple(std::move(body)), std::make_tuple(http::status::ok, version_));
        res->set(http::field::server, kServerName);
        res->set(http::field::content_type, reply.contentType);
        for (const auto& [name, value] : reply.headers) res->insert(name, value);
        res->keep_alive(keepAlive_ && !setup_.counts->stopping);
        res->prepare_payload();
        write(res);
        return;
      }
      // Out of descriptors is a passing state, not a missing file.
      const bool busy = ec == std::errc::too_many_files_open || ec == std::errc::too_many_files_open_in_system;
      reply.status = busy ? 503 : 404;
      reply.body = busy ? "Busy, try again\n" : "Not found\n";
      reply.contentType = "text/plain";
      status_ = reply.status;
    }
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), version_);
    res->set(http::field::server, kServerName);
    res->set(http::field::content_type, reply.contentType);
    for (const auto& [name, value] : reply.headers) res->insert(name, value);
    res->keep_alive(keepAlive_ && !setup_.counts->stopping);
    res->body() = std::move(reply.body);
    res->prepare_payload();
    write(res);
  }

  template <class Response>
  void write(std::shared_ptr<Response> res) {
    tcp().expires_after(kWriteTimeout);
    const bool close = res->need_eof();
    http::async_write(stream_, *res,
                      [self = this->shared_from_this(), res, close](beast::error_code ec, std::size_t bytes) {
                        self->onWrite(ec, bytes, close);
                      });
  }

  void onWrite(beast::error_code ec, std::size_t bytes, bool closeAfter) {
    setup_.log.request(remote_, method_, target_, status_, bytes, elapsedMs(),
                       ec ? "write failed: " + ec.message() : note_);
    if (ec) return close();
    if (closeAfter) return linger();
    readRequest();
  }

  void linger() {
    if constexpr (kTls) {
      // close_notify first, so the client knows the reply is whole; one that never answers it waits no longer
      // than the linger.
      tcp().expires_after(kLingerTimeout);
      stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->drainAfterClose(); });
    } else {
      drainAfterClose();
    }
  }

  void drainAfterClose() {
    beast::error_code ignored;
    tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
    tcp().expires_after(kLingerTimeout);
    buffer_.clear();
    drain(0);
  }

  // Reads the raw socket: after close_notify, nothing more of the client's is read through TLS.
  void drain(std::size_t drained) {
    tcp().async_read_some(buffer_.prepare(4096),
                          [self = this->shared_from_this(), drained](beast::error_code ec, std::size_t n) {
                            self->buffer_.clear();
                            if (ec || drained + n > kMaxLingerBytes) return self->close();
                            self->drain(drained + n);
                          });
  }

  void close() {
    beast::error_code ignored;
    tcp().socket().shutdown(tcp::socket::shutdown_send, ignored);
    tcp().socket().close(ignored);
  }

  double elapsedMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  }

  Stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  net::steady_timer holdTimer_;
  const ConnectionSetup setup_;
  std::optional<HeldCall> held_;
  bool pending_ = false;
  bool awaitingHead_ = false;
  bool handshaking_ = false;  // counted in the peer's handshakes in progress
  char peerByte_ = 0;
  std::string method_;
  std::string target_;
  std::string remote_;  // the client a trusted proxy names, else the connection's peer: for the log
  std::string peer_;    // what the per-peer limits count this request as
  bool loopback_ = false;
  bool tls_ = false;
  std::string note_;
  unsigned status_ = 0;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  std::chrono::steady_clock::time_point started_;
};

std::string endpointText(const tcp::endpoint& endpoint) {
  return endpoint.address().to_string() + ":" + std::to_string(endpoint.port());
}

}  // namespace

std::string peerKey(const net::ip::address& address) {
  if (address.is_v4()) return address.to_string();
  const auto v6 = address.to_v6();
  if (v6.is_v4_mapped()) return net::ip::make_address_v4(net::ip::v4_mapped, v6).to_string();
  auto bytes = v6.to_bytes();
  std::fill(bytes.begin() + 8, bytes.end(), 0);
  return net::ip::address_v6(bytes).to_string() + "/64";
}

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  struct Listener {
    Listener(net::io_context& io, bool tls)
        : acceptor(net::make_strand(io)), retryTimer(acceptor.get_executor()), tls(tls) {}
    tcp::acceptor acceptor;
    net::steady_timer retryTimer;
    bool tls;
  };

  Impl(net::io_context& io, RequestLog& log, HttpServerSettings settings)
      : io(io),
        log(log),
        settings(settings),
        counts(std::make_shared<ConnectionCounts>()),
        acceptTrouble(log, kTroubleLogInterval),
        tlsTrouble(std::make_shared<TroubleLog>(log, kTroubleLogInterval)) {}

  static void listen(Listener& listener, const tcp::endpoint& endpoint) {
    listener.acceptor.open(endpoint.protocol());
    listener.acceptor.set_option(net::socket_base::reuse_address(true));
    listener.acceptor.bind(endpoint);
    listener.acceptor.listen(net::socket_base::max_listen_connections);
  }

  void accept(Listener& listener) {
    listener.acceptor.async_accept(net::make_strand(io),
                                   [self = shared_from_this(), &listener](beast::error_code ec, tcp::socket socket) {
                                     if (ec == net::error::operation_aborted) return;
                                     if (ec) {
                                       // Out of descriptors and the like: wait a little instead of spinning on the
                                       // error.
                                       self->acceptTrouble.note("accept failed: " + ec.message());
                                       listener.retryTimer.expires_after(std::chrono::milliseconds(100));
                                       listener.retryTimer.async_wait([self, &listener](beast::error_code e) {
                                         if (!e) self->accept(listener);
                                       });
                                       return;
                                     }
                                     self->admit(std::move(socket), listener.tls);
                                     self->accept(listener);
                                   });
  }

  // Beyond its peer's or the service's share of connections, a connection gets a short 503 and is closed
  // at once, so one host cannot take the descriptors that other clients' requests and page loads need.
  // A TLS client could not read that reply before a handshake, which is not worth its cost here: it is closed.
  void admit(tcp::socket socket, bool tls) {
    beast::error_code ec;
    const tcp::endpoint endpoint = socket.remote_endpoint(ec);
    if (ec) return;  // already gone
    const std::string peer = peerKey(endpoint.address());
    const auto& proxies = settings.trustedProxies;
    const bool viaProxy = std::find(proxies.begin(), proxies.end(), endpoint.address()) != proxies.end();
    bool admitted = false;
    bool serviceFull = false;
    {
      std::lock_guard lock(counts->mutex);
      admitted = counts->counts.add(peer, viaProxy ? 0 : settings.maxConnectionsPerPeer, settings.maxConnections);
      serviceFull = settings.maxConnections && counts->counts.total() >= settings.maxConnections;
    }
    if (admitted) {
      ConnectionSetup setup{*handler,
                            log,
                            settings.holdTimeout,
                            counts,
                            tlsTrouble,
                            peer,
                            endpointText(endpoint),
                            viaProxy,
                            isLoopback(endpoint.address()),
                            tls ? currentTlsContext() : nullptr};
      if (tls) {
        ssl::context& context = *setup.tlsContext;
        std::make_shared<Connection<TlsStream>>(std::move(socket), std::move(setup), context)->run();
      } else
        std::make_shared<Connection<beast::tcp_stream>>(std::move(socket), std::move(setup))->run();
      return;
    }
    socket.non_blocking(true, ec);
    if (!tls) socket.write_some(net::buffer(kTooManyConnections), ec);
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
    acceptTrouble.note(std::string("connection refused: ") + (serviceFull ? "the service's connection limit is reached"
                                                                          : "too many connections from " + peer));
  }

  std::shared_ptr<ssl::context> currentTlsContext() {
    std::lock_guard lock(tlsMutex);
    return tlsContext;
  }

  net::io_context& io;
  RequestLog& log;
  HttpServerSettings settings;
  std::shared_ptr<ConnectionCounts> counts;
  TroubleLog acceptTrouble;
  std::shared_ptr<TroubleLog> tlsTrouble;
  std::mutex tlsMutex;
  std::shared_ptr<ssl::context> tlsContext;  // what new TLS connections get
  std::optional<Listener> http;
  std::optional<Listener> https;
  RequestHandler* handler = nullptr;
};

HttpServer::HttpServer(net::io_context& io, const std::string& address, std::optional<std::uint16_t> port,
                       RequestLog& log, HttpServerSettings settings, std::optional<TlsListener> tls)
    : impl_(std::make_shared<Impl>(io, log, settings)) {
  const auto ip = net::ip::make_address(address);
  if (port) Impl::listen(impl_->http.emplace(io, false), tcp::endpoint(ip, *port));
  if (tls) {
    impl_->tlsContext = std::move(tls->context);
    Impl::listen(impl_->https.emplace(io, true), tcp::endpoint(ip, tls->port));
  }
}

void HttpServer::replaceTlsContext(std::shared_ptr<ssl::context> context) {
  if (!impl_->https) throw std::logic_error("no HTTPS listener");
  std::lock_guard lock(impl_->tlsMutex);
  impl_->tlsContext = std::move(context);
}

HttpServer::~HttpServer() {
  beast::error_code ignored;
  for (auto* listener : {&impl_->http, &impl_->https})
    if (*listener) (*listener)->acceptor.close(ignored);
}

tcp::endpoint HttpServer::localEndpoint() const {
  if (!impl_->http) throw std::logic_error("no plain HTTP listener");
  return impl_->http->acceptor.local_endpoint();
}

tcp::endpoint HttpServer::tlsEndpoint() const {
  if (!impl_->https) throw std::logic_error("no HTTPS listener");
  return impl_->https->acceptor.local_endpoint();
}

void HttpServer::stop() {
  impl_->counts->stopping = true;
  for (auto* listener : {&impl_->http, &impl_->https}) {
    if (!*listener) continue;
    net::dispatch((*listener)->acceptor.get_executor(), [impl = impl_, listener = &**listener] {
      beast::error_code ignored;
      listener->acceptor.close(ignored);
      listener->retryTimer.cancel();
    });
  }
  std::vector<std::shared_ptr<OpenConnection>> open;
  {
    std::lock_guard lock(impl_->counts->mutex);
    for (const auto& [raw, weak] : impl_->counts->open)
      if (auto connection = weak.lock()) open.push_back(std::move(connection));
  }
  for (auto& connection : open) net::post(connection->executor(), [connection] { connection->stopIfIdle(); });
}

std::size_t HttpServer::connections() const {
  std::lock_guard lock(impl_->counts->mutex);
  return impl_->counts->counts.total();
}

void HttpServer::start(RequestHandler& handler) {
  impl_->handler = &handler;
  for (auto* listener : {&impl_->http, &impl_->https}) {
    if (!*listener) continue;
    net::dispatch((*listener)->acceptor.get_executor(),
                  [impl = impl_, listener = &**listener] { impl->accept(*listener); });
  }
}

}  // namespace kelto::service

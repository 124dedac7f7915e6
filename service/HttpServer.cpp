#include "HttpServer.h"

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <cerrno>
#include <optional>

namespace kelto::service {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;

namespace {

constexpr std::size_t kBodyLimit = 16 * 1024 * 1024;
constexpr std::uint32_t kHeaderLimit = 16 * 1024;
constexpr auto kReadTimeout = std::chrono::seconds(30);
constexpr auto kWriteTimeout = std::chrono::minutes(10);
constexpr auto kServerName = "kelto-service";

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket&& socket, Service& service, RequestLog& log, std::chrono::seconds holdTimeout)
      : stream_(std::move(socket)),
        holdTimer_(stream_.get_executor()),
        service_(service),
        log_(log),
        holdTimeout_(holdTimeout) {
    beast::error_code ec;
    const auto peer = stream_.socket().remote_endpoint(ec);
    remote_ = ec ? std::string("?") : peer.address().to_string() + ":" + std::to_string(peer.port());
  }

  void run() {
    net::dispatch(stream_.get_executor(), beast::bind_front_handler(&Connection::readRequest, shared_from_this()));
  }

 private:
  void readRequest() {
    parser_.emplace();
    parser_->body_limit(kBodyLimit);
    parser_->header_limit(kHeaderLimit);
    stream_.expires_after(kReadTimeout);
    http::async_read(stream_, buffer_, *parser_, beast::bind_front_handler(&Connection::onRead, shared_from_this()));
  }

  void onRead(beast::error_code ec, std::size_t) {
    if (ec == http::error::body_limit || ec == http::error::header_limit) {
      version_ = 11;
      keepAlive_ = false;
      started_ = std::chrono::steady_clock::now();
      HttpReply reply;
      reply.status = 413;
      reply.body = "Request too large\n";
      reply.contentType = "text/plain";
      send(std::move(reply));
      return;
    }
    if (ec) return close();

    auto request = parser_->release();
    parser_.reset();
    started_ = std::chrono::steady_clock::now();
    version_ = request.version();
    keepAlive_ = request.keep_alive();
    method_ = std::string(request.method_string());
    target_ = std::string(request.target());

    HttpRequest r;
    r.method = method_;
    r.target = target_;
    r.contentType = std::string(request[http::field::content_type]);
    r.contentEncoding = std::string(request[http::field::content_encoding]);
    r.body = std::move(request.body());
    r.remote = remote_;

    std::weak_ptr<Connection> weak = shared_from_this();
    auto executor = stream_.get_executor();
    auto deliver = [weak, executor](HttpReply reply) {
      net::post(executor, [weak, reply = std::move(reply)]() mutable {
        if (auto self = weak.lock()) self->onDelivered(std::move(reply));
      });
    };
    auto result = service_.handle(r, std::move(deliver));
    if (auto* reply = std::get_if<HttpReply>(&result)) return send(std::move(*reply));
    hold(std::get<HeldCall>(result));
  }

  void hold(HeldCall held) {
    held_ = std::move(held);
    stream_.expires_never();
    holdTimer_.expires_after(holdTimeout_);
    holdTimer_.async_wait(beast::bind_front_handler(&Connection::onHoldTimeout, shared_from_this()));
    // A client that gives up closes its socket; notice that instead of holding it until the time-out.
    watchPeer();
  }

  void onDelivered(HttpReply reply) {
    if (!held_) return;
    held_.reset();
    holdTimer_.cancel();
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
    send(std::move(reply));
  }

  void onHoldTimeout(beast::error_code ec) {
    if (ec || !held_) return;
    // When the hold is already gone, the selection's reply is on its way to onDelivered.
    if (!service_.cancelHold(*held_)) return;
    held_.reset();
    beast::error_code ignored;
    stream_.socket().cancel(ignored);
    send(Service::holdTimeoutReply());
  }

  void watchPeer() {
    stream_.socket().async_wait(tcp::socket::wait_read,
                                beast::bind_front_handler(&Connection::onPeerActivity, shared_from_this()));
  }

  void onPeerActivity(beast::error_code ec) {
    if (ec == net::error::operation_aborted || !held_) return;
    if (!ec) {
      // The reactor can report a readiness that the request read already used up: look before concluding.
      char probe;
      const ssize_t n = ::recv(stream_.socket().native_handle(), &probe, 1, MSG_PEEK | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return watchPeer();
    }
    // End of stream, an error, or bytes nobody asked for while a call is held: the exchange is over.
    if (!service_.cancelHold(*held_)) return;
    held_.reset();
    holdTimer_.cancel();
    log_.request(remote_, method_, target_, 0, 0, elapsedMs(), "client left while held");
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
        res->keep_alive(keepAlive_);
        res->prepare_payload();
        write(res);
        return;
      }
      reply.status = 404;
      reply.body = "Not found\n";
      reply.contentType = "text/plain";
      status_ = 404;
    }
    auto res = std::make_shared<http::response<http::string_body>>(static_cast<http::status>(reply.status), version_);
    res->set(http::field::server, kServerName);
    res->set(http::field::content_type, reply.contentType);
    res->keep_alive(keepAlive_);
    res->body() = std::move(reply.body);
    res->prepare_payload();
    write(res);
  }

  template <class Response>
  void write(std::shared_ptr<Response> res) {
    stream_.expires_after(kWriteTimeout);
    const bool close = res->need_eof();
    http::async_write(stream_, *res, [self = shared_from_this(), res, close](beast::error_code ec, std::size_t bytes) {
      self->onWrite(ec, bytes, close);
    });
  }

  void onWrite(beast::error_code ec, std::size_t bytes, bool closeAfter) {
    log_.request(remote_, method_, target_, status_, bytes, elapsedMs(), ec ? "write failed: " + ec.message() : note_);
    if (ec || closeAfter) return close();
    readRequest();
  }

  void close() {
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  double elapsedMs() const {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started_).count();
  }

  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  net::steady_timer holdTimer_;
  Service& service_;
  RequestLog& log_;
  std::chrono::seconds holdTimeout_;
  std::optional<HeldCall> held_;
  std::string remote_;
  std::string method_;
  std::string target_;
  std::string note_;
  unsigned status_ = 0;
  unsigned version_ = 11;
  bool keepAlive_ = false;
  std::chrono::steady_clock::time_point started_;
};

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<HttpServer::Impl> {
  Impl(net::io_context& io, RequestLog& log, std::chrono::seconds holdTimeout)
      : io(io),
        acceptor(net::make_strand(io)),
        retryTimer(acceptor.get_executor()),
        log(log),
        holdTimeout(holdTimeout) {}

  void accept() {
    acceptor.async_accept(net::make_strand(io), [self = shared_from_this()](beast::error_code ec, tcp::socket socket) {
      if (ec == net::error::operation_aborted) return;
      if (ec) {
        // Out of descriptors and the like: wait a little instead of spinning on the error.
        self->log.message("accept failed: " + ec.message());
        self->retryTimer.expires_after(std::chrono::milliseconds(100));
        self->retryTimer.async_wait([self](beast::error_code e) {
          if (!e) self->accept();
        });
        return;
      }
      std::make_shared<Connection>(std::move(socket), *self->service, self->log, self->holdTimeout)->run();
      self->accept();
    });
  }

  net::io_context& io;
  tcp::acceptor acceptor;
  net::steady_timer retryTimer;
  RequestLog& log;
  std::chrono::seconds holdTimeout;
  Service* service = nullptr;
};

HttpServer::HttpServer(net::io_context& io, const std::string& address, std::uint16_t port, RequestLog& log,
                       std::chrono::seconds holdTimeout)
    : impl_(std::make_shared<Impl>(io, log, holdTimeout)) {
  const tcp::endpoint endpoint(net::ip::make_address(address), port);
  impl_->acceptor.open(endpoint.protocol());
  impl_->acceptor.set_option(net::socket_base::reuse_address(true));
  impl_->acceptor.bind(endpoint);
  impl_->acceptor.listen(net::socket_base::max_listen_connections);
}

HttpServer::~HttpServer() {
  beast::error_code ignored;
  impl_->acceptor.close(ignored);
}

tcp::endpoint HttpServer::localEndpoint() const {
  return impl_->acceptor.local_endpoint();
}

void HttpServer::start(Service& service) {
  impl_->service = &service;
  net::dispatch(impl_->acceptor.get_executor(), [impl = impl_] { impl->accept(); });
}

}  // namespace kelto::service

/*
 * Answers each loopback HTTP connection once: reads the request, splits it into method, path and
 * body, and replies through the handler with a 200 and the body, or an empty 404. A request whose
 * head never ends gets no reply.
 */
#include "HttpPeer.h"

namespace kelto::test {

THttpPeer::THttpPeer(THandler handler)
    : handler_(std::move(handler)), peer_([this](TSocket& connection, int) { Answer(connection); }) {}

void THttpPeer::Answer(TSocket& connection) {
  const std::string received = ReadHttpRequest(connection);
  const size_t headEnd = received.find("\r\n\r\n");
  if (headEnd == std::string::npos) return;
  const TRequest request{received.substr(0, received.find(' ')), RequestPath(received), received.substr(headEnd + 4)};
  const std::optional<std::string> body = handler_(request);
  connection.SendAll(std::string(body ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
                     "\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                     std::to_string(body ? body->size() : 0) + "\r\nConnection: close\r\n\r\n" + body.value_or(""));
}

}  // namespace kelto::test

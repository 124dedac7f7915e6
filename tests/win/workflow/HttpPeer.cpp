#include "HttpPeer.h"

#include <ws2tcpip.h>

#include <stdexcept>

namespace kelto::test {

THttpPeer::THttpPeer(THandler handler) : handler_(std::move(handler)) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = 0;
  if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 8) != 0)
    throw std::runtime_error("the HTTP peer cannot listen");
  int length = sizeof address;
  getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { Serve(); });
}

THttpPeer::~THttpPeer() {
  stopping_ = true;
  closesocket(listener_);
  thread_.join();
  WSACleanup();
}

void THttpPeer::Serve() {
  while (!stopping_) {
    const SOCKET client = accept(listener_, nullptr, nullptr);
    if (client == INVALID_SOCKET) continue;
    Answer(client);
    closesocket(client);
  }
}

void THttpPeer::Answer(SOCKET client) {
  std::string received;
  char buffer[4096];
  size_t headEnd = std::string::npos;
  while (headEnd == std::string::npos) {
    const int count = recv(client, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    received.append(buffer, count);
    headEnd = received.find("\r\n\r\n");
  }
  TRequest request;
  const size_t methodEnd = received.find(' ');
  request.Method = received.substr(0, methodEnd);
  request.Path = received.substr(methodEnd + 1, received.find(' ', methodEnd + 1) - methodEnd - 1);
  size_t contentLength = 0;
  const size_t lengthAt = received.find("Content-Length: ");
  if (lengthAt != std::string::npos && lengthAt < headEnd) contentLength = std::stoul(received.substr(lengthAt + 16));
  while (received.size() < headEnd + 4 + contentLength) {
    const int count = recv(client, buffer, sizeof buffer, 0);
    if (count <= 0) return;
    received.append(buffer, count);
  }
  request.Body = received.substr(headEnd + 4, contentLength);

  const std::optional<std::string> body = handler_(request);
  const std::string reply =
      std::string(body ? "HTTP/1.1 200 OK" : "HTTP/1.1 404 Not Found") +
      "\r\nContent-Type: application/octet-stream\r\nContent-Length: " + std::to_string(body ? body->size() : 0) +
      "\r\nConnection: close\r\n\r\n" + body.value_or("");
  for (size_t sent = 0; sent < reply.size();) {
    const int count = send(client, reply.data() + sent, static_cast<int>(reply.size() - sent), 0);
    if (count <= 0) return;
    sent += static_cast<size_t>(count);
  }
  shutdown(client, SD_SEND);
}

}  // namespace kelto::test

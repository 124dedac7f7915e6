#include "FtpPeer.h"

#include <stdexcept>

namespace kelto::test {
namespace {

SOCKET ListenOnLoopback(unsigned short& port) {
  const SOCKET listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener, 1) != 0)
    throw std::runtime_error("the FTP peer cannot listen");
  int length = sizeof address;
  getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  port = ntohs(address.sin_port);
  return listener;
}

bool SendText(SOCKET socket, const std::string& text) {
  for (size_t sent = 0; sent < text.size();) {
    const int count = send(socket, text.data() + sent, static_cast<int>(text.size() - sent), 0);
    if (count <= 0) return false;
    sent += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

TFtpPeer::TFtpPeer(std::map<std::string, std::string> files) : files_(std::move(files)) {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  listener_ = ListenOnLoopback(port_);
  thread_ = std::thread([this] { Serve(); });
}

TFtpPeer::~TFtpPeer() {
  stopping_ = true;
  closesocket(listener_);
  thread_.join();
  WSACleanup();
}

void TFtpPeer::Serve() {
  while (!stopping_) {
    const SOCKET control = accept(listener_, nullptr, nullptr);
    if (control == INVALID_SOCKET) continue;
    Session(control);
    closesocket(control);
  }
}

void TFtpPeer::Session(SOCKET control) {
  SOCKET passive = INVALID_SOCKET;
  std::string pending;
  SendText(control, "220 Kelto test FTP peer\r\n");
  for (;;) {
    size_t lineEnd;
    while ((lineEnd = pending.find("\r\n")) == std::string::npos) {
      char buffer[512];
      const int count = recv(control, buffer, sizeof buffer, 0);
      if (count <= 0) {
        if (passive != INVALID_SOCKET) closesocket(passive);
        return;
      }
      pending.append(buffer, count);
    }
    const std::string line = pending.substr(0, lineEnd);
    pending.erase(0, lineEnd + 2);
    commands_.push_back(line);
    const std::string verb = line.substr(0, line.find(' '));
    const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (verb == "USER") {
      SendText(control, "331 Password please\r\n");
    } else if (verb == "PASS") {
      SendText(control, "230 Logged in\r\n");
    } else if (verb == "TYPE") {
      SendText(control, argument == "I" ? "200 Binary\r\n" : "504 Only binary\r\n");
    } else if (verb == "PASV") {
      unsigned short port = 0;
      passive = ListenOnLoopback(port);
      SendText(control, "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                            std::to_string(port % 256) + ")\r\n");
    } else if (verb == "RETR" && passive != INVALID_SOCKET) {
      const auto file = files_.find(argument);
      if (file == files_.end()) {
        SendText(control, "550 No such file\r\n");
        continue;
      }
      const SOCKET data = accept(passive, nullptr, nullptr);
      closesocket(passive);
      passive = INVALID_SOCKET;
      SendText(control, "150 Sending\r\n");
      SendText(data, file->second);
      closesocket(data);
      SendText(control, "226 Done\r\n");
    } else if (verb == "QUIT") {
      SendText(control, "221 Bye\r\n");
      return;
    } else {
      SendText(control, "502 Not here\r\n");
    }
  }
}

}  // namespace kelto::test

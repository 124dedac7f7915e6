#pragma once

#include <winsock2.h>

#include <atomic>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kelto::test {

// A loopback FTP peer on a free port that serves files by name to any login, over passive data connections
// in binary mode, one session at a time. Stops when destroyed.
class TFtpPeer {
 public:
  explicit TFtpPeer(std::map<std::string, std::string> files);
  ~TFtpPeer();
  TFtpPeer(const TFtpPeer&) = delete;
  TFtpPeer& operator=(const TFtpPeer&) = delete;

  std::string BaseUrl() const { return "ftp://127.0.0.1:" + std::to_string(port_); }
  // The commands of every session, in order.
  std::vector<std::string> Commands() const { return commands_; }

 private:
  void Serve();
  void Session(SOCKET control);

  std::map<std::string, std::string> files_;
  SOCKET listener_ = INVALID_SOCKET;
  unsigned short port_ = 0;
  std::atomic<bool> stopping_{false};
  std::vector<std::string> commands_;  // written by the peer thread only while a session runs
  std::thread thread_;
};

}  // namespace kelto::test

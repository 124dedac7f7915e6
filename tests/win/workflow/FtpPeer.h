#pragma once

#include <map>
#include <string>
#include <vector>

#include "support/LoopbackPeer.h"

namespace kelto::test {

// A loopback FTP peer on a free port that serves files by name to any login, over passive data connections
// in binary mode, one session at a time. Stops when destroyed.
class TFtpPeer {
 public:
  explicit TFtpPeer(std::map<std::string, std::string> files);

  std::string BaseUrl() const { return "ftp://127.0.0.1:" + std::to_string(control_.Port()); }
  // The commands of every session, in order.
  std::vector<std::string> Commands() const { return commands_; }

 private:
  void Session(TSocket& control);

  std::map<std::string, std::string> files_;
  std::vector<std::string> commands_;  // written by the peer thread only while a session runs
  TLoopbackPeer control_;              // last: its thread uses the members above
};

}  // namespace kelto::test

#include "FtpPeer.h"

#include <chrono>
#include <future>
#include <memory>

namespace kelto::test {
namespace {

// The data connection of one PASV: sends the file RETR names to the first client, then closes.
class TPassiveData {
 public:
  TPassiveData() : peer_([this](TSocket& data, int index) { Send(data, index); }) {}
  // A client that connected and was never sent a file gets an empty one, so the peer's thread can end.
  ~TPassiveData() {
    if (!given_) content_.set_value({});
  }
  TPassiveData(const TPassiveData&) = delete;
  TPassiveData& operator=(const TPassiveData&) = delete;

  std::uint16_t Port() const { return peer_.Port(); }
  // False when the client did not connect within a few seconds.
  bool Transfer(const std::string& content) {
    given_ = true;
    content_.set_value(content);
    return sent_.get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  }

 private:
  void Send(TSocket& data, int index) {
    if (index > 0) return;
    data.SendAll(contentReady_.get());
    sent_.set_value();
  }

  bool given_ = false;
  std::promise<std::string> content_;
  std::shared_future<std::string> contentReady_ = content_.get_future().share();
  std::promise<void> sent_;
  TLoopbackPeer peer_;  // last: its thread uses the promises
};

}  // namespace

TFtpPeer::TFtpPeer(std::map<std::string, std::string> files)
    : files_(std::move(files)), control_([this](TSocket& control, int) { Session(control); }) {}

void TFtpPeer::Session(TSocket& control) {
  std::unique_ptr<TPassiveData> passive;
  std::string pending;
  control.SendAll("220 Kelto test FTP peer\r\n");
  for (;;) {
    size_t lineEnd;
    while ((lineEnd = pending.find("\r\n")) == std::string::npos) {
      char buffer[512];
      const std::ptrdiff_t count = control.Receive(buffer, sizeof buffer);
      if (count <= 0) return;
      pending.append(buffer, static_cast<size_t>(count));
    }
    const std::string line = pending.substr(0, lineEnd);
    pending.erase(0, lineEnd + 2);
    commands_.push_back(line);
    const std::string verb = line.substr(0, line.find(' '));
    const std::string argument = line.find(' ') == std::string::npos ? "" : line.substr(line.find(' ') + 1);
    if (verb == "USER") {
      control.SendAll("331 Password please\r\n");
    } else if (verb == "PASS") {
      control.SendAll("230 Logged in\r\n");
    } else if (verb == "TYPE") {
      control.SendAll(argument == "I" ? "200 Binary\r\n" : "504 Only binary\r\n");
    } else if (verb == "PASV") {
      passive = std::make_unique<TPassiveData>();
      const std::uint16_t port = passive->Port();
      control.SendAll("227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," +
                      std::to_string(port % 256) + ")\r\n");
    } else if (verb == "RETR" && passive) {
      const auto file = files_.find(argument);
      if (file == files_.end()) {
        control.SendAll("550 No such file\r\n");
        continue;
      }
      control.SendAll("150 Sending\r\n");
      const bool sent = passive->Transfer(file->second);
      passive.reset();  // closes the data connection before the reply that ends the transfer
      control.SendAll(sent ? "226 Done\r\n" : "425 No data connection\r\n");
    } else if (verb == "QUIT") {
      control.SendAll("221 Bye\r\n");
      return;
    } else {
      control.SendAll("502 Not here\r\n");
    }
  }
}

}  // namespace kelto::test

#pragma once

#include <cstdint>
#include <string>

#include "crashreport/CrashReportPost.h"

namespace kelto::test {

// A connection that keeps what is sent and answers with reply.
class TRecordingChannel : public IByteChannel {
 public:
  std::string host, sent, reply = "HTTP/1.0 200 OK\r\n\r\n";
  std::uint16_t port = 0;
  bool tls = false;
  void Connect(const std::string& h, std::uint16_t p, bool t) override {
    host = h;
    port = p;
    tls = t;
  }
  void Send(std::string_view bytes) override { sent += bytes; }
  std::string ReceiveAll() override { return reply; }
};

}  // namespace kelto::test

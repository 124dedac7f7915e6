#pragma once

#include <chrono>
#include <cstddef>

#include <memory>

#include "crashreport/CrashReportPost.h"
#include "protocol/Connection.h"

namespace kelto {

// The crash report's connection over the agent's socket shim. The user waits for it in the crash dialog, so
// a silent collector is given up after idleTimeout, and a reply longer than maxReply ends the exchange.
class TSocketByteChannel final : public IByteChannel {
 public:
  explicit TSocketByteChannel(std::chrono::milliseconds idleTimeout = std::chrono::seconds(30),
                              size_t maxReply = 64 * 1024)
      : idleTimeout_(idleTimeout), maxReply_(maxReply) {}
  void Connect(const std::string& host, std::uint16_t port, bool tls) override;
  void Send(std::string_view bytes) override;
  std::string ReceiveAll() override;

 private:
  std::chrono::milliseconds idleTimeout_;
  size_t maxReply_;
  std::unique_ptr<TConnection> connection_;
  std::string peer_;
};

}  // namespace kelto

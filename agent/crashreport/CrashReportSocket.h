#pragma once

#include "crashreport/CrashReportPost.h"
#include "ports/Socket.h"

namespace kelto {

// The crash report's connection over the agent's socket shim.
class TSocketByteChannel final : public IByteChannel {
 public:
  void Connect(const std::string& host, std::uint16_t port) override;
  void Send(std::string_view bytes) override;
  std::string ReceiveAll() override;

 private:
  TSocket socket_;
  std::string peer_;
};

}  // namespace kelto

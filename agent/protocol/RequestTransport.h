#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/RequestThread.h"
#include "ports/Transport.h"

namespace kelto {

// The agent's transport: each Post and Get on its own TRequestThread, waited for on the calling
// (user-interface) thread, which keeps dispatching its messages and receives the progress reports.
class TTransport final : public ITransport {
 public:
  explicit TTransport(TTransferLimits limits = {});
  void Post(const std::string& Address, TStream& Request, TStream& Response) override;
  void Get(const std::string& Address, TStream& Destination, std::int64_t AnnouncedSize) override;
  // Ends the transfers this object has in flight; the identifier is not used, since the system may have
  // given it to another thread by now.
  void Abort() override;
  bool RequestInFlight() const override;
  std::uint32_t LastRequestThread() const override { return FRequestThread; }
  void SetWorkHandler(TWorkHandler handler) override { FWork = std::move(handler); }
  std::string LastFailure() const override { return FLastFailure; }
  std::string LastSecurity() const override { return FLastSecurity; }

 private:
  void Run(TRequestThread& thread);

  TTransferLimits FLimits;
  TWorkHandler FWork;
  std::string FLastFailure;
  std::string FLastSecurity;
  std::uint32_t FRequestThread = 0;
  // Transfers being waited for; more than one only when a message dispatched during a wait starts another.
  std::vector<TRequestThread*> FInFlight;
};

}  // namespace kelto

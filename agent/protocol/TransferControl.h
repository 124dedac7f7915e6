#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <string>
#include <utility>

#include "ports/Socket.h"
#include "ports/Streams.h"
#include "protocol/TransferProgress.h"

namespace kelto {

inline constexpr std::int64_t kUnboundedBody = std::numeric_limits<std::int64_t>::max();

// What one transfer needs besides its address and streams, and why it failed afterwards.
struct TTransferControl {
  const TAbortSignal& Abort;
  TTransferProgress Progress;
  // How long the peer may stay silent in any one wait (the name lookup and the connect included).
  std::chrono::milliseconds IdleTimeout = kNoIdleTimeout;
  // The most body bytes the destination takes; a longer body ends the transfer as failed.
  std::int64_t MaxBodySize = kUnboundedBody;
  // Empty while nothing failed; the first reason otherwise, for the diagnostic trace.
  std::string Failure;
  // The TLS protocol and cipher of the last connection that agreed on them; empty in the clear.
  std::string Security;

  // Records reason (the first one stays) and returns false, for `return control.Fail(...)`.
  bool Fail(const std::string& reason);
  // Records why the socket gave up, naming what was being done.
  bool FailSocket(const char* doing, const TSocket& socket);
};

// Where a body goes: written as it arrives, counted, reported, and held to a size limit.
class TBodySink {
 public:
  TBodySink(TStream& destination, std::int64_t maxSize, TTransferProgress progress)
      : destination_(destination), maxSize_(maxSize), progress_(std::move(progress)) {}
  // Writes and reports the bytes; false, writing none of them, when they would pass the limit.
  bool Write(const char* data, size_t size);
  // False when a body announced to be this long would pass the limit; it then counts as exceeded.
  bool Admits(std::int64_t announcedSize);
  bool Exceeded() const { return exceeded_; }
  std::int64_t MaxSize() const { return maxSize_; }

 private:
  TStream& destination_;
  std::int64_t maxSize_;
  TTransferProgress progress_;
  std::int64_t moved_ = 0;
  bool exceeded_ = false;
};

}  // namespace kelto

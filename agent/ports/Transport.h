#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "ports/Streams.h"

namespace kelto {

enum class TWorkMode { Read, Write };

// Bytes moved so far in the current transfer; always delivered on the user-interface thread.
using TWorkHandler = std::function<void(TWorkMode mode, std::int64_t workCount)>;

// What bounds each transfer, so that no peer can fill the disk or memory, or hold the agent forever.
struct TTransferLimits {
  // A call's reply; a longer one is cut off there and the call fails.
  std::int64_t MaxReplySize = 16 * 1024 * 1024;
  // A fetch that announced no size beforehand (a fetch with one is held to that size).
  std::int64_t MaxUnannouncedFetchSize = std::int64_t{1} << 30;
  // The longest the peer may stay silent. Longer than the service holds a kelto.updateDrivers call for
  // a selection (15 minutes by default), so that a held call is never cut short.
  std::chrono::milliseconds IdleTimeout = std::chrono::minutes(30);
};

// Get's AnnouncedSize when nothing announced the size of the file.
inline constexpr std::int64_t kSizeNotAnnounced = -1;

// Every exchange with the driver service and every file fetch. Runs each transfer on its own request
// thread while the calling (user-interface) thread keeps dispatching its messages. Never reports a failure:
// it shows as an empty or short response.
class ITransport {
 public:
  virtual ~ITransport() = default;
  // HTTP POST of the whole Request; Response holds the reply body, rewound, after a successful exchange.
  virtual void Post(const std::string& Address, TStream& Request, TStream& Response) = 0;
  // FTP when Address begins with "ftp://", HTTP GET otherwise; Destination is rewound afterwards. A file
  // longer than AnnouncedSize (when above 0) is cut off there and the fetch fails.
  virtual void Get(const std::string& Address, TStream& Destination, std::int64_t AnnouncedSize) = 0;
  // Stops the transfer in flight, if any, so that Post or Get returns at once. Called on the UI thread.
  virtual void Abort() = 0;
  // True while a request thread of this transport is running (Post or Get has not returned yet).
  virtual bool RequestInFlight() const = 0;
  // The identifier of the most recently started request thread; 0 before the first request.
  virtual std::uint32_t LastRequestThread() const = 0;
  virtual void SetWorkHandler(TWorkHandler handler) = 0;
  // Why the most recent transfer failed, for the diagnostic trace; empty when it succeeded.
  virtual std::string LastFailure() const = 0;
  // The TLS protocol and cipher the most recent transfer agreed on, for the diagnostic trace; empty in the clear
  // and for transports that do not speak TLS.
  virtual std::string LastSecurity() const { return {}; }
};

}  // namespace kelto

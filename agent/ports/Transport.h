#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "ports/Streams.h"

namespace kelto {

enum class TWorkMode { Read, Write };

// Bytes moved so far in the current transfer; always delivered on the user-interface thread.
using TWorkHandler = std::function<void(TWorkMode mode, std::int64_t workCount)>;

// Every exchange with the driver service and every file fetch. Runs each transfer on its own request
// thread while the calling (user-interface) thread keeps dispatching its messages. Never reports a failure:
// it shows as an empty or short response.
class ITransport {
 public:
  virtual ~ITransport() = default;
  // HTTP POST of the whole Request; Response holds the reply body, rewound, after a successful exchange.
  virtual void Post(const std::string& Address, TStream& Request, TStream& Response) = 0;
  // FTP when Address begins with "ftp://", HTTP GET otherwise; Destination is rewound afterwards.
  virtual void Get(const std::string& Address, TStream& Destination) = 0;
  // Stops the transfer in flight, if any, so that Post or Get returns at once. Called on the UI thread.
  virtual void Abort() = 0;
  // True while a request thread of this transport is running (Post or Get has not returned yet).
  virtual bool RequestInFlight() const = 0;
  // The identifier of the most recently started request thread; 0 before the first request.
  virtual std::uint32_t LastRequestThread() const = 0;
  virtual void SetWorkHandler(TWorkHandler handler) = 0;
};

}  // namespace kelto

#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "ports/Socket.h"
#include "ports/Streams.h"
#include "ports/Transport.h"
#include "ports/WorkerThread.h"

namespace kelto {

// One transfer on a thread of its own: an HTTP POST of a request body, or a fetch over FTP ("ftp://",
// letter case exact) or HTTP. Its body never raises and reports no failure. Created, waited for and
// freed on the user-interface thread; the streams belong to the caller and must outlive the object.
class TRequestThread {
 public:
  // A post: the whole of Request to Address, the reply body into Response.
  TRequestThread(std::string Address, TStream& Request, TStream& Response, TWorkHandler work,
                 const TTransferLimits& limits);
  // A fetch of Address into Destination, held to AnnouncedSize bytes when that is above 0.
  TRequestThread(std::string Address, TStream& Destination, std::int64_t AnnouncedSize, TWorkHandler work,
                 const TTransferLimits& limits);
  // Stops the transfer if it still runs and waits for its thread.
  ~TRequestThread();
  TRequestThread(const TRequestThread&) = delete;
  TRequestThread& operator=(const TRequestThread&) = delete;

  std::uint32_t ThreadId() const { return FThread->Id(); }
  bool Running() const { return FThread->Running(); }
  // Any thread: ends the transfer at once; the thread then returns.
  void Abort() { FAbort.Raise(); }
  // Blocks until the thread has ended while the calling thread keeps dispatching its messages; the
  // progress reports are delivered to the work handler here, on the calling thread.
  void WaitFor() { FThread->WaitFor(); }
  // Why the transfer failed; empty when it succeeded. Read once the thread has ended.
  const std::string& Failure() const { return FFailure; }
  // The TLS protocol and cipher the transfer agreed on; empty in the clear.
  const std::string& Security() const { return FSecurity; }

 private:
  void Start();
  void Execute();
  // Request thread: records the count and hands a delivery over unless one is already on its way.
  void ReportProgress(TWorkMode mode, std::int64_t count);
  // Waiting thread: delivers the latest counts, the upload's before the download's.
  void DeliverProgress();

  std::string FUrl;
  TStream* FRequestStream;
  TStream& FResponseStream;
  TWorkHandler FWork;
  std::int64_t FMaxBodySize;
  std::chrono::milliseconds FIdleTimeout;
  std::string FFailure;
  std::string FSecurity;
  TAbortSignal FAbort;
  std::atomic<std::int64_t> FLatest[2] = {0, 0};
  std::atomic<bool> FFresh[2] = {false, false};
  std::atomic<bool> FDeliveryPending{false};
  std::unique_ptr<TWorkerThread> FThread;
};

}  // namespace kelto

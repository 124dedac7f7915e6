#include "protocol/RequestThread.h"

#include <exception>

#include "protocol/FtpClient.h"
#include "protocol/HttpClient.h"

namespace kelto {

TRequestThread::TRequestThread(std::string Address, TStream& Request, TStream& Response, TWorkHandler work,
                               const TTransferLimits& limits)
    : FUrl(std::move(Address)),
      FRequestStream(&Request),
      FResponseStream(Response),
      FWork(std::move(work)),
      FMaxBodySize(limits.MaxReplySize),
      FIdleTimeout(limits.IdleTimeout) {
  Start();
}

TRequestThread::TRequestThread(std::string Address, TStream& Destination, std::int64_t AnnouncedSize, TWorkHandler work,
                               const TTransferLimits& limits)
    : FUrl(std::move(Address)),
      FRequestStream(nullptr),
      FResponseStream(Destination),
      FWork(std::move(work)),
      FMaxBodySize(AnnouncedSize > 0 ? AnnouncedSize : limits.MaxUnannouncedFetchSize),
      FIdleTimeout(limits.IdleTimeout) {
  Start();
}

TRequestThread::~TRequestThread() {
  // Left early (an error on the waiting thread): the transfer must not outlive its streams.
  if (FThread && FThread->Running()) FAbort.Raise();
}

// The thread is made suspended and started only when every field is set, so its body never sees
// them half-made.
void TRequestThread::Start() {
  FThread = std::make_unique<TWorkerThread>([this] { Execute(); });
  FThread->Resume();
}

void TRequestThread::Execute() {
  // A failed transfer shows as an empty or short response; nothing leaves the thread.
  auto progress = [this](TWorkMode mode, std::int64_t count) { ReportProgress(mode, count); };
  TTransferControl control{FAbort, progress, FIdleTimeout, FMaxBodySize, {}, {}};
  bool completed = false;
  try {
    if (FRequestStream) {
      completed = HttpTransfer(FUrl, FRequestStream, FResponseStream, control);
    } else if (FUrl.compare(0, 6, "ftp://") == 0) {
      completed = FtpRetrieve(FUrl, FResponseStream, control);
    } else {
      completed = HttpTransfer(FUrl, nullptr, FResponseStream, control);
    }
  } catch (const std::exception& error) {
    control.Fail(error.what());
  } catch (...) {
    control.Fail("unknown error");
  }
  if (!completed) FFailure = control.Failure.empty() ? "failed" : control.Failure;
  FSecurity = control.Security;
  // A fetch's destination is rewound whatever happened; a post's response only after a complete reply.
  if (completed || !FRequestStream) {
    try {
      FResponseStream.SetPosition(0);
    } catch (...) {
    }
  }
}

void TRequestThread::ReportProgress(TWorkMode mode, std::int64_t count) {
  if (!FWork) return;
  const int index = mode == TWorkMode::Write ? 0 : 1;
  FLatest[index].store(count);
  FFresh[index].store(true);
  if (!FDeliveryPending.exchange(true)) FThread->HandOver([this] { DeliverProgress(); });
}

void TRequestThread::DeliverProgress() {
  FDeliveryPending.store(false);
  if (FFresh[0].exchange(false)) FWork(TWorkMode::Write, FLatest[0].load());
  if (FFresh[1].exchange(false)) FWork(TWorkMode::Read, FLatest[1].load());
}

}  // namespace kelto

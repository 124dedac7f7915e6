#include "protocol/RequestTransport.h"

#include <algorithm>

#include "ports/Socket.h"

namespace kelto {

TTransport::TTransport(TTransferLimits limits) : FLimits(limits) {
  EnsureSocketsStarted();
}

void TTransport::Post(const std::string& Address, TStream& Request, TStream& Response) {
  TRequestThread thread(Address, Request, Response, FWork, FLimits);
  Run(thread);
}

void TTransport::Get(const std::string& Address, TStream& Destination, std::int64_t AnnouncedSize) {
  TRequestThread thread(Address, Destination, AnnouncedSize, FWork, FLimits);
  Run(thread);
}

void TTransport::Run(TRequestThread& thread) {
  FRequestThread = thread.ThreadId();
  FInFlight.push_back(&thread);
  struct TForget {
    std::vector<TRequestThread*>& list;
    TRequestThread* thread;
    ~TForget() { list.erase(std::remove(list.begin(), list.end(), thread), list.end()); }
  } forget{FInFlight, &thread};
  FLastFailure.clear();
  FLastSecurity.clear();
  thread.WaitFor();
  FLastFailure = thread.Failure();
  FLastSecurity = thread.Security();
}

void TTransport::Abort() {
  for (TRequestThread* thread : FInFlight) {
    if (thread->Running()) thread->Abort();
  }
}
bool TTransport::RequestInFlight() const {
  return std::any_of(FInFlight.begin(), FInFlight.end(),
                     [](const TRequestThread* thread) { return thread->Running(); });
}

}  // namespace kelto

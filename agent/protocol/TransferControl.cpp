#include "protocol/TransferControl.h"

namespace kelto {

bool TTransferControl::Fail(const std::string& reason) {
  if (Failure.empty()) Failure = reason;
  return false;
}

bool TTransferControl::FailSocket(const char* doing, const TSocket& socket) {
  return Fail(std::string(doing) + ": " + SocketFailureText(socket.Failure()));
}

bool TBodySink::Write(const char* data, size_t size) {
  if (static_cast<std::int64_t>(size) > maxSize_ - moved_) {
    exceeded_ = true;
    return false;
  }
  destination_.Write(data, size);
  moved_ += static_cast<std::int64_t>(size);
  if (progress_) progress_(TWorkMode::Read, moved_);
  return true;
}

bool TBodySink::Admits(std::int64_t announcedSize) {
  if (announcedSize > maxSize_) exceeded_ = true;
  return !exceeded_;
}

}  // namespace kelto

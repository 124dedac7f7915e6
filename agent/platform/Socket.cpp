// TSocket on both systems: the logic of connecting, accepting, sending and receiving over the per-OS primitives.
#include "ports/Socket.h"

#include <utility>

#include "platform/SocketSystem.h"

namespace kelto {

TSocket::TSocket(std::intptr_t handle, const TAbortSignal* abort) : handle_(handle), abort_(abort) {
  if (Valid() && !os::Attach(handle_, waitObject_)) Close();
}

TSocket::~TSocket() {
  Close();
}

TSocket::TSocket(TSocket&& other) noexcept
    : handle_(std::exchange(other.handle_, kInvalidHandle)),
      waitObject_(std::exchange(other.waitObject_, 0)),
      abort_(other.abort_),
      idleTimeout_(other.idleTimeout_),
      failure_(other.failure_) {}

TSocket& TSocket::operator=(TSocket&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kInvalidHandle);
    waitObject_ = std::exchange(other.waitObject_, 0);
    abort_ = other.abort_;
    idleTimeout_ = other.idleTimeout_;
    failure_ = other.failure_;
  }
  return *this;
}

void TSocket::Close() {
  if (Valid()) os::Close(handle_, waitObject_);
  handle_ = kInvalidHandle;
  waitObject_ = 0;
}

TSocket TSocket::Connect(const std::string& host, std::uint16_t port, const TAbortSignal* abort,
                         std::chrono::milliseconds idleTimeout) {
  EnsureSocketsStarted();
  if (abort && abort->Raised()) return TSocket(TSocketFailure::Aborted);
  if (IsNeverResolvedName(host)) return TSocket(TSocketFailure::NotResolved);
  const auto found = os::Resolve(host, port, abort, idleTimeout);
  if (!found) return TSocket(abort && abort->Raised() ? TSocketFailure::Aborted : TSocketFailure::TimedOut);
  if (found->empty()) return TSocket(TSocketFailure::NotResolved);
  TSocket result(TSocketFailure::NotConnected);
  for (const os::TSocketAddress& candidate : *found) {
    TSocket socket(os::OpenStream(candidate), abort);
    if (!socket.Valid()) continue;
    socket.idleTimeout_ = idleTimeout;
    const os::TIoStatus started = os::StartConnect(socket.handle_, candidate);
    if (started == os::TIoStatus::Failed) continue;
    if (started == os::TIoStatus::WouldBlock) {
      const TSocketFailure outcome = os::FinishConnect(socket.handle_, socket.waitObject_, abort, idleTimeout);
      if (outcome != TSocketFailure::None && outcome != TSocketFailure::NotConnected) result.failure_ = outcome;
      if (outcome == TSocketFailure::Aborted) break;
      if (outcome != TSocketFailure::None) continue;
    }
    os::EnableKeepAlive(socket.handle_);
    return socket;
  }
  return result;
}

TSocket TSocket::ListenLoopback(std::uint16_t& port, const TAbortSignal* abort) {
  EnsureSocketsStarted();
  return TSocket(os::OpenLoopbackListener(port), abort);
}

TSocket TSocket::Accept() {
  for (;;) {
    std::intptr_t accepted = kInvalidHandle;
    switch (os::AcceptOne(handle_, accepted)) {
      case os::TIoStatus::Done:
        return TSocket(accepted, abort_);
      case os::TIoStatus::Interrupted:
        continue;
      case os::TIoStatus::WouldBlock:
        if (os::WaitForConnection(handle_, waitObject_, abort_)) continue;
        return {};
      case os::TIoStatus::Failed:
        return {};
    }
  }
}

bool TSocket::Wait(bool forWrite) {
  failure_ = os::WaitReady(handle_, waitObject_, forWrite, abort_, idleTimeout_);
  return failure_ == TSocketFailure::None;
}

bool TSocket::SendAll(const void* data, size_t size) {
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    if (abort_ && abort_->Raised()) {
      failure_ = TSocketFailure::Aborted;
      return false;
    }
    std::size_t sent = 0;
    switch (os::SendSome(handle_, next, size, sent)) {
      case os::TIoStatus::Done:
        next += sent;
        size -= sent;
        break;
      case os::TIoStatus::Interrupted:
        break;
      case os::TIoStatus::WouldBlock:
        if (!Wait(true)) return false;
        break;
      case os::TIoStatus::Failed:
        failure_ = TSocketFailure::Broken;
        return false;
    }
  }
  return true;
}

std::ptrdiff_t TSocket::Receive(void* data, size_t size) {
  for (;;) {
    if (abort_ && abort_->Raised()) {
      failure_ = TSocketFailure::Aborted;
      return -1;
    }
    std::size_t received = 0;
    switch (os::ReceiveSome(handle_, static_cast<char*>(data), size, received)) {
      case os::TIoStatus::Done:
        return static_cast<std::ptrdiff_t>(received);
      case os::TIoStatus::Interrupted:
        break;
      case os::TIoStatus::WouldBlock:
        if (!Wait(false)) return -1;
        break;
      case os::TIoStatus::Failed:
        failure_ = TSocketFailure::Broken;
        return -1;
    }
  }
}

std::string TSocket::PeerAddress() const {
  return Valid() ? os::PeerAddressOf(handle_) : std::string();
}

}  // namespace kelto

#pragma once

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "ports/Socket.h"

namespace kelto {

// Runs a blocking call that offers no way to cancel it (the system's name lookup) on a thread of its own,
// and waits for its result, for abort, or for the time-out, whichever comes first. A call given up on
// finishes on its own thread, which then hands its result to discard.
template <class T>
std::optional<T> RunAbortably(std::function<T()> call, std::function<void(T&)> discard, const TAbortSignal* abort,
                              std::chrono::milliseconds timeout) {
  struct TState {
    std::mutex mutex;
    std::condition_variable finished;
    std::optional<T> result;
    bool abandoned = false;
  };
  auto state = std::make_shared<TState>();
  std::thread([state, call = std::move(call), discard = std::move(discard)] {
    T value = call();
    std::lock_guard lock(state->mutex);
    if (state->abandoned) {
      discard(value);
      return;
    }
    state->result = std::move(value);
    state->finished.notify_all();
  }).detach();

  using TClock = std::chrono::steady_clock;
  const auto deadline =
      timeout < std::chrono::milliseconds::zero() ? TClock::time_point::max() : TClock::now() + timeout;
  // The abort signal is a system wait object the condition cannot watch; it is looked at between short waits,
  // which happen only while a lookup is outstanding.
  constexpr std::chrono::milliseconds kAbortCheck{20};
  std::unique_lock lock(state->mutex);
  while (!state->result) {
    const auto now = TClock::now();
    if ((abort && abort->Raised()) || now >= deadline) {
      state->abandoned = true;
      return std::nullopt;
    }
    state->finished.wait_for(lock, std::min<TClock::duration>(kAbortCheck, deadline - now));
  }
  return std::move(state->result);
}

}  // namespace kelto

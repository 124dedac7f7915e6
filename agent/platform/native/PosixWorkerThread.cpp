#include <unistd.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "ports/WorkerThread.h"

namespace kelto {

// Without a window message queue, the wait is a condition that the end of the body and every
// hand-over signal.
struct TWorkerThread::Impl {
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::function<void()>> tasks;
  bool started = false;
  bool resumed = false;
  bool finished = false;
  std::uint32_t id = 0;
  std::thread thread;
};

TWorkerThread::TWorkerThread(std::function<void()> body) : impl_(std::make_unique<Impl>()) {
  Impl& impl = *impl_;
  impl.thread = std::thread([&impl, body = std::move(body)] {
    {
      std::lock_guard lock(impl.mutex);
      impl.id = static_cast<std::uint32_t>(gettid());
      impl.started = true;
    }
    impl.changed.notify_all();
    {
      std::unique_lock lock(impl.mutex);
      impl.changed.wait(lock, [&impl] { return impl.resumed; });
    }
    body();
    {
      std::lock_guard lock(impl.mutex);
      impl.finished = true;
    }
    impl.changed.notify_all();
  });
  std::unique_lock lock(impl.mutex);
  impl.changed.wait(lock, [&impl] { return impl.started; });
}

TWorkerThread::~TWorkerThread() {
  Resume();
  if (impl_->thread.joinable()) impl_->thread.join();
}

void TWorkerThread::Resume() {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->resumed = true;
  }
  impl_->changed.notify_all();
}

std::uint32_t TWorkerThread::Id() const {
  return impl_->id;
}

bool TWorkerThread::Running() const {
  std::lock_guard lock(impl_->mutex);
  return !impl_->finished;
}

void TWorkerThread::HandOver(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tasks.push_back(std::move(task));
  }
  impl_->changed.notify_all();
}

void TWorkerThread::WaitFor() {
  Impl& impl = *impl_;
  for (;;) {
    std::deque<std::function<void()>> ready;
    bool finished = false;
    {
      std::unique_lock lock(impl.mutex);
      impl.changed.wait(lock, [&impl] { return impl.finished || !impl.tasks.empty(); });
      ready.swap(impl.tasks);
      finished = impl.finished;
    }
    for (auto& task : ready) task();
    if (finished) break;
  }
  impl.thread.join();
}

}  // namespace kelto

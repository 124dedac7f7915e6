/*
 * Runs a body on its own thread, created suspended and started by Resume or at the latest by the
 * destructor; Impl's destructor then waits for the thread to end. WaitFor blocks the calling
 * thread until the body ends, running the tasks passed through HandOver on that thread and
 * dispatching its window messages meanwhile. Tasks queue under the mutex, and the auto-reset event
 * wakes the waiter.
 */
#include <windows.h>

#include <deque>
#include <mutex>
#include <system_error>

#include "platform/win32/Win32Handle.h"
#include "ports/WorkerThread.h"

namespace kelto {
namespace {

// The parameter is Impl's body, which outlives the thread because Impl's destructor waits for it.
DWORD WINAPI RunBody(void* parameter) {
  (*static_cast<std::function<void()>*>(parameter))();
  return 0;
}

// Dispatches every message waiting for this thread. A quit request is kept for the caller, so the
// application's own message loop still sees it once the wait is over.
void DispatchWaitingMessages(bool& quit, WPARAM& quitCode) {
  MSG message;
  while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
    if (message.message == WM_QUIT) {
      quit = true;
      quitCode = message.wParam;
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
}

}  // namespace

struct TWorkerThread::Impl {
  std::function<void()> body;
  TUniqueHandle thread;
  DWORD id = 0;
  bool resumed = false;
  // One signal can stand for several HandOver calls, since RunHandedOver drains the whole queue.
  TUniqueHandle handedOver{CreateEventA(nullptr, FALSE, FALSE, nullptr)};  // auto-reset
  std::mutex mutex;
  std::deque<std::function<void()>> tasks;

  ~Impl() {
    if (thread) WaitForSingleObject(thread.get(), INFINITE);
  }

  // Tasks run outside the lock, so a task may itself call HandOver without deadlocking.
  void RunHandedOver() {
    std::deque<std::function<void()>> ready;
    {
      std::lock_guard lock(mutex);
      ready.swap(tasks);
    }
    for (auto& task : ready) task();
  }
};

TWorkerThread::TWorkerThread(std::function<void()> body) : impl_(std::make_unique<Impl>()) {
  impl_->body = std::move(body);
  // Suspended, so the body starts only at Resume.
  impl_->thread.reset(CreateThread(nullptr, 0, RunBody, &impl_->body, CREATE_SUSPENDED, &impl_->id));
  if (!impl_->thread) throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), "CreateThread");
}

TWorkerThread::~TWorkerThread() {
  Resume();
}

void TWorkerThread::Resume() {
  if (!impl_->resumed) {
    impl_->resumed = true;
    ResumeThread(impl_->thread.get());
  }
}

std::uint32_t TWorkerThread::Id() const {
  return impl_->id;
}

bool TWorkerThread::Running() const {
  return WaitForSingleObject(impl_->thread.get(), 0) == WAIT_TIMEOUT;
}

void TWorkerThread::HandOver(std::function<void()> task) {
  {
    std::lock_guard lock(impl_->mutex);
    impl_->tasks.push_back(std::move(task));
  }
  SetEvent(impl_->handedOver.get());
}

void TWorkerThread::WaitFor() {
  Impl& impl = *impl_;
  const HANDLE handles[2] = {impl.thread.get(), impl.handedOver.get()};
  bool quit = false;
  WPARAM quitCode = 0;
  for (;;) {
    // One blocking wait on the thread, the hand-over event and the message queue: no CPU while idle.
    const DWORD result = MsgWaitForMultipleObjectsEx(2, handles, INFINITE, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    // Tasks queued before the end still run once before returning; after a failed wait, the loop
    // first blocks until the thread ends.
    if (result == WAIT_OBJECT_0 || result == WAIT_FAILED) {
      if (result == WAIT_FAILED) WaitForSingleObject(impl.thread.get(), INFINITE);
      impl.RunHandedOver();
      break;
    }
    if (result == WAIT_OBJECT_0 + 1) {
      impl.RunHandedOver();
    } else {
      DispatchWaitingMessages(quit, quitCode);
    }
  }
  if (quit) PostQuitMessage(static_cast<int>(quitCode));
}

}  // namespace kelto

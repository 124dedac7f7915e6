#pragma once

#include <cstdint>
#include <functional>
#include <memory>

namespace kelto {

// A system thread running one body. It is created suspended, so that its owner can finish setting up
// what the body uses, and runs once resumed. It is created, waited for and destroyed on the
// user-interface thread, which stays responsive while it waits.
class TWorkerThread {
 public:
  explicit TWorkerThread(std::function<void()> body);
  // Waits for the body if it still runs (resuming it first if that never happened).
  ~TWorkerThread();
  TWorkerThread(const TWorkerThread&) = delete;
  TWorkerThread& operator=(const TWorkerThread&) = delete;

  // The system's identifier of the thread.
  std::uint32_t Id() const;
  void Resume();
  bool Running() const;
  // Any thread: hands task over to the thread that waits in WaitFor, which runs it there.
  void HandOver(std::function<void()> task);
  // Blocks until the body has ended, without polling: meanwhile it runs the tasks handed over and, on
  // Windows, dispatches the calling thread's window messages. Every task handed over before the body
  // ended has run when it returns.
  void WaitFor();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace kelto

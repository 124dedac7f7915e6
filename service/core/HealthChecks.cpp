/*
 * Answers liveness with a fixed ok, and readiness with a verdict that check() works out at most
 * once per reuse interval. The verdict is shared among threads under verdictMutex_, while
 * checking_ keeps a second caller from asking the storage at the same time.
 */
#include "core/HealthChecks.h"

namespace kelto::service {

HttpReply plainTextReply(unsigned status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.contentType = "text/plain";
  reply.body = std::move(body);
  return reply;
}

HealthChecks::HealthChecks(Storage& storage, const CurrentCatalogue& catalogue, RequestLog& log,
                           std::chrono::milliseconds reuse)
    : storage_(storage), catalogue_(catalogue), log_(log), reuse_(reuse) {}

HttpReply HealthChecks::alive() {
  return plainTextReply(200, "ok\n");
}

HttpReply HealthChecks::ready() {
  const std::string verdict = check();
  return verdict.empty() ? plainTextReply(200, "ok\n") : plainTextReply(503, verdict + "\n");
}

std::string HealthChecks::check() {
  const auto now = std::chrono::steady_clock::now();
  {
    std::lock_guard lock(verdictMutex_);
    // A verdict younger than reuse_ is returned without touching the storage; with the default one
    // second, two asks 400 ms apart share one ping.
    if (everChecked_ && now - checked_ < reuse_) return verdict_;
  }
  std::unique_lock checking(checking_, std::try_to_lock);
  if (!checking.owns_lock()) {
    std::lock_guard lock(verdictMutex_);
    return verdict_;
  }
  std::string verdict;
  std::string cause;
  if (!catalogue_.get()) {
    verdict = cause = "not ready: no catalogue loaded";
  } else {
    try {
      storage_.ping();
    } catch (const StorageError& e) {
      verdict = "not ready: storage unreachable";
      cause = verdict + ": " + e.message;
    }
  }
  std::string before;
  {
    std::lock_guard lock(verdictMutex_);
    // On the first check before is empty, so a first ready verdict logs nothing and only a first
    // failure is logged.
    before = everChecked_ ? verdict_ : std::string();
    verdict_ = verdict;
    checked_ = std::chrono::steady_clock::now();
    everChecked_ = true;
  }
  if (verdict != before)
    log_.message(verdict.empty() ? std::string("ready: storage reachable, catalogue loaded") : cause);
  return verdict;
}

}  // namespace kelto::service

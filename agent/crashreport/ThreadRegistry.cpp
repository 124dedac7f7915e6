/*
 * Keeps a mutex-guarded list of thread records: Register appends, Unregister drops, Describe
 * renames and Find copies out, each under the one lock. Nothing stops two records from sharing an
 * id; Unregister and Describe then act on all of them, and Find returns the first.
 */
#include <algorithm>

#include "ports/ExceptionTracking.h"

namespace kelto {

void TThreadRegistry::Register(const TThreadInfo& thread) {
  std::lock_guard<std::mutex> guard(mutex_);
  threads_.push_back(thread);
}

void TThreadRegistry::Unregister(std::uint32_t id) {
  std::lock_guard<std::mutex> guard(mutex_);
  std::erase_if(threads_, [id](const TThreadInfo& t) { return t.Id == id; });
}

void TThreadRegistry::Describe(std::uint32_t id, const std::string& className, const std::string& name) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (auto& t : threads_) {
    if (t.Id != id) continue;
    t.ClassName = className;
    t.Name = name;
  }
}

std::optional<TThreadInfo> TThreadRegistry::Find(std::uint32_t id) {
  std::lock_guard<std::mutex> guard(mutex_);
  for (const auto& t : threads_)
    if (t.Id == id) return t;
  return std::nullopt;
}

}  // namespace kelto

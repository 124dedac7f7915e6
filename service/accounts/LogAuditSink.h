#pragma once

#include "accounts/Caller.h"

#include <functional>
#include <mutex>
#include <string>

namespace kelto::service {

// Writes each action as one "audit ..." line to a log (the service's standard error, which journald keeps), every
// value printable and quoted. Thread-safe.
class LogAuditSink : public AuditSink {
 public:
  explicit LogAuditSink(std::function<void(const std::string&)> write);
  void record(const AuditEntry& entry) override;

 private:
  std::mutex mutex_;
  std::function<void(const std::string&)> write_;
};

}  // namespace kelto::service

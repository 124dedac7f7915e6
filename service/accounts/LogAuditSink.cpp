/*
 * Turns each audit entry into one line of key="value" pairs and passes it to the write function
 * under a mutex, so lines from records running at the same time are written one at a time.
 */
#include "accounts/LogAuditSink.h"

#include "formats/Printable.h"

namespace kelto::service {

namespace {

constexpr std::size_t kMaxValue = 256;

std::string field(const char* name, const std::string& value) {
  // Each value goes through printable with a cap of 256, keeping one entry on one quoted line.
  return std::string(" ") + name + "=\"" + printable(value, kMaxValue) + "\"";
}

}  // namespace

LogAuditSink::LogAuditSink(std::function<void(const std::string&)> write) : write_(std::move(write)) {}

void LogAuditSink::record(const AuditEntry& e) {
  const std::string line = "audit time=" + std::to_string(e.time) + field("user", e.user) +
                           field("address", e.address) + field("action", e.action) + field("subject", e.subject) +
                           field("before", e.before) + field("after", e.after);
  // The line is built before the lock is taken, so only the write is serialized.
  std::lock_guard lock(mutex_);
  write_(line);
}

}  // namespace kelto::service

#pragma once

// What an operator changes from the console or the API: package states, pauses, machines' rings, unattended rings.
// Each change is checked against the caller's role and written to the audit log with the value before and after.

#include "accounts/Caller.h"
#include "catalogue/CurrentCatalogue.h"
#include "storage/Storage.h"

#include <map>
#include <string>
#include <string_view>

namespace kelto::service {

struct ActionOutcome {
  unsigned status = 200;  // 200 done; 400 bad fields; 403 role; 404 unknown action or subject; 409 wrong state
  std::string message;    // for the person: what was done, or why not
  std::string subject;
  std::string before;
  std::string after;
};

// Thread-safe.
class ConsoleActions {
 public:
  ConsoleActions(Storage& storage, const CurrentCatalogue& catalogue, AuditSink& audit)
      : storage_(storage), catalogue_(catalogue), audit_(audit) {}

  // action: "packages/promote", "packages/block", "packages/pause", "packages/resume" (field package),
  // "machines/ring" (machine, ring), "rings/unattended" (ring, unattended: on|off|true|false).
  ActionOutcome run(std::string_view action, const std::map<std::string, std::string>& fields, const Caller& caller);

  static bool known(std::string_view action);

 private:
  ActionOutcome packageAction(std::string_view verb, const std::string& package);
  ActionOutcome moveMachine(const std::string& machine, const std::string& ring);
  ActionOutcome setUnattended(const std::string& ring, const std::string& value);
  bool inCatalogue(const std::string& package) const;

  Storage& storage_;
  const CurrentCatalogue& catalogue_;
  AuditSink& audit_;
};

// The audit log kept in the storage.
class StoredAuditSink final : public AuditSink {
 public:
  explicit StoredAuditSink(Storage& storage) : storage_(storage) {}
  void record(const AuditEntry& entry) override;

 private:
  Storage& storage_;
};

}  // namespace kelto::service

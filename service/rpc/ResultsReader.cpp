/*
 * Checks a kelto.reportResults struct member by member and builds the StoredResultsReport that the
 * storage keeps. Small helpers read a string, a boolean or a nested struct, and each turns a wrong
 * type into a kFaultBadParams fault that names where the member sits. installResult applies these
 * helpers to one result entry, and readResultsReport applies them to the report and its results
 * array. The first bad member aborts the whole report, so nothing partial is returned.
 */
#include "rpc/ResultsReader.h"

#include "rpc/Faults.h"

#include <limits>

namespace kelto::service {

namespace {

using Kind = XmlRpcValue::Kind;

bool isText(const XmlRpcValue& value) {
  // Nil counts as text, so a nil string member reads as empty rather than faulting.
  return value.kind == Kind::String || value.kind == Kind::Nil;
}

// A string member; absent or nil is empty.
std::string text(const XmlRpcValue& parent, std::string_view name, std::string_view where) {
  const XmlRpcValue* value = parent.member(name);
  if (!value) return {};
  if (!isText(*value))
    throw XmlRpcError{kFaultBadParams, std::string(where) + " member " + std::string(name) + " is not a string"};
  // The length check runs on every string member read through here, so one overlong member rejects
  // the whole report with kFaultTooLarge.
  if (value->text.size() > kMaxResultText)
    throw XmlRpcError{kFaultTooLarge, std::string(where) + " member " + std::string(name) + " is longer than " +
                                          std::to_string(kMaxResultText) + " bytes"};
  return value->text;
}

bool boolean(const XmlRpcValue& parent, std::string_view name, std::string_view where) {
  const XmlRpcValue* value = parent.member(name);
  if (!value) return false;
  // Only a boolean whose text is exactly "0" or "1" is accepted; an absent member reads as false.
  if (value->kind != Kind::Boolean || (value->text != "0" && value->text != "1"))
    throw XmlRpcError{kFaultBadParams, std::string(where) + " member " + std::string(name) + " is not a boolean"};
  return value->text == "1";
}

const XmlRpcValue* structMember(const XmlRpcValue& parent, std::string_view name, std::string_view where) {
  const XmlRpcValue* value = parent.member(name);
  // Absent and nil are treated alike and give no nested struct, so the caller falls back to
  // defaults.
  if (!value || value->kind == Kind::Nil) return nullptr;
  if (value->kind != Kind::Struct)
    throw XmlRpcError{kFaultBadParams, std::string(where) + " member " + std::string(name) + " is not a struct"};
  return value;
}

StoredDriverFacts driverFacts(const XmlRpcValue& result, std::string_view name) {
  const XmlRpcValue* facts = structMember(result, name, "A result's");
  // Without the facts struct, every field stays empty.
  if (!facts) return {};
  const std::string where = "The " + std::string(name);
  return StoredDriverFacts{text(*facts, "infPath", where), text(*facts, "driverVersion", where),
                           text(*facts, "driverDate", where), text(*facts, "providerName", where)};
}

StoredInstallResult installResult(const XmlRpcValue& entry, bool rollback) {
  if (entry.kind != Kind::Struct) throw XmlRpcError{kFaultBadParams, "A result is not a struct"};
  constexpr std::string_view where = "A result's";
  StoredInstallResult r;
  r.packageUrl = text(entry, "packageUrl", where);
  r.packageSha256 = text(entry, "packageSha256", where);
  r.hardwareId = text(entry, "hardwareId", where);
  r.infPath = text(entry, "infPath", where);
  r.outcome = text(entry, "outcome", where);
  // An outcome is required, since the result's kind is derived from it below.
  if (r.outcome.empty()) throw XmlRpcError{kFaultBadParams, "A result has no outcome"};
  if (const XmlRpcValue* error = entry.member("windowsError")) {
    const auto value = error->asInteger();
    // Windows errors are 32-bit codes, sent signed or unsigned.
    if (!value || *value < std::numeric_limits<std::int32_t>::min() ||
        *value > std::numeric_limits<std::uint32_t>::max())
      throw XmlRpcError{kFaultBadParams, "A result's windowsError is not a 32-bit integer"};
    r.windowsError = *value;
  }
  r.restartNeeded = boolean(entry, "restartNeeded", where);
  r.reason = text(entry, "reason", where);
  r.device = text(entry, "device", where);
  r.before = driverFacts(entry, "driverBefore");
  r.after = driverFacts(entry, "driverAfter");
  // The kind depends on both the operation and the outcome, so the same outcome text may count
  // differently in a rollback report.
  r.kind = resultKindOf(rollback, r.outcome);
  return r;
}

}  // namespace

StoredResultsReport readResultsReport(const XmlRpcValue& report) {
  if (report.kind != Kind::Struct) throw XmlRpcError{kFaultBadParams, "The results report is not a struct"};
  constexpr std::string_view where = "The report's";
  StoredResultsReport out;
  out.sessionId = text(report, "sessionId", where);
  // A sessionId is required, while systemId may be empty here; ResultsRecorder later compares
  // systemId with the session's.
  if (out.sessionId.empty()) throw XmlRpcError{kFaultBadParams, "The results report has no sessionId"};
  out.systemId = text(report, "systemId", where);
  const std::string operation = text(report, "operation", where);
  // Any other operation is a fault, including an absent one, which reads as empty.
  if (operation != "install" && operation != "rollback")
    throw XmlRpcError{kFaultBadParams, "The results report's operation is neither install nor rollback"};
  out.rollback = operation == "rollback";
  // restorePoint is optional; without it, both restore point fields stay as initialised.
  if (const XmlRpcValue* point = structMember(report, "restorePoint", where)) {
    out.restorePointCreated = boolean(*point, "created", "The restorePoint's");
    out.restorePointReason = text(*point, "reason", "The restorePoint's");
  }
  const XmlRpcValue* results = report.member("results");
  // results must be an array but may be empty, which yields a report with no results.
  if (!results || results->kind != Kind::Array)
    throw XmlRpcError{kFaultBadParams, "The results report has no results array"};
  // Every entry gets the report's rollback flag, which installResult needs to set the kind.
  for (const XmlRpcValue& entry : results->items) out.results.push_back(installResult(entry, out.rollback));
  return out;
}

}  // namespace kelto::service

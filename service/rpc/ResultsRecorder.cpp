#include "rpc/ResultsRecorder.h"

#include "formats/Printable.h"
#include "rpc/Faults.h"
#include "rpc/ResultsReader.h"
#include "rpc/SelectionReply.h"
#include "rpc/XmlRpcReply.h"

#include <map>
#include <utility>

namespace kelto::service {

namespace {

constexpr std::size_t kMaxEchoed = 64;

// "2 installed, 1 failed" for the machines list; an undo says so.
std::string summaryOf(const StoredResultsReport& report) {
  std::map<std::string, int> byOutcome;
  for (const StoredInstallResult& result : report.results) ++byOutcome[printable(result.outcome, kMaxEchoed)];
  std::string summary = report.rollback ? "rollback: " : "";
  for (const auto& [outcome, count] : byOutcome)
    summary += (summary.empty() || summary == "rollback: " ? "" : ", ") + std::to_string(count) + " " + outcome;
  return byOutcome.empty() ? summary + "nothing reported" : summary;
}

}  // namespace

ResultsRecorder::ResultsRecorder(Storage& storage, RequestLog& log, const ServiceSettings& settings)
    : storage_(storage),
      log_(log),
      settings_(settings),
      // In the order of ResultKind's values.
      stored_("outcome", {"not_counted", "installed", "failed", "rolled_back"}) {}

std::string ResultsRecorder::record(const XmlRpcValue& params) {
  StoredResultsReport report = readResultsReport(params);
  // Only the machine a session was opened for reports on it, so no one else's reports pause a package.
  const auto session = storage_.session(report.sessionId, secondsSinceEpoch());
  if (!session)
    throw XmlRpcError{kFaultUnknownSession, "Unknown or expired session " + printable(report.sessionId, kMaxEchoed)};
  if (session->systemId != report.systemId)
    throw XmlRpcError{kFaultBadParams, "The session was opened for another system id"};

  // A result counts for the offer the session's user chose for its device id, and an install's result only at the
  // address that offer was handed out at; an undo knows no address. Any other result is kept but counts for no
  // package.
  std::map<std::string, std::pair<std::string, std::string>> chosen;  // device id: address, package
  for (const StoredOffer& offer : storage_.offers(report.sessionId))
    if (offer.selected)
      chosen.emplace(offer.matchingDeviceId, std::make_pair(handedOutUrl(settings_, offer.url), offer.package));
  for (StoredInstallResult& result : report.results) {
    const auto found = chosen.find(result.hardwareId);
    if (found == chosen.end()) continue;
    const auto& [address, package] = found->second;
    if (result.packageUrl == address || (report.rollback && result.packageUrl.empty())) result.package = package;
  }

  const std::vector<NewPause> paused = storage_.addResults(report, secondsSinceEpoch(), settings_.pause);
  for (const StoredInstallResult& result : report.results) stored_.add(static_cast<std::size_t>(result.kind));
  for (const NewPause& pause : paused)
    log_.message("package " + printable(pause.package, 256) + " paused: " + pause.reason);
  storage_.fleet().recordResult(report.systemId, summaryOf(report));
  std::vector<std::string> packages;
  for (const StoredInstallResult& result : report.results)
    if (!result.package.empty()) packages.push_back(result.package);
  const std::int64_t now = secondsSinceEpoch();
  for (const std::string& package :
       storage_.fleet().promoteProven(distinctPackages(packages), settings_.promoteAfterInstalls, now)) {
    log_.message("package " + printable(package, 256) + " promoted from pilot to broad: " +
                 std::to_string(settings_.promoteAfterInstalls) + " installs without a failure");
    storage_.fleet().addAudit(StoredAuditEntry{0, now, "(service)", "", "package.promote", package,
                                               std::string(kPilotState), std::string(kBroadState)});
  }
  return xmlRpcResponse(XmlRpcStructWriter());
}

void ResultsRecorder::writeMetrics(MetricsText& out) const {
  stored_.write(out, "kelto_install_results_total", "Install results stored from kelto.reportResults, by outcome");
}

}  // namespace kelto::service

#include "rpc/ResultsRecorder.h"

#include "formats/Printable.h"
#include "rpc/Faults.h"
#include "rpc/ResultsReader.h"
#include "rpc/SelectionReply.h"
#include "rpc/XmlRpcReply.h"

#include <map>

namespace kelto::service {

namespace {

constexpr std::size_t kMaxEchoed = 64;

}  // namespace

ResultsRecorder::ResultsRecorder(const CurrentCatalogue& catalogue, Storage& storage, RequestLog& log,
                                 const ServiceSettings& settings)
    : catalogue_(catalogue), storage_(storage), log_(log), settings_(settings) {}

std::string ResultsRecorder::record(const XmlRpcValue& params) {
  StoredResultsReport report = readResultsReport(params);
  // Only the machine a session was opened for reports on it, so no one else's reports pause a package.
  const auto session = storage_.session(report.sessionId, secondsSinceEpoch());
  if (!session)
    throw XmlRpcError{kFaultUnknownSession, "Unknown or expired session " + printable(report.sessionId, kMaxEchoed)};
  if (session->systemId != report.systemId)
    throw XmlRpcError{kFaultBadParams, "The session was opened for another system id"};

  // A package counts under the catalogue file it was handed out as in this session; others are kept uncounted.
  const SelectionReply addresses(catalogue_, storage_, log_, settings_);
  std::map<std::string, std::string> offered;
  for (const StoredOffer& offer : storage_.offers(report.sessionId))
    offered.emplace(addresses.packageUrl(offer.url), offer.package);
  for (StoredInstallResult& result : report.results)
    if (const auto found = offered.find(result.packageUrl); found != offered.end()) result.package = found->second;

  const std::vector<NewPause> paused = storage_.addResults(report, secondsSinceEpoch(), settings_.pause);
  for (const NewPause& pause : paused)
    log_.message("package " + printable(pause.package, 256) + " paused: " + pause.reason);
  return xmlRpcResponse(XmlRpcStructWriter());
}

}  // namespace kelto::service

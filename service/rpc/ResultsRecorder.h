#pragma once

// kelto.reportResults: the agent's install results kept per machine, session and package, and the pauses they cause.

#include "http/RequestLog.h"
#include "metrics/LabelledCounters.h"
#include "rpc/ServiceSettings.h"
#include "rpc/XmlRpcValue.h"
#include "storage/Storage.h"

#include <string>

namespace kelto::service {

// Thread-safe.
class ResultsRecorder {
 public:
  ResultsRecorder(Storage& storage, RequestLog& log, const ServiceSettings& settings);

  // Stores the report and answers with the empty success reply. Throws XmlRpcError, storing nothing, when the
  // report is malformed, too large, or not from the machine of a live session.
  std::string record(const XmlRpcValue& report);
  // The results stored, by outcome: kelto_install_results_total{outcome}.
  void writeMetrics(MetricsText& out) const;

 private:
  Storage& storage_;
  RequestLog& log_;
  const ServiceSettings& settings_;
  LabelledCounters stored_;  // by ResultKind
};

}  // namespace kelto::service

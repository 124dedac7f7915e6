#include "workflow/ResultsReport.h"

#include "ports/KeltoException.h"
#include "protocol/RequestBody.h"
#include "protocol/ServiceEndpoints.h"
#include "protocol/XmlRpc.h"
#include "workflow/ServiceReply.h"

namespace kelto {
namespace {

void AddBoolean(XmlElement& Struct, const std::string& name, bool value) {
  AddTypedMember(Struct, name, "boolean").SetText(value ? "1" : "0");
}

void AddDriver(XmlElement& Struct, const std::string& name, const TDriverFacts& driver) {
  XmlElement& facts = AddTypedMember(Struct, name, "struct");
  AddMember(facts, "infPath", driver.InfPath, false);
  AddMember(facts, "driverVersion", driver.DriverVersion, false);
  AddMember(facts, "driverDate", driver.DriverDate, false);
  AddMember(facts, "providerName", driver.ProviderName, false);
}

void AddResult(XmlElement& Array, const TInfResult& result) {
  XmlElement& run = Array.AppendElement("value").AppendElement("struct");
  AddParam(run, "packageUrl", result.PackageUrl, false);
  AddParam(run, "packageSha256", result.PackageSha256, false);
  AddParam(run, "hardwareId", result.HardwareId, false);
  AddParam(run, "infPath", result.InfPath, false);
  AddParam(run, "outcome", OutcomeName(result.Outcome), false);
  AddIntegerMember(run, "windowsError", static_cast<std::int64_t>(result.WindowsError));
  AddBoolean(run, "restartNeeded", result.Outcome == TInstallOutcome::RestartNeeded);
  AddParam(run, "reason", result.Reason, false);
  AddMember(run, "device", result.Device, false);
  AddDriver(run, "driverBefore", result.Before);
  AddDriver(run, "driverAfter", result.After);
}

}  // namespace

XmlDocument ReportResultsCall(const TAgentState& State, const char* Operation, const TRestorePointResult& RestorePoint,
                              const TInstallResults& Results) {
  XmlDocument call = XmlDocument::NewCall();
  XmlElement& top = BeginCall(call, contract::kReportResultsMethod);
  AddSessionId(top, State.FSessionId);
  AddSystemId(top, State.FSystemId);
  AddParam(top, "operation", Operation, false);
  XmlElement& point = AddTypedMember(top, "restorePoint", "struct");
  AddBoolean(point, "created", RestorePoint.Created);
  AddParam(point, "reason", RestorePoint.Reason, false);
  XmlElement& runs = AddTypedMember(top, "results", "array").AppendElement("data");
  for (const TInfResult& result : Results) AddResult(runs, result);
  return call;
}

std::string SendResultsReport(ITransport& Transport, const TAgentState& State, const XmlDocument& Call) {
  const std::string body = CompressRequestBody(Call.Save());
  TMemoryStream request, response;
  request.Write(body.data(), body.size());
  request.SetPosition(0);
  Transport.Post(ServiceAddress(State.FServiceUrl, kReportResultsPath), request, response);
  if (State.FTerminating) return "the agent is exiting";
  try {
    CheckResponse(LoadReply(response), false);
  } catch (const std::exception& refused) {
    return refused.what();
  }
  return {};
}

}  // namespace kelto

#include "workflow/DriverSearchSession.h"

#include "contract/Calls.h"
#include "contract/Replies.h"
#include "ports/KeltoException.h"
#include "protocol/RequestBody.h"
#include "protocol/ServiceEndpoints.h"
#include "protocol/XmlRpc.h"
#include "workflow/SelectionReply.h"
#include "workflow/ServiceReply.h"

namespace kelto {
namespace {

constexpr unsigned char kInformation = 2;

void WriteRequestBody(const XmlDocument& call, TMemoryStream& request) {
  const std::string body = CompressRequestBody(call.Save());
  request.Write(body.data(), body.size());
}

}  // namespace

void TDriverSearchSession::CheckDrivers() {
  if (state_.FTerminating) return;
  status_.StatusMessage("Checking for drivers...", 2000, kInformation);
  if (!state_.FRequestDocument) throw EKeltoException("The hardware report has not been prepared");

  TMemoryStream request;
  TMemoryStream response;
  WriteRequestBody(*state_.FRequestDocument, request);
  transport_.Post(ServiceAddress(state_.FServiceUrl, kCheckDriversPath), request, response);
  if (state_.FTerminating) return;

  XmlDocument reply = LoadReply(response);
  CheckResponse(reply, false);
  if (state_.FSessionId.empty()) state_.FSessionId = contract::DecodeCheckDriversReply(reply);
  shell_.Open(DriverSearchPage(state_.FServiceUrl, state_.FSessionId));
  // Opening the page may pump messages, and with them Exit.
  if (state_.FTerminating) return;
  status_.StatusMessage("Waiting for selection of drivers...", 5000, kInformation);

  request.Clear();
  response.Clear();
  WriteRequestBody(contract::EncodeUpdateDriversCall({state_.FSessionId, state_.FSystemId}), request);
  transport_.Post(ServiceAddress(state_.FServiceUrl, kUpdateDriversPath), request, response);
  if (state_.FTerminating) return;

  status_.StatusMessage("Updating drivers...", 2000, kInformation);
  window_.ActivateApplication();
  reply = LoadReply(response);
  CheckResponse(reply, true);
  if (!reply.DocumentElement()) {
    status_.StatusMessage("Timeout expired.", 2000, kInformation);
    return;
  }
  std::optional<TPackageList> selection = ReadSelection(reply);
  if (!selection) return;

  state_.FTotalSize = 0;
  TPackageList& packages = *selection;
  for (const TPackage& package : packages) state_.FTotalSize = AddSizes(state_.FTotalSize, package.Size);
  if (packages.empty()) {
    status_.StatusMessage("No drivers selected.", 2000, kInformation);
    return;
  }
  download_.DownloadPackages(packages);
}

}  // namespace kelto

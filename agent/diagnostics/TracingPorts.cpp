/*
 * Wrappers that pass each port call on to an inner object and write trace events around it. Calls
 * that may block or fail write a "-begin" event first, so a trace that ends there shows a call
 * that never returned; the matching end event then adds what came back. Tray calls are traced
 * after the inner call, while shell Open and Abort are traced before it.
 */
#include "diagnostics/TracingPorts.h"

namespace kelto {

namespace {

const char* AnswerName(TDialogResult result) {
  switch (result) {
    case TDialogResult::Ok:
      return "Ok";
    case TDialogResult::Yes:
      return "Yes";
    case TDialogResult::No:
      return "No";
  }
  // Values outside the listed enumerators are traced as "?".
  return "?";
}

const char* OutcomeName(TRunOutcome outcome) {
  switch (outcome) {
    case TRunOutcome::NotStarted:
      return "not started";
    case TRunOutcome::Ended:
      return "ended";
    case TRunOutcome::Killed:
      return "killed";
  }
  return "?";
}

}  // namespace

void TTracingTray::ShowBalloon(const std::string& title, const std::string& text, TBalloonIcon icon, int timeoutMs) {
  inner_.ShowBalloon(title, text, icon, timeoutMs);
  // Title, text and timeout are joined with '|' into a single details field.
  trace_.Write("balloon", title + "|" + text + "|" + std::to_string(timeoutMs));
}

void TTracingTray::SetHint(const std::string& hint) {
  inner_.SetHint(hint);
  trace_.Write("hint", hint);
}

void TTracingTray::StartAnimation() {
  inner_.StartAnimation();
  trace_.Write("animation", "start");
}

void TTracingTray::StopAnimation() {
  inner_.StopAnimation();
  trace_.Write("animation", "stop");
}

void TTracingShell::Open(const std::string& target) {
  trace_.Write("open", target);
  inner_.Open(target);
}

TDialogResult TTracingShell::MessageBox(const std::string& text, const std::string& caption, TDialogButtons buttons,
                                        TDialogIcon icon, TDialogDefault defaultButton, TDialogModality modality) {
  trace_.Write("ask-begin", caption + "|" + text);
  const TDialogResult answer = inner_.MessageBox(text, caption, buttons, icon, defaultButton, modality);
  // Repeats the question so the answer line can be read on its own.
  trace_.Write("ask", caption + "|" + text + "|" + AnswerName(answer));
  return answer;
}

void TTracingTransport::Post(const std::string& Address, TStream& Request, TStream& Response) {
  trace_.Write("post-begin", Address);
  inner_.Post(Address, Request, Response);
  // The stream sizes are read after the call, so they show what was sent and what was received.
  trace_.Write("post", {Address, std::to_string(Request.Size()), std::to_string(Response.Size())});
  // Runs only when the inner call returns; an exception from Post skips both the end event and
  // this check.
  TraceFailure(Address);
}

void TTracingTransport::Get(const std::string& Address, TStream& Destination, std::int64_t AnnouncedSize) {
  trace_.Write("get-begin", Address);
  inner_.Get(Address, Destination, AnnouncedSize);
  trace_.Write("get", {Address, std::to_string(Destination.Size())});
  TraceFailure(Address);
}

void TTracingTransport::TraceFailure(const std::string& Address) {
  const std::string security = inner_.LastSecurity();
  // An empty text means there is nothing to report, and that event is left out.
  if (!security.empty()) trace_.Write("tls", {Address, security});
  const std::string failure = inner_.LastFailure();
  if (!failure.empty()) trace_.Write("transfer-failed", {Address, failure});
}

void TTracingTransport::Abort() {
  // The in-flight state is read before Abort changes it.
  trace_.Write("abort", inner_.RequestInFlight() ? "in flight" : "idle");
  inner_.Abort();
}

TRunResult TTracingProcessRunner::RunHidden(const std::string& File, const std::string& Parameters,
                                            const std::string& Directory, std::uint32_t TimeoutMs,
                                            const std::string& ReportFile) {
  trace_.Write("run-begin", File + " " + Parameters);
  const TRunResult result = inner_.RunHidden(File, Parameters, Directory, TimeoutMs, ReportFile);
  // The exit code and the report text are recorded with the outcome.
  trace_.Write("run",
               {File + " " + Parameters, OutcomeName(result.Outcome), std::to_string(result.ExitCode), result.Report});
  return result;
}

bool TTracingSignatureVerifier::HasKey() const {
  const bool has = inner_.HasKey();
  // Only a missing key is traced here; when a key is present, this check writes nothing.
  if (!has) trace_.Write("signature", {purpose_, "unverified", "this build carries no " + purpose_ + " key"});
  return has;
}

bool TTracingSignatureVerifier::VerifyMessage(std::string_view Message, std::string_view Signature) {
  // The message text itself becomes the traced detail next to the verdict.
  return Traced(inner_.VerifyMessage(Message, Signature), std::string(Message));
}

bool TTracingSignatureVerifier::Traced(bool verified, const std::string& what) {
  trace_.Write("signature", {purpose_, verified ? "verified" : "refused", what});
  return verified;
}

void TTracingDeviceInventory::FillDeviceList() {
  trace_.Write("stage", "inventory begin");
  inner_.FillDeviceList();
  trace_.Write("stage", "inventory end");
}

void TTracingUpdateCommand::CheckDriversButtonClick() {
  // FBusy is read before the call: a click while busy is traced as "again" and writes no end line,
  // so only the outer run is bracketed.
  const bool running = state_.FBusy;
  trace_.Write("update", running ? "again" : "begin");
  // Read after the inner call, this shows whether the run left the agent marked busy.
  const auto busy = [this] { return std::string(state_.FBusy ? "busy=1" : "busy=0"); };
  try {
    inner_.CheckDriversButtonClick();
  } catch (...) {
    if (!running) trace_.Write("update", "end " + busy() + " error");
    // The exception is rethrown unchanged once the error line is written.
    throw;
  }
  if (!running) trace_.Write("update", "end " + busy());
}

}  // namespace kelto

#pragma once

// Decorators the composition root puts around the real adapters when a trace is wanted: each forwards the
// call unchanged and writes what the user would have seen or what went over the wire.

#include "diagnostics/DiagnosticTrace.h"
#include "ports/AgentState.h"
#include "ports/DeviceInventory.h"
#include "ports/ProcessRunner.h"
#include "ports/RunLog.h"
#include "ports/SignatureVerifier.h"
#include "ports/Shell.h"
#include "ports/Transport.h"
#include "ports/TrayView.h"
#include "ports/UpdateCommand.h"

namespace kelto {

class TTracingTray : public ITrayView {
 public:
  TTracingTray(ITrayView& inner, TDiagnosticTrace& trace) : inner_(inner), trace_(trace) {}
  bool CanShowBalloons() const override { return inner_.CanShowBalloons(); }
  void ShowBalloon(const std::string& title, const std::string& text, TBalloonIcon icon, int timeoutMs) override;
  void HideBalloon() override { inner_.HideBalloon(); }
  std::string Hint() const override { return inner_.Hint(); }
  void SetHint(const std::string& hint) override;
  void StartAnimation() override;
  void StopAnimation() override;

 private:
  ITrayView& inner_;
  TDiagnosticTrace& trace_;
};

class TTracingShell : public IShell {
 public:
  TTracingShell(IShell& inner, TDiagnosticTrace& trace) : inner_(inner), trace_(trace) {}
  void Open(const std::string& target) override;
  TDialogResult MessageBox(const std::string& text, const std::string& caption, TDialogButtons buttons,
                           TDialogIcon icon, TDialogDefault defaultButton, TDialogModality modality) override;

 private:
  IShell& inner_;
  TDiagnosticTrace& trace_;
};

class TTracingTransport : public ITransport {
 public:
  TTracingTransport(ITransport& inner, TDiagnosticTrace& trace) : inner_(inner), trace_(trace) {}
  void Post(const std::string& Address, TStream& Request, TStream& Response) override;
  void Get(const std::string& Address, TStream& Destination, std::int64_t AnnouncedSize) override;
  void Abort() override;
  bool RequestInFlight() const override { return inner_.RequestInFlight(); }
  std::uint32_t LastRequestThread() const override { return inner_.LastRequestThread(); }
  void SetWorkHandler(TWorkHandler handler) override { inner_.SetWorkHandler(std::move(handler)); }
  std::string LastFailure() const override { return inner_.LastFailure(); }
  std::string LastSecurity() const override { return inner_.LastSecurity(); }

 private:
  void TraceFailure(const std::string& Address);

  ITransport& inner_;
  TDiagnosticTrace& trace_;
};

// The workflow's own lines, as they are.
class TTraceRunLog : public IRunLog {
 public:
  explicit TTraceRunLog(TDiagnosticTrace& trace) : trace_(trace) {}
  void Write(const std::string& Event, const std::vector<std::string>& Fields) override { trace_.Write(Event, Fields); }

 private:
  TDiagnosticTrace& trace_;
};

class TTracingProcessRunner : public IProcessRunner {
 public:
  TTracingProcessRunner(IProcessRunner& inner, TDiagnosticTrace& trace) : inner_(inner), trace_(trace) {}
  TRunResult RunHidden(const std::string& File, const std::string& Parameters, const std::string& Directory,
                       std::uint32_t TimeoutMs, const std::string& ReportFile) override;

 private:
  IProcessRunner& inner_;
  TDiagnosticTrace& trace_;
};

// What a key verified and what it refused ("signature", purpose, "verified" or "refused", the statement),
// and, each time a check is skipped for want of a key, "signature", purpose, "unverified".
class TTracingSignatureVerifier : public ISignatureVerifier {
 public:
  TTracingSignatureVerifier(ISignatureVerifier& inner, std::string purpose, TDiagnosticTrace& trace)
      : inner_(inner), purpose_(std::move(purpose)), trace_(trace) {}
  bool HasKey() const override;
  bool VerifyMessage(std::string_view Message, std::string_view Signature) override;

 private:
  bool Traced(bool verified, const std::string& what);

  ISignatureVerifier& inner_;
  std::string purpose_;
  TDiagnosticTrace& trace_;
};

// The inventory's one long stage, between "inventory begin" and "inventory end".
class TTracingDeviceInventory : public IDeviceInventory {
 public:
  TTracingDeviceInventory(IDeviceInventory& inner, TDiagnosticTrace& trace) : inner_(inner), trace_(trace) {}
  void LoadSetupApi() override { inner_.LoadSetupApi(); }
  void CreateDeviceHelper() override { inner_.CreateDeviceHelper(); }
  void InitImageList() override { inner_.InitImageList(); }
  void InitDeviceList() override { inner_.InitDeviceList(); }
  void FillDeviceList() override;
  void ReleaseImageList() override { inner_.ReleaseImageList(); }
  void FreeDeviceHelper() override { inner_.FreeDeviceHelper(); }
  void ReleaseDeviceList() override { inner_.ReleaseDeviceList(); }
  void ShowHiddenComboBoxClick() override { inner_.ShowHiddenComboBoxClick(); }

 private:
  IDeviceInventory& inner_;
  TDiagnosticTrace& trace_;
};

// An update run: "begin" (or "again" while one is running, which then ends at once), and at its end the busy flag
// and whether it ended in an error.
class TTracingUpdateCommand : public IUpdateCommand {
 public:
  TTracingUpdateCommand(IUpdateCommand& inner, const TAgentState& state, TDiagnosticTrace& trace)
      : inner_(inner), state_(state), trace_(trace) {}
  void CheckDriversButtonClick() override;

 private:
  IUpdateCommand& inner_;
  const TAgentState& state_;
  TDiagnosticTrace& trace_;
};

}  // namespace kelto

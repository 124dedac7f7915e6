#pragma once

// Decorators the composition root puts around the real adapters when a trace is wanted: each forwards the
// call unchanged and writes what the user would have seen or what went over the wire.

#include "app/Shell.h"
#include "app/TrayView.h"
#include "diagnostics/DiagnosticTrace.h"
#include "protocol/Transport.h"
#include "workflow/ProcessRunner.h"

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
  void Get(const std::string& Address, TStream& Destination) override;
  void Abort() override;
  bool RequestInFlight() const override { return inner_.RequestInFlight(); }
  std::uint32_t LastRequestThread() const override { return inner_.LastRequestThread(); }
  void SetWorkHandler(TWorkHandler handler) override { inner_.SetWorkHandler(std::move(handler)); }

 private:
  ITransport& inner_;
  TDiagnosticTrace& trace_;
};

class TTracingProcessRunner : public IProcessRunner {
 public:
  TTracingProcessRunner(IProcessRunner& inner, TDiagnosticTrace& trace) : inner_(inner), trace_(trace) {}
  TRunOutcome RunHidden(const std::string& File, const std::string& Parameters, const std::string& Directory,
                        std::uint32_t TimeoutMs) override;

 private:
  IProcessRunner& inner_;
  TDiagnosticTrace& trace_;
};

}  // namespace kelto

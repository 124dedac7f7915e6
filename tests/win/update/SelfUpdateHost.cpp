// A stand-in agent for the self-update test: the update command with the real transport, file, shell,
// version and CNG adapters. The service address and the update key come from files beside the executable;
// the prompts answer Yes; what the user would see is appended to host.log beside it.
#include <windows.h>

#include <fstream>
#include <sstream>

#include "ports/FilePath.h"
#include "platform/win32/workflow/Win32ExecutableVersion.h"
#include "platform/win32/app/Win32Shell.h"
#include "platform/win32/app/Win32Process.h"
#include "platform/win32/app/Win32Registry.h"
#include "platform/win32/workflow/Win32FileHolder.h"
#include "platform/win32/workflow/Win32FolderFiles.h"
#include "platform/win32/workflow/Win32SignatureVerifier.h"
#include "protocol/RequestTransport.h"
#include "workflow/UpdateCommand.h"
#include "ports/TrayIconOwner.h"
#include "support/TestFiles.h"

namespace kelto {
namespace {

std::string ReadText(const std::string& path) {
  std::string value = test::ReadFile(path);
  while (!value.empty() && (value.back() == '\n' || value.back() == '\r')) value.pop_back();
  return value;
}

class HostLog {
 public:
  explicit HostLog(std::string path) : path_(std::move(path)) {}
  void Line(const std::string& text) {
    std::ofstream(path_, std::ios::app | std::ios::binary) << GetCurrentProcessId() << " " << text << "\n";
  }

 private:
  std::string path_;
};

struct AnsweringShell : IShell {
  explicit AnsweringShell(HostLog& log) : Log(log) {}
  HostLog& Log;
  win32::TWin32Shell Real;
  void Open(const std::string& target) override {
    Log.Line("open " + ExecutableName(target));
    Real.Open(target);
  }
  TDialogResult MessageBox(const std::string& text, const std::string&, TDialogButtons, TDialogIcon, TDialogDefault,
                           TDialogModality) override {
    Log.Line("prompt " + text);
    return TDialogResult::Yes;
  }
};

// Notes with each status message whether the previous executable is kept beside the new one.
struct LoggingStatus : IStatus {
  LoggingStatus(HostLog& log, std::string exe) : Log(log), Exe(std::move(exe)) {}
  HostLog& Log;
  std::string Exe;
  void StatusMessage(const std::string& Text, int, unsigned char Kind) override {
    const bool bak = GetFileAttributesA((Exe + ".bak").c_str()) != INVALID_FILE_ATTRIBUTES;
    Log.Line("status " + std::to_string(Kind) + " " + Text + (bak ? " [bak]" : ""));
  }
};

struct HintOnlyTray : ITrayView {
  std::string hint;
  bool CanShowBalloons() const override { return false; }
  void ShowBalloon(const std::string&, const std::string&, TBalloonIcon, int) override {}
  void HideBalloon() override {}
  std::string Hint() const override { return hint; }
  void SetHint(const std::string& h) override { hint = h; }
  void StartAnimation() override {}
  void StopAnimation() override {}
};

struct LoggingWindow : IMainWindow, ITrayIconOwner {
  explicit LoggingWindow(HostLog& log) : Log(log) {}
  HostLog& Log;
  void SetCaption(const std::string&) override {}
  void SetDetailsDoubleBuffered() override {}
  void Close() override { Log.Line("close"); }
  void PostClose() override { Log.Line("close"); }
  void PostCheck() override {}
  void LoadTrayAnimation() override {}
  void RemoveTrayIcon() override { Log.Line("tray removed"); }
};

int Run() {
  win32::TWin32Process process;
  const std::string exe = process.ExeName();
  const std::string dir = ExecutableFolder(exe);
  HostLog log(dir + "host.log");
  win32::TWin32ExecutableVersion version;
  log.Line("start version " + std::to_string(version.FileVersion().value_or(TFileVersion{}).MajorMinor()));

  TAgentState state;
  state.FServiceUrl = ReadText(dir + "service.url");
  state.FSystemId = "0123456789abcdef0123456789abcdef";
  TTransport transport;
  AnsweringShell shell(log);
  LoggingStatus status(log, exe);
  HintOnlyTray tray;
  LoggingWindow window(log);
  win32::TWin32SignatureVerifier verifier(HexToBytes(ReadText(dir + "update.key")).value_or(""));
  win32::TWin32FileHolder files;
  win32::TWin32FolderFiles folderFiles;
  win32::TWin32Registry registry;
  TUpdateCommand command(state, {transport, shell, status, tray, window, process, window, version, verifier, files,
                                 folderFiles, registry});
  try {
    command.CheckDriversButtonClick();
  } catch (const std::exception& error) {
    log.Line(std::string("error ") + error.what());
  }
  log.Line("exit");
  return 0;
}

}  // namespace
}  // namespace kelto

int main() {
  return kelto::Run();
}

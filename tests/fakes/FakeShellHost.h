#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fakes/FakeShell.h"
#include "ports/MainWindow.h"
#include "ports/Process.h"
#include "ports/Transport.h"

namespace kelto::fakes {

// The main window as a list of what was asked of it.
class FakeMainWindow : public IMainWindow {
 public:
  std::string Caption = "Kelto Driver";
  bool DoubleBuffered = false;
  std::vector<std::string> Posted;
  int Closes = 0;
  void SetCaption(const std::string& caption) override { Caption = caption; }
  void SetDetailsDoubleBuffered() override { DoubleBuffered = true; }
  void Close() override { ++Closes; }
  void PostClose() override { Posted.push_back("close"); }
  void PostCheck() override { Posted.push_back("check"); }
  void LoadTrayAnimation() override {
    if (Calls) Calls->push_back("InitIconImageList");
  }
  std::vector<std::string>* Calls = nullptr;  // where the start-up steps are logged in order, when set
};

// A process with a path, parameters and a folder of files; calls are logged in order.
class FakeProcess : public IProcess {
 public:
  std::string Exe = "C:\\Program Files\\Kelto\\KeltoAgent.exe";
  std::vector<std::string> Params;  // Params[0] is the first parameter
  std::string Temp = "C:\\Users\\u\\AppData\\Local\\Temp\\";
  std::string Guid = "{0A1B2C3D-4E5F-6789-ABCD-EF0123456789}";
  std::map<std::string, bool> Files;  // path -> exists
  std::vector<std::string> Log;
  bool GuardHeld = true;

  std::string ExeName() const override { return Exe; }
  std::string ParamStr(int index) const override {
    return index >= 1 && static_cast<std::size_t>(index) <= Params.size() ? Params[index - 1] : std::string();
  }
  std::string TempPath() const override { return Temp; }
  std::string CreateGuidText() override {
    Log.push_back("CreateGuid");
    return Guid;
  }
  bool FileExists(const std::string& path) const override {
    const auto file = Files.find(path);
    return file != Files.end() && file->second;
  }
  bool DeleteFile(const std::string& path) override {
    Log.push_back("Delete " + path);
    return std::exchange(Files[path], false);
  }
  bool RenameFile(const std::string& from, const std::string& to) override {
    Log.push_back("Rename " + from + " -> " + to);
    Files[to] = true;
    Files[from] = false;
    return true;
  }
  void Sleep(unsigned milliseconds) override { Log.push_back("Sleep " + std::to_string(milliseconds)); }
  void ReleaseInstanceGuard() override {
    Log.push_back("ReleaseGuard");
    GuardHeld = false;
  }
};

// The transport is not used by start-up; any call is a fault the test sees.
class FakeTransport : public ITransport {
 public:
  int Calls = 0;
  void Post(const std::string&, TStream&, TStream&) override { ++Calls; }
  void Get(const std::string&, TStream&, std::int64_t) override { ++Calls; }
  void Abort() override { ++Calls; }
  bool RequestInFlight() const override { return false; }
  std::uint32_t LastRequestThread() const override { return 0; }
  void SetWorkHandler(TWorkHandler) override {}
  std::string LastFailure() const override { return {}; }
};

}  // namespace kelto::fakes

// Text from the service on its way to devcon under Wine: UTF-8 INF paths and hardware ids go through the
// installation's command line and the agent's process runner, and arrive as exactly the intended arguments;
// an INF with a non-ASCII name installs.

#include <windows.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "fakes/FakeShell.h"
#include "fakes/FakeRegistry.h"
#include "fakes/FakeWorkflowPorts.h"
#include "platform/win32/base/Win32Utf16.h"
#include "platform/win32/workflow/Win32FileHolder.h"
#include "platform/win32/workflow/Win32ProcessRunner.h"
#include "platform/win32/workflow/Win32Sha256.h"
#include "ports/FileSystem.h"
#include "ports/Streams.h"
#include "win/support/TestDevices.h"
#include "workflow/CommandLine.h"
#include "workflow/PackageInstallation.h"
#include "workflow/ProgressBars.h"

namespace kelto {
namespace {

using namespace kelto::fakes;
using namespace kelto::test;
using ::testing::ElementsAre;
using win32::FromWide;
using win32::Wide;

// A fresh folder below the temporary folder, named in UTF-8; ends in "\".
std::string NewFolder(const std::string& name) {
  wchar_t temp[MAX_PATH];
  GetTempPathW(MAX_PATH, temp);
  const std::string folder = FromWide(temp) + name + "\\";
  ForceDirectories(folder);
  return folder;
}

void WriteUtf8File(const std::string& path, const std::string& bytes) {
  TFileStream(path, TFileStream::Mode::Create).Write(bytes.data(), bytes.size());
}

std::string ReadUtf8File(const std::string& path) {
  TFileStream file(path, TFileStream::Mode::OpenRead);
  std::string bytes(static_cast<size_t>(file.Size()), '\0');
  file.Read(bytes.data(), bytes.size());
  return bytes;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (size_t start = 0, end; start < text.size(); start = end + 1) {
    end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    lines.push_back(text.substr(start, end - start));
  }
  return lines;
}

// The carried tools with the argument recorder as devcon, and as 7-Zip, which then unpacks nothing but ends well.
struct TRecorderTools : IToolResources {
  std::string Recorder = ReadUtf8File(WindowsPath(KELTO_ARGUMENT_RECORDER));
  std::string_view Tool(const std::string& name) override {
    return name == "DEVCON64" || name == "7Z_EXE" ? std::string_view(Recorder) : std::string_view("no library");
  }
  std::string Sha256(const std::string& name) override {
    const auto digest = win32::Sha256OfBytes(Tool(name));
    return std::string(digest->begin(), digest->end());
  }
};

TEST(ServiceText, ReachesDevconAsExactlyTheIntendedArguments) {
  const std::string root = NewFolder(
      "Kelto Gr\xC3\xB6\xC3\x9F"
      "e \xE8\xA1\xA8");  // "Größe 表"
  TAgentFolders folders{root, root + "Download\\", root + "Package\\", root + "Tools\\"};
  ForceDirectories(folders.DownloadFolder);
  ForceDirectories(folders.ToolsFolder);
  TRecorderTools resources;
  win32::TWin32FileHolder files;
  TCarriedTools tools(resources, files, "DEVCON64");
  tools.Write(folders.ToolsFolder);
  DeleteFileAt(folders.ToolsFolder + "arguments.txt");

  TPackage package;
  package.FileExt = ".zip";
  package.InfFiles = {"Treiber\\Ger\xC3\xA4t.inf"};
  // Quotes, spaces, a backslash before a quote and one at the end, and a character whose Shift-JIS form ends in
  // the byte of a backslash.
  package.MatchingDeviceId = "ROOT\\ID \"a b\"\\\"c \xE8\xA1\xA8\\";
  TAgentState state;
  FakeShell shell;
  FakeStatus status;
  FakeProgressView view;
  TProgressBars bars(view);
  win32::TWin32ProcessRunner runner;
  FakeRebooter rebooter;
  FakeDeviceDrivers drivers;
  FakeRestorePoint restorePoint;
  FakeService service;
  FakeRunLog log;
  FakeRegistry registry;
  TPackageInstallation(state, folders, bars, tools,
                       {shell, status, runner, rebooter, drivers, restorePoint, service, log, registry})
      .InstallPackages({package});

  EXPECT_THAT(Lines(ReadUtf8File(folders.ToolsFolder + "arguments.txt")),
              ElementsAre("update", folders.PackageFolder + "Treiber\\Ger\xC3\xA4t.inf", package.MatchingDeviceId));
}

std::string UmlautInf() {
  return "[Version]\r\nSignature=\"$Windows NT$\"\r\nClass=System\r\n"
         "ClassGuid={4d36e97d-e325-11ce-bfc1-08002be10318}\r\nProvider=%Kelto%\r\nDriverVer=05/06/2024,1.2.3.4\r\n"
         "\r\n[Manufacturer]\r\n%Kelto%=KeltoModels,NTamd64,NTx86\r\n"
         "\r\n[KeltoModels.NTamd64]\r\n%DeviceDesc%=KeltoInstall,ROOT\\KELTO_UMLAUT\r\n"
         "\r\n[KeltoModels.NTx86]\r\n%DeviceDesc%=KeltoInstall,ROOT\\KELTO_UMLAUT\r\n"
         "\r\n[KeltoInstall]\r\nAddReg=KeltoAddReg\r\n\r\n[KeltoInstall.Services]\r\nAddService=,2\r\n"
         "\r\n[KeltoAddReg]\r\nHKR,,KeltoMarker,,\"umlaut\"\r\n"
         "\r\n[Strings]\r\nKelto=\"Kelto Test\"\r\nDeviceDesc=\"Kelto Umlaut Device\"\r\n";
}

TEST(ServiceText, AnInfWithANonAsciiNameInstalls) {
  const TTestDevice device("KELTOUMLAUT", "ROOT\\KELTO_UMLAUT");
  ASSERT_FALSE(device.Id().empty());
  const std::string folder = NewFolder("Kelto Ger\xC3\xA4te");
  const std::string inf = folder + "Ger\xC3\xA4t.inf";
  WriteUtf8File(inf, UmlautInf());

  win32::TWin32ProcessRunner runner;
  const std::string devcon = WindowsPath(KELTO_DEVCON_PATH);
  const TRunResult result =
      runner.RunHidden(devcon, "update " + QuoteArgument(inf) + " " + QuoteArgument("ROOT\\KELTO_UMLAUT"), folder,
                       60000, devcon.substr(0, devcon.rfind('\\') + 1) + "devcon.result");
  EXPECT_EQ(result.Outcome, TRunOutcome::Ended);
  EXPECT_EQ(result.ExitCode, 0u);
  EXPECT_EQ(result.Report, "installed\t0\tDrivers installed for ROOT\\KELTO_UMLAUT.\n");
  EXPECT_EQ(DriverValue(device.Id(), "KeltoMarker"), "umlaut");
  EXPECT_EQ(DeviceDescription(device.Id()), "Kelto Umlaut Device");
}

}  // namespace
}  // namespace kelto

// Program entry and composition root: builds the adapters and the subsystems, hands them to TMainForm and runs the
// message loop. Nothing is decided here.
#include <windows.h>

#include "ports/Application.h"
#include "app/MainForm.h"
#include "app/StatusMessage.h"
#include "devices/DeviceDetails.h"
#include "devices/DeviceTree.h"
#include "diagnostics/TracingPorts.h"
#include "platform/win32/crashreport/Win32CrashHandler.h"
#include "platform/win32/devices/Win32DetailsListView.h"
#include "platform/win32/devices/Win32ShortDateSettings.h"
#include "platform/win32/diagnostics/Win32DiagnosticTrace.h"
#include "platform/win32/devices/Win32DeviceInstaller.h"
#include "platform/win32/devices/Win32DeviceTreeView.h"
#include "platform/win32/devices/Win32StatusBarView.h"
#include "platform/win32/profile/Win32PhysicalDrives.h"
#include "platform/win32/workflow/Win32ExecutableVersion.h"
#include "platform/win32/profile/Win32Firmware.h"
#include "platform/win32/app/Win32LogonTask.h"
#include "platform/win32/app/Win32MainWindow.h"
#include "platform/win32/workflow/Win32AgentWindow.h"
#include "platform/win32/workflow/Win32ProgressView.h"
#include "platform/win32/workflow/Win32ProcessRunner.h"
#include "platform/win32/workflow/Win32Rebooter.h"
#include "platform/win32/workflow/Win32RestorePoint.h"
#include "platform/win32/app/Win32Registry.h"
#include "platform/win32/workflow/Win32ToolResources.h"
#include "platform/win32/app/Win32Shell.h"
#include "platform/win32/base/Win32OSError.h"
#include "platform/win32/app/Win32Process.h"
#include "platform/win32/workflow/Win32FileHolder.h"
#include "platform/win32/workflow/Win32FolderFiles.h"
#include "platform/win32/workflow/Win32FolderSecurity.h"
#include "platform/win32/workflow/Win32SignatureVerifier.h"
#include "platform/win32/profile/Win32SystemInfo.h"
#include "platform/win32/app/Win32TrayIconOwner.h"
#include "profile/HostFacts.h"
#include "protocol/RequestTransport.h"
#include "workflow/CarriedTools.h"
#include "workflow/DeviceDriverReader.h"
#include "workflow/DriverWorkflow.h"
#include "workflow/UpdateCommand.h"
#include "workflow/UpdateSignature.h"
#include "workflow/WorkingFolders.h"

namespace {

using namespace kelto;
using win32::TMainControl;

int RunMessageLoop() {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

// Everything the agent is made of, for the life of its main window.
int RunMainWindow(HINSTANCE instance, TApplication& application, TDiagnosticTrace& trace) {
  win32::TWin32MainWindow window(instance, application);
  win32::TWin32Registry registry;
  win32::TWin32Shell win32Shell;
  win32::TWin32Process process;
  win32::TWin32LogonTask logonTask;
  TTransport requestTransport;
  win32::TWin32DeviceInstaller installer;
  TTracingTray tray(window.Tray(), trace);
  TTracingShell shell(win32Shell, trace);
  TTracingTransport transport(requestTransport, trace);
  TTrayStatus status(tray);
  TAgentState state;
  TAgentFolders folders;

  // Device tree, hardware report and details view.
  win32::TWin32SystemInfo systemInfo;
  win32::TWin32Firmware firmware;
  win32::TWin32PhysicalDrives drives;
  TDeviceInventory inventory;
  TDeviceTreeModel treeModel;
  TStatusBarModel statusModel;
  TDetailsListModel listModel(&TDeviceDetails::AdvancedInfoListViewCompare);
  win32::TWin32DeviceTreeView treeView(window.Control(TMainControl::DevicesTreeView), treeModel);
  win32::TWin32StatusBarView statusView(window.Control(TMainControl::StatusBar), statusModel);
  win32::TWin32DetailsListView listView(window.Control(TMainControl::AdvancedInfoListView), listModel);
  TDeviceDetails details(inventory, installer, registry, TDeviceDetailsControls{treeModel, listModel, statusModel},
                         win32::ReadUserShortDateSettings());
  HWND showHidden = window.Control(TMainControl::ShowHiddenComboBox);
  TDeviceTree tree(
      state, inventory,
      TDeviceTreePorts{installer, registry, THardwareReportProfile{systemInfo, firmware, drives},
                       &win32::SystemErrorMessage},
      TDeviceTreeControls{treeModel, statusModel,
                          [showHidden] { return SendMessageA(showHidden, BM_GETCHECK, 0, 0) == BST_CHECKED; },
                          [&details] { details.DevicesTreeViewChange(); }});
  TTracingDeviceInventory tracedTree(tree, trace);

  // The update command and the driver workflow behind it.
  win32::TWin32ProgressView progress(window);
  win32::TWin32AgentWindow agentWindow(window);
  win32::TWin32ToolResources tools(instance);
  win32::TWin32ProcessRunner win32Runner;
  TTracingProcessRunner runner(win32Runner, trace);
  win32::TWin32Rebooter rebooter;
  win32::TWin32TrayIconOwner trayIcon(window.Tray());
  win32::TWin32ExecutableVersion version;
  win32::TWin32SignatureVerifier win32UpdateKey(BuiltInUpdatePublicKey());
  TTracingSignatureVerifier updateKey(win32UpdateKey, "update", trace);
  win32::TWin32SignatureVerifier win32PackageKey(BuiltInPackagePublicKey());
  TTracingSignatureVerifier packageKey(win32PackageKey, "package", trace);
  win32::TWin32FileHolder files;
  win32::TWin32FolderFiles folderFiles;
  win32::TWin32FolderSecurity folderSecurity;
  TDeviceDriverReader deviceDrivers(installer, registry);
  win32::TWin32RestorePoint restorePoint;
  TTraceRunLog runLog(trace);
  TDriverWorkflow workflow(
      state, folders,
      TDriverWorkflowPorts{transport, shell, status, agentWindow, progress, tools, runner, rebooter, packageKey, files,
                           folderSecurity, deviceDrivers, restorePoint, runLog, registry},
      DevconResourceName(sizeof(void*) == 8, IsWow64(systemInfo)));
  TUpdateCommand update(state, TUpdateCommandPorts{transport, shell, status, tray, trayIcon, process, window, version,
                                                   updateKey, files, folderFiles, registry});
  update.SetCheckDrivers([&workflow] { workflow.CheckDrivers(); });
  TTracingUpdateCommand tracedUpdate(update, state, trace);

  TMainForm form(state, folders,
                 TMainFormPorts{registry, shell, tray, window, process, transport, application, logonTask},
                 TMainFormParts{tracedTree, details, tracedUpdate, workflow});
  window.SetEvents(&form);

  update.RemoveUpdateLeftovers();
  form.DoCreate();
  if (application.ShowMainForm) ShowWindow(window.Handle(), SW_SHOWNORMAL);
  const int exitCode = RunMessageLoop();
  window.SetEvents(nullptr);
  return exitCode;
}

int RunAgent(HINSTANCE instance) {
  InitializeHandler();
  TApplication application;
  application.Title = kApplicationTitle;
  SetApplicationTitle(application.Title);
  // With KELTO_TRACE set, what the user sees and what goes over the wire is also written to that file.
  TDiagnosticTrace trace(win32::TracePathFromEnvironment(), &win32::ProcessCpuMilliseconds);
  application.OnException = [&trace](std::exception_ptr error) {
    trace.Write("crash", TApplication::ExceptionMessage(error));
    ExceptionHandler(error);
  };

  int exitCode = 0;
  if (!win32::AlreadyRunning()) {
    ShowEarlierCrash();
    try {
      exitCode = RunMainWindow(instance, application, trace);
    } catch (...) {
      application.HandleException(std::current_exception());
      exitCode = 1;
    }
  }
  win32::ReleaseInstanceGuard();
  UnInitializeHandler();
  return exitCode;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) {
  // The uninstaller's call: this user's working folders go, never through a link, and nothing else runs.
  const win32::TWin32Process process;
  if (IsRemoveWorkingFoldersSwitch(process.ParamStr(1))) {
    win32::TWin32FolderSecurity security;
    return RemoveWorkingFolders(security, process.TempPath()) ? 0 : 1;
  }
  return RunAgent(instance);
}

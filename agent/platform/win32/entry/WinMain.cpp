// Program entry and composition root: builds the ports, the main window and TMainForm, binds the other
// subsystems' operations into TMainForm's seams, and runs the message loop.
#include <windows.h>

#include "app/Application.h"
#include "app/MainForm.h"
#include "platform/win32/Win32DeviceInstaller.h"
#include "platform/win32/Win32MainWindow.h"
#include "platform/win32/Win32Registry.h"
#include "platform/win32/Win32Shell.h"
#include "platform/win32/Win32ShellLastError.h"
#include "platform/win32/Win32ShellProcess.h"
#include "protocol/RequestTransport.h"

namespace {

using namespace kelto;

// The application's handler of unhandled exceptions until the crash report dialog takes its place.
void InstallExceptionHandler(TApplication& application, const win32::TWin32MainWindow* window) {
  application.OnException = [&application, window](std::exception_ptr error) {
    MessageBoxA(window ? window->Handle() : nullptr, TApplication::ExceptionMessage(error).c_str(),
                application.Title.c_str(), MB_OK | MB_ICONERROR);
  };
}

int RunMessageLoop() {
  MSG message;
  while (GetMessageA(&message, nullptr, 0, 0) > 0) {
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  return static_cast<int>(message.wParam);
}

int RunAgent(HINSTANCE instance) {
  TApplication application;
  InstallExceptionHandler(application, nullptr);
  if (win32::AlreadyRunning()) return 0;

  application.Title = kApplicationTitle;
  int exitCode = 0;
  try {
    win32::TWin32MainWindow window(instance, application);
    InstallExceptionHandler(application, &window);
    win32::TWin32Registry registry;
    win32::TWin32Shell shell;
    shell.SetOwner(window.Handle());
    win32::TWin32Process process;
    TTransport transport;
    win32::TWin32DeviceInstaller installer;

    TMainForm form(TMainFormPorts{registry, shell, window.Tray(), window, process, transport, application});
    TMainFormHooks& hooks = form.Hooks();
    hooks.LoadSetupApi = [&installer] {
      if (!installer.LoadSetupApi()) win32::RaiseLastOSError(installer.GetLastError());
    };
    hooks.InitIconImageList = [&window, instance] { window.Tray().LoadAnimationFrames(instance); };
    window.SetEvents(&form);

    form.DoCreate();
    if (application.ShowMainForm) ShowWindow(window.Handle(), SW_SHOWNORMAL);
    exitCode = RunMessageLoop();
    window.SetEvents(nullptr);
  } catch (...) {
    application.HandleException(std::current_exception());
    exitCode = 1;
  }
  win32::ReleaseInstanceGuard();
  return exitCode;
}

}  // namespace

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int) { return RunAgent(instance); }

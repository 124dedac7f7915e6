#include "platform/win32/app/Win32DesktopShell.h"

#include <windows.h>

#include <exdisp.h>
#include <shldisp.h>
#include <shlobj.h>
#include <shlguid.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include "platform/win32/app/Win32Com.h"

namespace kelto::win32 {

namespace {

using Microsoft::WRL::ComPtr;

// The desktop window's folder view leads to the automation object of the shell process that owns it.
ComPtr<IShellDispatch2> DesktopShellDispatch() {
  ComPtr<IShellWindows> windows;
  if (FAILED(CoCreateInstance(CLSID_ShellWindows, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&windows)))) return {};
  TVariant desktop(static_cast<int>(CSIDL_DESKTOP)), empty;
  LONG window = 0;
  ComPtr<IDispatch> dispatch;
  if (windows->FindWindowSW(desktop.get(), empty.get(), SWC_DESKTOP, &window, SWFO_NEEDDISPATCH, &dispatch) != S_OK ||
      !dispatch)
    return {};
  ComPtr<IServiceProvider> provider;
  ComPtr<IShellBrowser> browser;
  ComPtr<IShellView> view;
  ComPtr<IDispatch> background;
  ComPtr<IShellFolderViewDual> folderView;
  ComPtr<IDispatch> application;
  ComPtr<IShellDispatch2> shell;
  if (FAILED(dispatch.As(&provider)) || FAILED(provider->QueryService(SID_STopLevelBrowser, IID_PPV_ARGS(&browser))) ||
      FAILED(browser->QueryActiveShellView(&view)) ||
      FAILED(view->GetItemObject(SVGIO_BACKGROUND, IID_PPV_ARGS(&background))) || FAILED(background.As(&folderView)) ||
      FAILED(folderView->get_Application(&application)) || !application || FAILED(application.As(&shell)))
    return {};
  return shell;
}

}  // namespace

bool OpenThroughDesktopShell(const std::wstring& target) {
  const TComApartment apartment;
  if (!apartment.Usable()) return false;
  const ComPtr<IShellDispatch2> shell = DesktopShellDispatch();
  if (!shell) return false;
  const TBstr file(target);
  const TVariant none, verb{std::wstring(L"open")}, show{static_cast<int>(SW_SHOWNORMAL)};
  return SUCCEEDED(shell->ShellExecute(file.get(), none.value(), none.value(), verb.value(), show.value()));
}

}  // namespace kelto::win32

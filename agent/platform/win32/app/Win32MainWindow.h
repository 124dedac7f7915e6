#pragma once

#include <windows.h>

#include <array>
#include <memory>

#include "ports/Application.h"
#include "ports/MainWindow.h"
#include "platform/win32/Win32Handle.h"
#include "platform/win32/app/Win32TrayView.h"

namespace kelto::win32 {

// The main window's controls, as the layout names them.
enum class TMainControl {
  CoolBar1,
  SettingPanel,
  KeltoImage,
  CheckDriversImage,
  ShowHiddenComboBox,
  ProgressBar,
  TotalProgressBar,
  DevicesTreeView,
  Splitter1,
  AdvancedInfoListView,
  StatusBar,
  Count
};

// The main window: created hidden with every control of the layout (hidden ones stay hidden until their owners
// show them) and the tray icon. Its window procedure forwards to IMainWindowEvents and hands every exception to
// the application's handler.
class TWin32MainWindow : public IMainWindow {
 public:
  static constexpr UINT kTrayCallback = WM_APP + 1;

  TWin32MainWindow(HINSTANCE instance, TApplication& application);
  ~TWin32MainWindow() override;
  TWin32MainWindow(const TWin32MainWindow&) = delete;
  TWin32MainWindow& operator=(const TWin32MainWindow&) = delete;

  void SetEvents(IMainWindowEvents* events) { events_ = events; }
  HWND Handle() const { return handle_; }
  HWND Control(TMainControl control) const { return controls_[static_cast<std::size_t>(control)]; }
  TWin32TrayView& Tray() { return *tray_; }

  void SetCaption(const std::string& caption) override;
  void SetDetailsDoubleBuffered() override;
  void Close() override;
  void PostClose() override;
  void PostCheck() override;
  void LoadTrayAnimation() override;

 private:
  static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  static LRESULT CALLBACK PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data);
  LRESULT Handle(UINT message, WPARAM wParam, LPARAM lParam);
  void CreateControls();
  void Layout();
  void ShowTrayMenu();
  void OnCommand(HWND control, UINT code);
  template <typename F>
  void Guarded(F&& handler);

  HINSTANCE instance_;
  TApplication& application_;
  IMainWindowEvents* events_ = nullptr;
  HWND handle_ = nullptr;
  TUniqueFont font_;
  TUniqueIcon trayIcon_;
  // A static control shows its bitmap without owning it.
  TUniqueBitmap logo_, updateButton_;
  UINT taskbarCreated_ = 0;
  int treeWidth_ = 353;
  std::array<HWND, static_cast<std::size_t>(TMainControl::Count)> controls_{};
  std::unique_ptr<TWin32TrayView> tray_;
};

}  // namespace kelto::win32

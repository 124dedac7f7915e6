#include "platform/win32/app/Win32MainWindow.h"

#include <commctrl.h>

#include <algorithm>
#include <exception>
#include <stdexcept>
#include <utility>

namespace kelto::win32 {

namespace {

constexpr char kWindowClass[] = "KeltoAgentMainWindow";
constexpr char kSplitterClass[] = "KeltoAgentSplitter";
constexpr UINT kSplitterMoved = WM_APP + 2;
constexpr int kWidth = 939;
constexpr int kHeight = 746;
constexpr int kCoolBarHeight = 36;
constexpr int kSplitterWidth = 3;
constexpr int kStatusPanelWidth = 150;
constexpr int kImageButtonWidth = 172;

constexpr UINT CommandOf(TTrayCommand command) {
  return 100 + static_cast<UINT>(command);
}

// A bar between the tree and the list; dragging it tells the parent the new left edge.
LRESULT CALLBACK SplitterProc(HWND splitter, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_LBUTTONDOWN:
      SetCapture(splitter);
      return 0;
    case WM_LBUTTONUP:
      ReleaseCapture();
      return 0;
    case WM_MOUSEMOVE:
      if (GetCapture() == splitter) {
        POINT point{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
        MapWindowPoints(splitter, GetParent(splitter), &point, 1);
        SendMessageA(GetParent(splitter), kSplitterMoved, static_cast<WPARAM>(point.x), 0);
      }
      return 0;
    default:
      return DefWindowProcA(splitter, message, wParam, lParam);
  }
}

void RegisterClasses(HINSTANCE instance, HICON icon) {
  WNDCLASSEXA window{};
  window.cbSize = sizeof window;
  window.lpfnWndProc = &DefWindowProcA;
  window.hInstance = instance;
  window.hIcon = icon;
  window.hCursor = LoadCursor(nullptr, IDC_ARROW);
  window.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window.lpszClassName = kWindowClass;
  RegisterClassExA(&window);

  WNDCLASSEXA splitter{};
  splitter.cbSize = sizeof splitter;
  splitter.lpfnWndProc = &SplitterProc;
  splitter.hInstance = instance;
  splitter.hCursor = LoadCursor(nullptr, IDC_SIZEWE);
  splitter.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  splitter.lpszClassName = kSplitterClass;
  RegisterClassExA(&splitter);
}

// The agent runs elevated, and UIPI drops messages from the unelevated Explorer unless the window lets them
// through: without this an Explorer restart would leave the agent with no icon. ChangeWindowMessageFilterEx is
// Windows 7's; Vista only has the process-wide call.
void AllowFromUnelevatedShell(HWND window, UINT message) {
  const HMODULE user32 = GetModuleHandleW(L"user32.dll");
  using TFilterEx = BOOL(WINAPI*)(HWND, UINT, DWORD, PCHANGEFILTERSTRUCT);
  using TFilter = BOOL(WINAPI*)(UINT, DWORD);
  if (const auto filterEx =
          reinterpret_cast<TFilterEx>(reinterpret_cast<void*>(GetProcAddress(user32, "ChangeWindowMessageFilterEx")))) {
    filterEx(window, message, MSGFLT_ALLOW, nullptr);
  } else if (const auto filter = reinterpret_cast<TFilter>(
                 reinterpret_cast<void*>(GetProcAddress(user32, "ChangeWindowMessageFilter")))) {
    filter(message, MSGFLT_ADD);
  }
}

}  // namespace

TWin32MainWindow::TWin32MainWindow(HINSTANCE instance, TApplication& application)
    : instance_(instance), application_(application) {
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_COOL_CLASSES | ICC_BAR_CLASSES | ICC_PROGRESS_CLASS |
                                                   ICC_TREEVIEW_CLASSES | ICC_LISTVIEW_CLASSES | ICC_STANDARD_CLASSES};
  InitCommonControlsEx(&classes);
  HICON mainIcon = LoadIconA(instance, "MAINICON");
  trayIcon_.reset(static_cast<HICON>(LoadImageA(instance, "TRAYICON", IMAGE_ICON, 16, 16, 0)));
  RegisterClasses(instance, mainIcon);
  taskbarCreated_ = RegisterWindowMessageA("TaskbarCreated");

  const int left = (GetSystemMetrics(SM_CXSCREEN) - kWidth) / 2;
  const int top = (GetSystemMetrics(SM_CYSCREEN) - kHeight) / 2;
  handle_ = CreateWindowExA(0, kWindowClass, "Kelto Driver", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, left, top, kWidth,
                            kHeight, nullptr, nullptr, instance, nullptr);
  if (!handle_) throw std::runtime_error("The main window cannot be created");
  SetWindowLongPtrA(handle_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrA(handle_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&WindowProc));
  if (taskbarCreated_ != 0) AllowFromUnelevatedShell(handle_, taskbarCreated_);

  font_.reset(CreateFontA(-11, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_DONTCARE, "Tahoma"));
  CreateControls();
  Layout();

  tray_ = std::make_unique<TWin32TrayView>(handle_, kTrayCallback, trayIcon_.get(),
                                           "Double click the icon to update drivers");
  tray_->Add();
}

TWin32MainWindow::~TWin32MainWindow() {
  tray_.reset();
  if (IsWindow(handle_)) DestroyWindow(handle_);
}

void TWin32MainWindow::CreateControls() {
  auto create = [this](TMainControl id, DWORD exStyle, const char* className, const char* text, DWORD style,
                       HWND parent) {
    HWND control =
        CreateWindowExA(exStyle, className, text, WS_CHILD | style, 0, 0, 0, 0, parent,
                        reinterpret_cast<HMENU>(static_cast<INT_PTR>(1000 + static_cast<int>(id))), instance_, nullptr);
    SendMessageA(control, WM_SETFONT, reinterpret_cast<WPARAM>(font_.get()), FALSE);
    controls_[static_cast<std::size_t>(id)] = control;
    return control;
  };

  HWND coolBar = create(TMainControl::CoolBar1, 0, REBARCLASSNAMEA, "",
                        WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | RBS_AUTOSIZE | RBS_VARHEIGHT | CCS_NODIVIDER |
                            CCS_NOPARENTALIGN | CCS_NORESIZE,
                        handle_);
  HWND panel =
      create(TMainControl::SettingPanel, WS_EX_CONTROLPARENT, WC_STATICA, "", WS_VISIBLE | WS_CLIPCHILDREN, handle_);
  SetWindowSubclass(panel, &PanelProc, 1, reinterpret_cast<DWORD_PTR>(this));
  HWND logo = create(TMainControl::KeltoImage, 0, WC_STATICA, "", WS_VISIBLE | SS_NOTIFY | SS_BITMAP, panel);
  logo_.reset(static_cast<HBITMAP>(LoadImageA(instance_, "LOGO", IMAGE_BITMAP, 0, 0, 0)));
  SendMessageA(logo, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(logo_.get()));
  HWND update = create(TMainControl::CheckDriversImage, 0, WC_STATICA, "", WS_VISIBLE | SS_NOTIFY | SS_BITMAP, panel);
  updateButton_.reset(static_cast<HBITMAP>(LoadImageA(instance_, "UPDATEBUTTON", IMAGE_BITMAP, 0, 0, 0)));
  SendMessageA(update, STM_SETIMAGE, IMAGE_BITMAP, reinterpret_cast<LPARAM>(updateButton_.get()));
  create(TMainControl::ShowHiddenComboBox, 0, WC_BUTTONA, "Show Hidden Devices", BS_AUTOCHECKBOX | WS_TABSTOP, panel);
  for (TMainControl bar : {TMainControl::ProgressBar, TMainControl::TotalProgressBar}) {
    HWND progress = create(bar, 0, PROGRESS_CLASSA, "", PBS_SMOOTH, panel);
    SendMessageA(progress, PBM_SETSTEP, 1, 0);
  }

  REBARBANDINFOA band{};
  band.cbSize = sizeof band;
  band.fMask = RBBIM_CHILD | RBBIM_CHILDSIZE | RBBIM_STYLE | RBBIM_SIZE;
  band.fStyle = RBBS_NOGRIPPER | RBBS_CHILDEDGE;
  band.hwndChild = panel;
  band.cyMinChild = kCoolBarHeight;
  band.cx = kWidth;
  SendMessageA(coolBar, RB_INSERTBANDA, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(&band));

  HWND tree = create(TMainControl::DevicesTreeView, WS_EX_CLIENTEDGE, WC_TREEVIEWA, "",
                     WS_VISIBLE | WS_TABSTOP | TVS_HASBUTTONS | TVS_LINESATROOT | TVS_SHOWSELALWAYS | TVS_FULLROWSELECT,
                     handle_);
  SendMessageA(tree, TVM_SETINDENT, 19, 0);
  create(TMainControl::Splitter1, 0, kSplitterClass, "", WS_VISIBLE, handle_);
  HWND list = create(TMainControl::AdvancedInfoListView, WS_EX_CLIENTEDGE, WC_LISTVIEWA, "",
                     WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_SHOWSELALWAYS | LVS_SORTASCENDING, handle_);
  SendMessageA(list, LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_FULLROWSELECT, LVS_EX_FULLROWSELECT);
  LVCOLUMNA column{};
  column.mask = LVCF_TEXT | LVCF_WIDTH;
  column.cx = 150;
  column.pszText = const_cast<char*>("Name");
  SendMessageA(list, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));
  column.pszText = const_cast<char*>("Data");
  SendMessageA(list, LVM_INSERTCOLUMNA, 1, reinterpret_cast<LPARAM>(&column));
  SendMessageA(list, LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE_USEHEADER);

  HWND status = create(TMainControl::StatusBar, 0, STATUSCLASSNAMEA, "", WS_VISIBLE | SBARS_SIZEGRIP, handle_);
  const int edges[] = {kStatusPanelWidth, 2 * kStatusPanelWidth, 3 * kStatusPanelWidth};
  SendMessageA(status, SB_SETPARTS, 3, reinterpret_cast<LPARAM>(edges));

  HWND tips = CreateWindowExA(WS_EX_TOPMOST, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0, 0, 0, handle_,
                              nullptr, instance_, nullptr);
  for (auto [control, text] :
       {std::pair{logo, "Go to Kelto site"}, std::pair{update, "Update your drivers from Kelto site"}}) {
    TOOLINFOA tool{};
    tool.cbSize = sizeof tool;
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = panel;
    tool.uId = reinterpret_cast<UINT_PTR>(control);
    tool.lpszText = const_cast<char*>(text);
    SendMessageA(tips, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

void TWin32MainWindow::Layout() {
  RECT client{};
  GetClientRect(handle_, &client);
  const int width = client.right;
  HWND status = Control(TMainControl::StatusBar);
  SendMessageA(status, WM_SIZE, 0, 0);
  RECT statusRect{};
  GetWindowRect(status, &statusRect);
  const int statusHeight = statusRect.bottom - statusRect.top;

  MoveWindow(Control(TMainControl::CoolBar1), 0, 0, width, kCoolBarHeight, TRUE);
  RECT panel{};
  GetClientRect(Control(TMainControl::SettingPanel), &panel);
  const int panelWidth = panel.right > 0 ? panel.right : width;
  const int right = panelWidth - kImageButtonWidth - 4;
  MoveWindow(Control(TMainControl::KeltoImage), 0, 2, 96, 32, TRUE);
  MoveWindow(Control(TMainControl::CheckDriversImage), right, 5, kImageButtonWidth, 26, TRUE);
  MoveWindow(Control(TMainControl::ProgressBar), right, 4, kImageButtonWidth, 13, TRUE);
  MoveWindow(Control(TMainControl::TotalProgressBar), right, 19, kImageButtonWidth, 13, TRUE);
  MoveWindow(Control(TMainControl::ShowHiddenComboBox), 110, 9, 150, 17, TRUE);

  const int top = kCoolBarHeight;
  const int height = std::max(0, static_cast<int>(client.bottom) - top - statusHeight);
  treeWidth_ = std::clamp(treeWidth_, 0, std::max(0, width - kSplitterWidth));
  MoveWindow(Control(TMainControl::DevicesTreeView), 0, top, treeWidth_, height, TRUE);
  MoveWindow(Control(TMainControl::Splitter1), treeWidth_, top, kSplitterWidth, height, TRUE);
  const int listLeft = treeWidth_ + kSplitterWidth;
  MoveWindow(Control(TMainControl::AdvancedInfoListView), listLeft, top, std::max(0, width - listLeft), height, TRUE);
  SendMessageA(Control(TMainControl::AdvancedInfoListView), LVM_SETCOLUMNWIDTH, 1, LVSCW_AUTOSIZE_USEHEADER);
}

void TWin32MainWindow::SetCaption(const std::string& caption) {
  SetWindowTextA(handle_, caption.c_str());
}

void TWin32MainWindow::SetDetailsDoubleBuffered() {
  SendMessageA(Control(TMainControl::AdvancedInfoListView), LVM_SETEXTENDEDLISTVIEWSTYLE, LVS_EX_DOUBLEBUFFER,
               LVS_EX_DOUBLEBUFFER);
}

void TWin32MainWindow::Close() {
  SendMessageA(handle_, WM_CLOSE, 0, 0);
}

void TWin32MainWindow::PostClose() {
  PostMessageA(handle_, WM_CLOSE, 0, 0);
}

void TWin32MainWindow::PostCheck() {
  PostMessageA(handle_, kWmCheck, 0, 0);
}

void TWin32MainWindow::LoadTrayAnimation() {
  tray_->LoadAnimationFrames(instance_);
}

template <typename F>
void TWin32MainWindow::Guarded(F&& handler) {
  try {
    handler();
  } catch (...) {
    application_.HandleException(std::current_exception());
  }
}

void TWin32MainWindow::ShowTrayMenu() {
  TUniqueMenu owner(CreatePopupMenu());
  const HMENU menu = owner.get();
  for (const TTrayMenuItem& item : events_->TrayMenu()) {
    if (item.Command == TTrayCommand::None) {
      AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    AppendMenuA(menu, MF_STRING | (item.Checked ? MF_CHECKED : MF_UNCHECKED) | (item.Enabled ? MF_ENABLED : MF_GRAYED),
                CommandOf(item.Command), item.Caption.c_str());
    if (item.Default) SetMenuDefaultItem(menu, CommandOf(item.Command), FALSE);
  }
  POINT cursor{};
  GetCursorPos(&cursor);
  // The window must be in the foreground for the menu to close when the user clicks elsewhere.
  SetForegroundWindow(handle_);
  const UINT chosen = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_RIGHTBUTTON | TPM_NONOTIFY, cursor.x, cursor.y, 0, handle_, nullptr));
  PostMessageA(handle_, WM_NULL, 0, 0);
  owner.reset();
  for (const TTrayCommand command : {TTrayCommand::About, TTrayCommand::UpdateDrivers, TTrayCommand::UndoDriverUpdate,
                                     TTrayCommand::StartWithWindows, TTrayCommand::Testsite, TTrayCommand::Exit})
    if (chosen == CommandOf(command)) events_->TrayMenuClick(command);
}

void TWin32MainWindow::OnCommand(HWND control, UINT code) {
  if (code != STN_CLICKED) return;  // STN_CLICKED and BN_CLICKED share the value 0
  if (control == Control(TMainControl::KeltoImage)) events_->KeltoImageClick();
  if (control == Control(TMainControl::CheckDriversImage)) events_->CheckDriversImageClick();
  if (control == Control(TMainControl::ShowHiddenComboBox)) events_->ShowHiddenComboBoxClick();
}

LRESULT CALLBACK TWin32MainWindow::PanelProc(HWND panel, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                             DWORD_PTR data) {
  auto* self = reinterpret_cast<TWin32MainWindow*>(data);
  if (message == WM_COMMAND && self->events_) {
    self->Guarded([&] { self->OnCommand(reinterpret_cast<HWND>(lParam), HIWORD(wParam)); });
    return 0;
  }
  if (message == WM_SETCURSOR) {
    const HWND target = reinterpret_cast<HWND>(wParam);
    if (target == self->Control(TMainControl::KeltoImage) || target == self->Control(TMainControl::CheckDriversImage)) {
      SetCursor(LoadCursor(nullptr, IDC_HAND));
      return TRUE;
    }
  }
  return DefSubclassProc(panel, message, wParam, lParam);
}

LRESULT CALLBACK TWin32MainWindow::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  auto* self = reinterpret_cast<TWin32MainWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA));
  if (!self) return DefWindowProcA(window, message, wParam, lParam);
  return self->Handle(message, wParam, lParam);
}

LRESULT TWin32MainWindow::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == taskbarCreated_ && taskbarCreated_ != 0) {
    tray_->Add();
    return 0;
  }
  switch (message) {
    case WM_SIZE:
      Layout();
      return 0;
    case kSplitterMoved:
      treeWidth_ = static_cast<int>(wParam);
      Layout();
      return 0;
    case WM_TIMER:
      if (tray_ && tray_->OnTimer(wParam)) return 0;
      break;
    case WM_CLOSE:
      // The window goes even when releasing the start-up resources fails: the user asked the agent to end.
      if (events_) Guarded([&] { events_->FormClose(); });
      DestroyWindow(handle_);
      return 0;
    case WM_DESTROY:
      if (tray_) tray_->Remove();
      PostQuitMessage(0);
      return 0;
    case kWmCheck: {
      LRESULT result = 0;
      if (events_) Guarded([&] { result = events_->WmCheck(); });
      return result;
    }
    case kTrayCallback:
      if (!events_) return 0;
      if (lParam == WM_LBUTTONDBLCLK) Guarded([&] { events_->TrayIconDblClick(); });
      if (lParam == WM_RBUTTONUP) Guarded([&] { ShowTrayMenu(); });
      return 0;
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (events_ && header->hwndFrom == Control(TMainControl::DevicesTreeView) && header->code == TVN_SELCHANGEDA)
        Guarded([&] { events_->DevicesTreeViewChange(); });
      break;
    }
    default:
      break;
  }
  return DefWindowProcA(handle_, message, wParam, lParam);
}

}  // namespace kelto::win32

// Acts on the running agent's windows as a user would, from a second process in the same Wine session.
//   KeltoWindowDriver answer <caption> <yes|no> <seconds>
//       Answers every message box with that caption until the agent's window is gone or the time is up;
//       prints "answered <caption>|<text>|<answer>" per box.
//   KeltoWindowDriver tray-exit <seconds>
//       Opens the tray icon's menu (right click) and chooses Exit by keyboard.
//   KeltoWindowDriver read <window title> <seconds>
//       Waits for a top-level window with that title and prints "text <class>|<text>" per child control
//       (line breaks as \n).
//   KeltoWindowDriver windows
//       Lists the visible top-level windows as "window <class>|<title>".
// Exit code 0 when it acted (answer: when the agent ended), 1 when the time ran out, 2 on bad arguments.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/win32/app/Win32MainWindow.h"

namespace {

// The agent's hidden main window, by the class it registers.
HWND AgentWindow() {
  return FindWindowA("KeltoAgentMainWindow", nullptr);
}

std::string WindowText(HWND window) {
  char text[2048] = {};
  GetWindowTextA(window, text, sizeof text);
  return text;
}

// The message text of a message box: its static controls' texts, joined.
std::string MessageText(HWND box) {
  std::string text;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    char cls[64] = {};
    GetClassNameA(child, cls, sizeof cls);
    const std::string line = WindowText(child);
    if (lstrcmpiA(cls, "Static") == 0 && !line.empty()) text += (text.empty() ? "" : " ") + line;
  }
  return text;
}

struct TBoxSearch {
  const char* Caption;
  std::vector<HWND> Found;
};

BOOL CALLBACK CollectBoxes(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<TBoxSearch*>(data);
  char cls[64] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (lstrcmpA(cls, "#32770") == 0 && IsWindowVisible(window) && WindowText(window) == search->Caption)
    search->Found.push_back(window);
  return TRUE;
}

int Answer(const char* caption, const std::string& answer, DWORD seconds) {
  const WPARAM button = lstrcmpiA(answer.c_str(), "yes") == 0 ? IDYES : IDNO;
  const DWORD end = GetTickCount() + seconds * 1000;
  bool agentSeen = false;
  std::vector<HWND> answered;
  while (GetTickCount() < end) {
    const bool agentThere = AgentWindow() != nullptr;
    if (agentSeen && !agentThere) return 0;
    agentSeen = agentSeen || agentThere;
    TBoxSearch search{caption, {}};
    EnumWindows(CollectBoxes, reinterpret_cast<LPARAM>(&search));
    for (HWND box : search.Found) {
      bool done = false;
      for (HWND old : answered) done = done || old == box;
      if (done && IsWindow(box)) continue;
      std::printf("answered %s|%s|%s\n", caption, MessageText(box).c_str(), button == IDYES ? "Yes" : "No");
      std::fflush(stdout);
      PostMessageA(box, WM_COMMAND, button, 0);
      answered.push_back(box);
    }
    Sleep(100);
  }
  return 1;
}

HWND OpenMenu() {
  for (HWND child = FindWindowA("#32768", nullptr); child; child = FindWindowExA(nullptr, child, "#32768", nullptr))
    if (IsWindowVisible(child)) return child;
  return nullptr;
}

void PostKey(HWND window, WPARAM key) {
  PostMessageA(window, WM_KEYDOWN, key, 1);
  PostMessageA(window, WM_KEYUP, key, 0xC0000001);
}

// Exit is the menu's last item: Up from no selection reaches it, Enter chooses it. The menu is tracked on the agent's
// thread, which reads its keyboard messages from that thread's queue.
int TrayExit(DWORD seconds) {
  const DWORD end = GetTickCount() + seconds * 1000;
  HWND agent = nullptr;
  while (!(agent = AgentWindow()) && GetTickCount() < end) Sleep(100);
  if (!agent) return 1;
  PostMessageA(agent, kelto::win32::TWin32MainWindow::kTrayCallback, 0, WM_RBUTTONUP);
  HWND menu = nullptr;
  while (!(menu = OpenMenu()) && GetTickCount() < end) Sleep(50);
  if (!menu) return 1;
  // Where the menu can be read from here (Windows; not Wine), make sure the last item is Exit.
  HMENU items = reinterpret_cast<HMENU>(SendMessageA(menu, MN_GETHMENU, 0, 0));
  const int count = items ? GetMenuItemCount(items) : -1;
  if (count > 0) {
    char text[256] = {};
    GetMenuStringA(items, count - 1, text, sizeof text, MF_BYPOSITION);
    if (lstrcmpA(text, "Exit") != 0) return 1;
  }
  PostKey(agent, VK_UP);
  PostKey(agent, VK_RETURN);
  std::printf("chose Exit\n");
  std::fflush(stdout);
  return 0;
}

BOOL CALLBACK PrintChild(HWND child, LPARAM) {
  char cls[64] = {};
  GetClassNameA(child, cls, sizeof cls);
  // WM_GETTEXT itself: GetWindowText does not ask controls of another process for their text.
  DWORD_PTR length = 0;
  SendMessageTimeoutA(child, WM_GETTEXTLENGTH, 0, 0, SMTO_ABORTIFHUNG, 5000, &length);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  DWORD_PTR copied = 0;
  SendMessageTimeoutA(child, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()), SMTO_ABORTIFHUNG, 5000,
                      &copied);
  text.resize(static_cast<size_t>(copied));
  std::string line;
  for (char c : text) {
    if (c == '\r') continue;
    if (c == '\n')
      line += "\\n";
    else
      line += c;
  }
  std::printf("text %s|%s\n", cls, line.c_str());
  return TRUE;
}

BOOL CALLBACK PrintWindow(HWND window, LPARAM) {
  char cls[64] = {};
  GetClassNameA(window, cls, sizeof cls);
  if (IsWindowVisible(window)) std::printf("window %s|%s\n", cls, WindowText(window).c_str());
  return TRUE;
}

int Read(const char* title, DWORD seconds) {
  const DWORD end = GetTickCount() + seconds * 1000;
  while (GetTickCount() < end) {
    HWND window = FindWindowA(nullptr, title);
    if (window && IsWindowVisible(window)) {
      Sleep(500);  // the dialog fills its details after its first paint
      EnumChildWindows(window, PrintChild, 0);
      std::fflush(stdout);
      return 0;
    }
    Sleep(100);
  }
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string command = argc > 1 ? argv[1] : "";
  if (command == "answer" && argc == 5) return Answer(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10));
  if (command == "tray-exit" && argc == 3) return TrayExit(std::strtoul(argv[2], nullptr, 10));
  if (command == "windows" && argc == 2) return EnumWindows(PrintWindow, 0) ? 0 : 1;
  if (command == "read" && argc == 4) return Read(argv[2], std::strtoul(argv[3], nullptr, 10));
  std::fprintf(stderr,
               "usage: KeltoWindowDriver answer <caption> <yes|no> <seconds> | tray-exit <seconds> | "
               "read <title> <seconds> | windows\n");
  return 2;
}

#pragma once

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace kelto::wintest {

// The agent executable as a Windows path (the build passes its Linux path; Wine maps "/" to drive Z:).
inline std::string AgentExe() {
  std::string path = KELTO_AGENT_EXE;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  for (char& c : path)
    if (c == '/') c = '\\';
  return path;
}

// The agent's executable loaded as a resource module.
class AgentResources {
 public:
  AgentResources()
      : module_(
            LoadLibraryExA(AgentExe().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
  ~AgentResources() {
    if (module_) FreeLibrary(module_);
  }
  AgentResources(const AgentResources&) = delete;
  AgentResources& operator=(const AgentResources&) = delete;
  HMODULE Get() const { return module_; }

 private:
  HMODULE module_;
};

// Dispatches this thread's messages until the condition holds or the time is up; returns the condition.
inline bool PumpUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) {
      if (message.message == WM_QUIT) continue;
      TranslateMessage(&message);
      DispatchMessageA(&message);
    }
    if (condition()) return true;
    if (std::chrono::steady_clock::now() >= end) return false;
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
  }
}

inline std::string WindowText(HWND window) {
  char text[512] = {};
  SendMessageTimeoutA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text), SMTO_ABORTIFHUNG, 2000, nullptr);
  return text;
}

inline std::string ClassOf(HWND window) {
  char name[128] = {};
  GetClassNameA(window, name, sizeof name);
  return name;
}

// Top-level windows of a class, optionally only those of one process.
inline std::vector<HWND> TopLevelWindows(const std::string& className, DWORD processId = 0) {
  struct Search {
    std::string ClassName;
    DWORD ProcessId;
    std::vector<HWND> Found;
  } search{className, processId, {}};
  EnumWindows(
      [](HWND window, LPARAM data) -> BOOL {
        auto& s = *reinterpret_cast<Search*>(data);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (ClassOf(window) == s.ClassName && (s.ProcessId == 0 || owner == s.ProcessId)) s.Found.push_back(window);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.Found;
}

// A visible balloon (a tooltip window of the notification area) showing this text.
inline bool BalloonShown(const std::string& text) {
  for (HWND tip : TopLevelWindows("tooltips_class32"))
    if (IsWindowVisible(tip) && WindowText(tip) == text) return true;
  return false;
}

}  // namespace kelto::wintest

#pragma once

#include <windows.h>
#include <commdlg.h>

#include <functional>

#include "ports/SaveFileChooser.h"

namespace kelto::win32 {

// GetSaveFileNameA, owned by one window.
class TWin32SaveFileChooser final : public ISaveFileChooser {
 public:
  explicit TWin32SaveFileChooser(HWND owner) : owner_(owner) {}
  std::optional<std::string> Choose(const TSaveFileRequest& request) override;

 private:
  HWND owner_;
};

// The prompt itself; GetSaveFileNameA unless a test puts a recorder in its place (an empty function restores it).
using TSaveFilePrompt = std::function<bool(OPENFILENAMEA& options)>;
void SetSaveFilePrompt(TSaveFilePrompt prompt);

}  // namespace kelto::win32

#pragma once

#include <windows.h>

#include "ports/Clipboard.h"

namespace kelto::win32 {

// The clipboard as CF_TEXT, opened on behalf of one window.
class TWin32Clipboard final : public IClipboard {
 public:
  explicit TWin32Clipboard(HWND owner) : owner_(owner) {}
  void SetText(const std::string& text) override;

 private:
  HWND owner_;
};

}  // namespace kelto::win32

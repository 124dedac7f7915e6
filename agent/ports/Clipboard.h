#pragma once

#include <string>

namespace kelto {

// The system clipboard as far as the agent writes to it.
class IClipboard {
 public:
  virtual ~IClipboard() = default;
  // Replaces the clipboard's content with text in the ANSI code page; the clipboard stays as it was while
  // another program holds it open.
  virtual void SetText(const std::string& text) = 0;
};

}  // namespace kelto

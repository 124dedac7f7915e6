#pragma once

#include <optional>
#include <string>
#include <vector>

namespace kelto {

struct TFileFilter {
  std::string Description;  // "Log Files (*.log)"
  std::string Pattern;      // "*.log"
};

// What the user is asked when a file is to be saved.
struct TSaveFileRequest {
  std::string Title;
  std::string FileName;  // proposed
  std::string DefaultExtension;
  std::vector<TFileFilter> Filters;
};

// The system's file-save prompt.
class ISaveFileChooser {
 public:
  virtual ~ISaveFileChooser() = default;
  // The chosen path, or nothing when the user cancels.
  virtual std::optional<std::string> Choose(const TSaveFileRequest& request) = 0;
};

}  // namespace kelto

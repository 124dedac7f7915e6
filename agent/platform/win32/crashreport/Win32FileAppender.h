#pragma once

#include "ports/FileAppender.h"

namespace kelto::win32 {

// CreateFileA with OPEN_ALWAYS: others may read the file while it is written, not write it.
class TWin32FileAppender final : public IFileAppender {
 public:
  void Append(const std::string& path, const std::function<std::string(const TAppendStart&)>& bytes) override;
};

}  // namespace kelto::win32

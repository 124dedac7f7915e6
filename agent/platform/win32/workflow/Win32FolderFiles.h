#pragma once

#include "ports/FolderFiles.h"

namespace kelto::win32 {

class TWin32FolderFiles final : public IFolderFiles {
 public:
  std::vector<std::string> FilesEndingWith(const std::string& Folder, std::string_view Suffix) override;
};

}  // namespace kelto::win32

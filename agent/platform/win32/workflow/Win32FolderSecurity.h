#pragma once

#include "ports/FolderSecurity.h"

namespace kelto::win32 {

// Folders made with an explicit administrators-only security descriptor, opened with
// FILE_FLAG_OPEN_REPARSE_POINT and without FILE_SHARE_DELETE, their owner and DACL read back through the handle.
class TWin32FolderSecurity final : public IFolderSecurity {
 public:
  bool Exists(const std::string& Path) override;
  std::unique_ptr<TOpenedEntry> Open(const std::string& Path, TOpenFor Purpose) override;
  bool CreateProtected(const std::string& Path) override;
  std::string UniqueSuffix() override;
};

}  // namespace kelto::win32

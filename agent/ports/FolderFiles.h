#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// The files of one folder, for clearing up what an abandoned run left there.
class IFolderFiles {
 public:
  virtual ~IFolderFiles() = default;
  // Full paths of the folder's files whose names end in Suffix (letter case ignored); Folder ends in a delimiter.
  virtual std::vector<std::string> FilesEndingWith(const std::string& Folder, std::string_view Suffix) = 0;
};

}  // namespace kelto

#pragma once

#include <string>

#include "ports/ExecutableVersion.h"

namespace kelto::win32 {

// The file version in an executable's version resource: the running agent's own unless a path is given.
class TWin32ExecutableVersion final : public IExecutableVersion {
 public:
  explicit TWin32ExecutableVersion(std::string Path = {}) : path_(std::move(Path)) {}
  std::optional<TFileVersion> FileVersion() override;

 private:
  std::string path_;
};

}  // namespace kelto::win32

#pragma once

#include "ports/ProcessRunner.h"

namespace kelto::win32 {

// Tool runs through ShellExecuteExW, with the UTF-8 file, parameters and folder as UTF-16: hidden, %name% expanded in
// the file and the folder, waited for with a time limit, and ended with exit code 255 when they outlast it.
class TWin32ProcessRunner final : public IProcessRunner {
 public:
  TRunOutcome RunHidden(const std::string& File, const std::string& Parameters, const std::string& Directory,
                        std::uint32_t TimeoutMs) override;
};

}  // namespace kelto::win32

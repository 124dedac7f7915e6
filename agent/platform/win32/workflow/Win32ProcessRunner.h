#pragma once

#include "ports/ProcessRunner.h"

namespace kelto::win32 {

// Tool runs through ShellExecuteExW, with the UTF-8 file, parameters and folder as UTF-16: hidden, %name% expanded in
// the file and the folder, waited for with a time limit, and ended with exit code 255 when they outlast it. The exit
// code comes from GetExitCodeProcess; the report file is read with the process's own access, nothing more.
class TWin32ProcessRunner final : public IProcessRunner {
 public:
  TRunResult RunHidden(const std::string& File, const std::string& Parameters, const std::string& Directory,
                       std::uint32_t TimeoutMs, const std::string& ReportFile) override;
};

}  // namespace kelto::win32

#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "crashreport/ExceptionText.h"
#include "ports/ExceptionTracking.h"

namespace kelto {

// A hardware fault or other structured exception as its exception record and the loaded modules tell it.
struct TStructuredException {
  std::uint32_t Code = 0;
  TCodeAddress Address = 0;
  std::string ModuleName;  // file name only; "" outside every module
  TCodeAddress ModuleOffset = 0;
  // An access violation's first two parameters: what was tried (0 read, 1 write, 8 execute) and where.
  std::optional<std::uint32_t> AccessKind;
  TCodeAddress AccessAddress = 0;
};

// The class name and message the crash report shows for it, naming the code, the address and the module.
TExceptionText StructuredExceptionText(const TStructuredException& exception);

// Codes the C++ run-time raises for its own exceptions while it unwinds; they are not faults.
bool IsCxxRuntimeCode(std::uint32_t code);

}  // namespace kelto

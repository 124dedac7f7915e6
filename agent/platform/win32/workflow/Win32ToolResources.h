#pragma once

#include <windows.h>

#include "workflow/CarriedTools.h"
#include "ports/ToolResources.h"

namespace kelto::win32 {

// The "TOOLS" resources of a module (the agent's executable unless told otherwise).
class TWin32ToolResources final : public IToolResources {
 public:
  explicit TWin32ToolResources(HMODULE module = nullptr) : module_(module) {}
  std::string_view Tool(const std::string& name) override;
  std::string Sha256(const std::string& name) override;

 private:
  HMODULE module_;
};

}  // namespace kelto::win32

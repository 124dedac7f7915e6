#include "platform/win32/workflow/Win32ToolResources.h"

#include "platform/win32/workflow/Win32Sha256.h"
#include "ports/KeltoException.h"

namespace kelto::win32 {

std::string_view TWin32ToolResources::Tool(const std::string& name) {
  // Resources live as long as the module; no release is needed.
  HRSRC resource = FindResourceA(module_, name.c_str(), "TOOLS");
  HGLOBAL loaded = resource ? LoadResource(module_, resource) : nullptr;
  const void* bytes = loaded ? LockResource(loaded) : nullptr;
  if (!bytes) throw EKeltoException("Resource " + name + " not found");
  return {static_cast<const char*>(bytes), SizeofResource(module_, resource)};
}

std::string TWin32ToolResources::Sha256(const std::string& name) {
  const std::optional<TSha256Digest> digest = Sha256OfBytes(Tool(name));
  if (!digest) throw EKeltoException("Unable to hash resource " + name);
  return std::string(digest->begin(), digest->end());
}

}  // namespace kelto::win32

#include "platform/win32/workflow/Win32FileHolder.h"

#include <windows.h>

#include "platform/win32/Win32Handle.h"
#include "platform/win32/base/Win32Utf16.h"
#include "platform/win32/workflow/Win32Sha256.h"

namespace kelto::win32 {
namespace {

class TWin32HeldFile final : public THeldFile {
 public:
  explicit TWin32HeldFile(TUniqueHandle File) : file_(std::move(File)) {}

 private:
  TUniqueHandle file_;
};

}  // namespace

std::unique_ptr<THeldFile> TWin32FileHolder::HoldAndHash(const std::string& Path) {
  TUniqueHandle file(CreateFileW(Wide(Path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) return nullptr;
  std::uint64_t size = 0;
  const std::optional<TSha256Digest> digest = Sha256OfHandle(file.get(), &size);
  if (!digest) return nullptr;
  auto held = std::make_unique<TWin32HeldFile>(std::move(file));
  held->Size = size;
  held->Sha256.assign(digest->begin(), digest->end());
  return held;
}

}  // namespace kelto::win32

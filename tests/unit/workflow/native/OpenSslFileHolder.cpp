#include "OpenSslFileHolder.h"

#include <openssl/sha.h>

#include <fstream>
#include <iterator>

namespace kelto::fakes {
namespace {

class HeldStream : public THeldFile {
 public:
  std::ifstream File;
};

}  // namespace

std::unique_ptr<THeldFile> OpenSslFileHolder::HoldAndHash(const std::string& Path) {
  auto held = std::make_unique<HeldStream>();
  held->File.open(Path, std::ios::binary);
  if (!held->File) return nullptr;
  const std::string content((std::istreambuf_iterator<char>(held->File)), std::istreambuf_iterator<char>());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(content.data()), content.size(), digest);
  held->Size = content.size();
  held->Sha256.assign(reinterpret_cast<const char*>(digest), sizeof digest);
  return held;
}

}  // namespace kelto::fakes

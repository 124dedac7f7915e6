#include "workflow/FileSignature.h"

namespace kelto {
namespace {

struct TSignature {
  std::string_view Bytes;
  const char* Ext;
};

constexpr TSignature kSignatures[] = {
    {"MZ", ".exe"}, {"\xD0\xCF", ".msi"}, {"PK", ".zip"}, {"Ra", ".rar"}, {"MS", ".cab"},
};

}  // namespace

std::string FileExtFromSignature(std::string_view firstBytes) {
  if (firstBytes.size() >= 2)
    for (const TSignature& signature : kSignatures)
      if (firstBytes.substr(0, 2) == signature.Bytes) return signature.Ext;
  return ".unk";
}

}  // namespace kelto

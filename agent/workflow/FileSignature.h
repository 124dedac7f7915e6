#pragma once

#include <string>
#include <string_view>

namespace kelto {

// The extension of a downloaded file, chosen by its first two bytes (compared exactly): ".exe", ".msi",
// ".zip", ".rar", ".cab", or ".unk" for anything else and for a file shorter than two bytes.
std::string FileExtFromSignature(std::string_view firstBytes);

}  // namespace kelto

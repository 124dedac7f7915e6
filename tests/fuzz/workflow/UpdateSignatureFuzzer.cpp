// The self-update's parsers of what the service hands out: the detached signature (DER) and the file names of
// the "files" reply. Neither may read out of bounds; a parsed signature always holds two non-zero integers, and
// no name outside the agent's folder is ever accepted.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "workflow/UpdateFiles.h"
#include "workflow/UpdateSignature.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  if (const auto signature = kelto::ParseP256Signature(input)) {
    bool rZero = true;
    bool sZero = true;
    for (int i = 0; i < 32; ++i) {
      rZero = rZero && (*signature)[i] == 0;
      sZero = sZero && (*signature)[32 + i] == 0;
    }
    if (rZero || sZero) std::abort();
  }
  kelto::ParseP256PublicKey(input);
  if (kelto::ClassifyUpdateFile(input, "Keltoagent.exe") == kelto::TUpdateFileKind::Beside &&
      (input.find_first_of(":\\/") != std::string_view::npos || input == ".." || input.empty()))
    std::abort();
  return 0;
}

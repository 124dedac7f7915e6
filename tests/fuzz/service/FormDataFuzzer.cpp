// The selection and feedback forms' bodies: decoding never lengthens a field, and a body of plain characters
// comes back as written.
#include "pages/FormData.h"

#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  using namespace kelto::service;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  std::size_t decoded = 0;
  for (const auto& [name, value] : parseFormData(body)) decoded += name.size() + value.size();
  if (decoded > size) std::abort();
  if (body.find_first_of("%+") == std::string_view::npos && percentDecode(body, true) != body) std::abort();
  return 0;
}

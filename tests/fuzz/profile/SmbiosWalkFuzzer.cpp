// The SMBIOS walk over any bytes a firmware or registry might hand out: it must stay inside the buffer, and every
// string it sends must be printable ASCII.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "profile/FirmwareFacts.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // An exact-size heap copy, so AddressSanitizer catches a read one byte past the end.
  auto* copy = static_cast<char*>(std::malloc(size ? size : 1));
  for (std::size_t i = 0; i < size; ++i) copy[i] = static_cast<char>(data[i]);
  const std::string_view table(copy, size);

  kelto::XmlDocument document;
  kelto::XmlElement& Struct = document.SetDocumentElement("struct");
  kelto::AddSysInfoOf(Struct, table);
  const kelto::XmlElement& sysInfo = *Struct.Members().at(0)->RequiredChild("value").Children().at(0);
  for (const kelto::XmlElement* member : sysInfo.Members()) {
    const kelto::XmlElement& value = *member->RequiredChild("value").Children().at(0);
    if (value.Name() != "string") continue;
    for (unsigned char c : value.Text())
      if (c < 0x20 || c > 0x7F) std::abort();
  }
  for (std::size_t position = 0; position < size && position < 64; ++position)
    for (int number : {0, 1, 2, 255}) kelto::GetSmbiosString(table, position, static_cast<std::uint8_t>(number));
  std::free(copy);
  return 0;
}

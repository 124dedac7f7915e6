// The stored call that kelto-service --explain reads: zlib or XML text, anything else a readable fault.
#include "rpc/InventoryReader.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  try {
    kelto::service::readStoredCheckDrivers(std::string_view(reinterpret_cast<const char*>(data), size));
  } catch (const kelto::service::XmlRpcError&) {
  }
  return 0;
}

// A request body through the reader the endpoint uses, sent plain and deflated as the agent sends it: both
// readings agree, and the same bytes taken for a zlib stream only inflate or fault.
#include "formats/Inflate.h"
#include "rpc/CallReader.h"

#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

using namespace kelto::service;

constexpr std::size_t kMaxDevices = 4096;  // the default limit

std::string outcome(std::string_view body, std::string_view encoding) {
  bool large = false;
  try {
    const XmlRpcCall call = readXmlRpcCall(body, encoding, kMaxDevices, large);
    return "call " + call.methodName + " " + std::to_string(call.params.size());
  } catch (const XmlRpcError& e) {
    return "fault " + std::to_string(e.code) + " " + e.message;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (outcome(body, "") != outcome(deflateZlib(body), "deflate")) std::abort();
  outcome(body, "deflate");
  return 0;
}

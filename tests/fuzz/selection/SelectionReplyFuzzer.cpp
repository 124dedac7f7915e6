// The two replies of the driver search session as the service could send them: the session identifier and
// the package list must come out or fail with the agent's own errors, never with a crash.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "contract/Replies.h"
#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"
#include "workflow/SelectionReply.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  try {
    const kelto::XmlDocument reply = kelto::XmlDocument::Load(bytes);
    kelto::CheckResponse(reply, true);
    if (!reply.DocumentElement()) return 0;
    try {
      kelto::contract::DecodeCheckDriversReply(reply);
    } catch (const kelto::EXmlError&) {
    }
    kelto::ReadSelection(reply);
  } catch (const kelto::EXmlError&) {
  } catch (const kelto::EConvertError&) {
  } catch (const kelto::EKeltoException&) {
  }
  return 0;
}

/*
 * Turns a request body into an XmlRpcCall. It chooses plain text or zlib inflation from the
 * trimmed, upper-cased Content-Encoding, caps the inflated size and flags large documents through
 * largeDocument. The text then goes to parseXmlRpcCall. Each refusal is thrown as an XmlRpcError
 * carrying a fault code from Faults.h.
 */
#include "rpc/CallReader.h"

#include "formats/AsciiText.h"
#include "formats/Inflate.h"
#include "formats/Printable.h"
#include "rpc/Faults.h"

namespace kelto::service {

namespace {

constexpr std::size_t kMaxEchoed = 64;

}  // namespace

XmlRpcCall readXmlRpcCall(std::string_view body, std::string_view contentEncoding, std::size_t maxArrayItems,
                          bool& largeDocument) {
  // Case and surrounding blanks are ignored, so " deflate " takes the zlib path.
  const std::string encoding = toUpperAscii(trim(contentEncoding));
  if (encoding == "DEFLATE") {
    bool tooLarge = false;
    // Inflation stops at kMaxInflatedBody and reports that through tooLarge, which is checked
    // before the result.
    const auto inflated = inflateZlib(body, kMaxInflatedBody, &tooLarge);
    if (tooLarge) {
      largeDocument = true;
      // The limit is shown in whole MiB: 16 * 1024 * 1024 divided by 1024 * 1024 gives "16".
      throw XmlRpcError{kFaultTooLarge, "The request inflates to more than " +
                                            std::to_string(kMaxInflatedBody / (1024 * 1024)) + " MiB"};
    }
    if (!inflated) throw XmlRpcError{kFaultBadBody, "Request body is not a complete zlib stream"};
    // For deflated bodies, largeDocument follows the inflated size, not the compressed one.
    if (inflated->size() >= kLargeDocument) largeDocument = true;
    return parseXmlRpcCall(*inflated, maxArrayItems);
  }
  // An empty encoding or "IDENTITY" means plain text; any other encoding is refused.
  if (!encoding.empty() && encoding != "IDENTITY")
    throw XmlRpcError{kFaultBadBody, "Unsupported content encoding " + printable(contentEncoding, kMaxEchoed)};
  // largeDocument is only ever set to true here, so the caller must initialise it to false.
  if (body.size() >= kLargeDocument) largeDocument = true;
  return parseXmlRpcCall(body, maxArrayItems);
}

}  // namespace kelto::service

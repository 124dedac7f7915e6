#pragma once

// The XML-RPC call in a request body, read the one way the endpoint and the fuzzers both use.

#include "rpc/XmlRpcValue.h"

#include <cstddef>
#include <string_view>

namespace kelto::service {

// Several times what an agent sends for the most devices a call may list; refused beyond, before any parsing.
constexpr std::size_t kMaxInflatedBody = 16 * 1024 * 1024;
// A document this large (some thousand devices) leaves enough freed heap behind to be worth giving back.
constexpr std::size_t kLargeDocument = 1024 * 1024;

// Reads the call in body: plain XML text, or one zlib stream when the encoding is "deflate" (in any case, blanks
// around it allowed). Sets largeDocument when the text is, or would inflate to, kLargeDocument or more. Throws
// XmlRpcError with the fault to answer.
XmlRpcCall readXmlRpcCall(std::string_view body, std::string_view contentEncoding, std::size_t maxArrayItems,
                          bool& largeDocument);

}  // namespace kelto::service

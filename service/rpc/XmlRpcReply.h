#pragma once

#include "http/Exchange.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::service {

// Builds an XML-RPC methodResponse text with one struct parameter. The agent reads numbers as i4,
// strings as string, lists as array/data/value, so only those are offered.
class XmlRpcStructWriter {
 public:
  XmlRpcStructWriter& i4(std::string_view name, std::int32_t value);
  XmlRpcStructWriter& string(std::string_view name, std::string_view value);
  XmlRpcStructWriter& structure(std::string_view name, const XmlRpcStructWriter& inner);
  XmlRpcStructWriter& structArray(std::string_view name, const std::vector<XmlRpcStructWriter>& items);
  XmlRpcStructWriter& stringArray(std::string_view name, const std::vector<std::string>& items);

  std::string structText() const;  // <struct>...</struct>

 private:
  std::string members_;
};

std::string xmlRpcResponse(const XmlRpcStructWriter& result);
// A fault as XML-RPC defines it: faultCode as int first, faultString as string second.
std::string xmlRpcFault(int code, std::string_view message);

// An XML-RPC document (or the empty body that ends a held call) as the HTTP reply; note says what it answered.
HttpReply xmlRpcReply(std::string body, std::string note);
HttpReply xmlRpcFaultReply(int code, const std::string& message);

}  // namespace kelto::service

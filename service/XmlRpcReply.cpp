/*
 * Builds XML-RPC method responses as text. A struct writer collects escaped members into one
 * string, and xmlRpcResponse or xmlRpcFault wraps a finished struct in the XML declaration and the
 * methodResponse envelope. Nested structs and arrays copy in the inner writers' structText at the
 * moment of the call, so an inner writer must be complete before it is passed in. Integers go
 * through std::to_string and need no escaping.
 */
#include "XmlRpcReply.h"

namespace kelto::service {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// The name is escaped here but valueContent is inserted as is, so callers pass element text they
// have already built and escaped.
std::string member(std::string_view name, std::string_view valueContent) {
  std::string out = "<member><name>";
  out += escapeXml(name);
  out += "</name><value>";
  out += valueContent;
  out += "</value></member>";
  return out;
}

std::string stringElement(std::string_view value) {
  return "<string>" + escapeXml(value) + "</string>";
}

}  // namespace

// Replaces the four characters that could end or break element text with entities, and drops bytes
// below 0x20 other than tab, CR and LF. Bytes from 0x80 up pass unchanged, so multibyte UTF-8
// survives. Example: "a<b" followed by byte 0x01 becomes "a&lt;b".
std::string escapeXml(std::string_view text) {
  std::string out;
  // The input's length is only a first guess: entities make the output longer and dropped control
  // bytes make it shorter.
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        // Control characters other than TAB, CR, LF cannot appear in XML 1.0 at all.
        if (static_cast<unsigned char>(c) < 0x20 && c != '\t' && c != '\r' && c != '\n') continue;
        out += c;
    }
  }
  return out;
}

XmlRpcStructWriter& XmlRpcStructWriter::i4(std::string_view name, std::int32_t value) {
  members_ += member(name, "<i4>" + std::to_string(value) + "</i4>");
  return *this;
}

XmlRpcStructWriter& XmlRpcStructWriter::string(std::string_view name, std::string_view value) {
  members_ += member(name, stringElement(value));
  return *this;
}

XmlRpcStructWriter& XmlRpcStructWriter::structure(std::string_view name, const XmlRpcStructWriter& inner) {
  members_ += member(name, inner.structText());
  return *this;
}

XmlRpcStructWriter& XmlRpcStructWriter::structArray(std::string_view name,
                                                    const std::vector<XmlRpcStructWriter>& items) {
  std::string data = "<array><data>";
  // Each struct becomes one value of the array; an empty vector yields
  // "<array><data></data></array>".
  for (const auto& item : items) data += "<value>" + item.structText() + "</value>";
  data += "</data></array>";
  members_ += member(name, data);
  return *this;
}

XmlRpcStructWriter& XmlRpcStructWriter::stringArray(std::string_view name, const std::vector<std::string>& items) {
  std::string data = "<array><data>";
  for (const auto& item : items) data += "<value>" + stringElement(item) + "</value>";
  data += "</data></array>";
  members_ += member(name, data);
  return *this;
}

std::string XmlRpcStructWriter::structText() const {
  return "<struct>" + members_ + "</struct>";
}

// The result is always a single struct param.
std::string xmlRpcResponse(const XmlRpcStructWriter& result) {
  std::string out(kDeclaration);
  out += "<methodResponse><params><param><value>";
  out += result.structText();
  out += "</value></param></params></methodResponse>\n";
  return out;
}

std::string xmlRpcFault(int code, std::string_view message) {
  std::string out(kDeclaration);
  out += "<methodResponse><fault><value><struct>";
  // A fault's code is written as an int element, while struct members added by i4 use i4; both
  // hold 32-bit-range text from std::to_string.
  out += member("faultCode", "<int>" + std::to_string(code) + "</int>");
  out += member("faultString", stringElement(message));
  out += "</struct></value></fault></methodResponse>\n";
  return out;
}

}  // namespace kelto::service

/*
 * Writes XML-RPC responses as text. XmlRpcStructWriter collects struct members into one string,
 * and each builder appends a member and returns the writer so calls can be chained. Member names
 * and string values are escaped. Value content that has already been built is inserted as it is.
 * xmlRpcResponse and xmlRpcFault wrap a struct in a full document, and xmlRpcReply turns that text
 * into an HTTP reply with the XML content type.
 */
#include "rpc/XmlRpcReply.h"

#include "formats/Escape.h"

namespace kelto::service {

namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

// Only the name is escaped here. valueContent must already be finished XML, such as an <i4> or
// <string> element or a nested struct.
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

// Each item is emitted as a full <struct> inside its own <value>. An empty vector gives
// "<array><data></data></array>".
XmlRpcStructWriter& XmlRpcStructWriter::structArray(std::string_view name,
                                                    const std::vector<XmlRpcStructWriter>& items) {
  std::string data = "<array><data>";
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

// A writer with no members gives "<struct></struct>".
std::string XmlRpcStructWriter::structText() const {
  return "<struct>" + members_ + "</struct>";
}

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
  // Fault codes are written as <int>, not <i4>, unlike i4().
  out += member("faultCode", "<int>" + std::to_string(code) + "</int>");
  out += member("faultString", stringElement(message));
  out += "</struct></value></fault></methodResponse>\n";
  return out;
}

HttpReply xmlRpcReply(std::string body, std::string note) {
  HttpReply reply;
  reply.contentType = "text/xml; charset=UTF-8";
  reply.body = std::move(body);
  reply.note = std::move(note);
  return reply;
}

// The note repeats the fault for the log. For example, code 2 with message "x" gives the note
// "fault 2: x".
HttpReply xmlRpcFaultReply(int code, const std::string& message) {
  return xmlRpcReply(xmlRpcFault(code, message), "fault " + std::to_string(code) + ": " + message);
}

}  // namespace kelto::service

/*
 * Parses an XML-RPC methodCall with pugixml into a tree of XmlRpcValue. parseXmlRpcCall checks the
 * document and the methodCall root, then hands each param to parseValue. parseValue recurses
 * through structs and arrays and carries the depth and the array cap down the tree. Scalars keep
 * their raw text, and the accessors (member, memberText, asInteger) read it later. Each rejection
 * throws XmlRpcError with a fault code and a message.
 */
#include "rpc/XmlRpcValue.h"

#include "formats/Printable.h"

#include <pugixml.hpp>

#include <charconv>
#include <iterator>
#include <cstring>

namespace kelto::service {

namespace {

constexpr int kFaultNotXmlRpc = 2;
constexpr int kFaultTooLarge = 6;
constexpr int kMaxDepth = 64;
constexpr std::size_t kMaxEchoed = 64;
// Far more than any struct of the calls has; a struct beyond it is refused before its values are read.
constexpr std::size_t kMaxStructMembers = 1024;

// An empty name means the value has no enclosing member, for example a top-level param. Otherwise
// the name is passed through printable with the kMaxEchoed cap.
std::string describe(std::string_view memberName) {
  return memberName.empty() ? std::string("A struct") : "\"" + printable(memberName, kMaxEchoed) + "\"";
}

XmlRpcValue parseValue(const pugi::xml_node& valueNode, std::string_view memberName, int depth,
                       std::size_t maxArrayItems) {
  // Each nested struct or array adds one level, and the count starts at 0 for each param. A value
  // at depth 65 is refused with fault 2 before it is read.
  if (depth > kMaxDepth) throw XmlRpcError{kFaultNotXmlRpc, "Value nesting is too deep"};
  XmlRpcValue v;
  pugi::xml_node typed;
  // Only the first element child names the type. Text and comment nodes in front of it are
  // skipped.
  for (pugi::xml_node child : valueNode.children())
    if (child.type() == pugi::node_element) {
      typed = child;
      break;
    }
  if (!typed) {
    v.kind = XmlRpcValue::Kind::String;  // untyped value text is a string
    v.text = valueNode.text().get();
    return v;
  }
  const char* name = typed.name();
  const auto is = [name](const char* n) { return std::strcmp(name, n) == 0; };
  if (is("string")) {
    v.kind = XmlRpcValue::Kind::String;
  } else if (is("i4") || is("int") || is("i8")) {
    v.kind = XmlRpcValue::Kind::Int;
  } else if (is("boolean")) {
    v.kind = XmlRpcValue::Kind::Boolean;
  } else if (is("double")) {
    v.kind = XmlRpcValue::Kind::Double;
  } else if (is("dateTime.iso8601")) {
    v.kind = XmlRpcValue::Kind::DateTime;
  } else if (is("base64")) {
    v.kind = XmlRpcValue::Kind::Base64;
  } else if (is("nil")) {
    v.kind = XmlRpcValue::Kind::Nil;
    // A nil value returns with empty text, so memberText gives "" for nil just as it does for an
    // absent member.
    return v;
  } else if (is("struct")) {
    v.kind = XmlRpcValue::Kind::Struct;
    const auto members = typed.children("member");
    // Members are counted before any is parsed, so an oversized struct costs no recursion.
    const auto count = static_cast<std::size_t>(std::distance(members.begin(), members.end()));
    if (count > kMaxStructMembers)
      throw XmlRpcError{kFaultTooLarge, describe(memberName) + " has " + std::to_string(count) + " members; at most " +
                                            std::to_string(kMaxStructMembers) + " are accepted in one struct"};
    v.members.reserve(count);
    for (pugi::xml_node member : members) {
      const pugi::xml_node value = member.child("value");
      if (!value) throw XmlRpcError{kFaultNotXmlRpc, "A struct member has no value"};
      // A member without <name> gets an empty name. Duplicate names are all kept, and member()
      // returns the first.
      const char* memberNameText = member.child("name").text().get();
      v.members.push_back(XmlRpcMember{memberNameText, parseValue(value, memberNameText, depth + 1, maxArrayItems)});
    }
    return v;
  } else if (is("array")) {
    v.kind = XmlRpcValue::Kind::Array;
    const auto values = typed.child("data").children("value");
    const auto count = static_cast<std::size_t>(std::distance(values.begin(), values.end()));
    // The cap applies to each array on its own, at any depth, and is checked before its items are
    // read.
    if (count > maxArrayItems)
      throw XmlRpcError{kFaultTooLarge, "\"" + printable(memberName, kMaxEchoed) + "\" lists " + std::to_string(count) +
                                            " values; at most " + std::to_string(maxArrayItems) +
                                            " are accepted in one call"};
    v.items.reserve(count);
    for (pugi::xml_node item : values) v.items.push_back(parseValue(item, memberName, depth + 1, maxArrayItems));
    return v;
  } else {
    throw XmlRpcError{kFaultNotXmlRpc, "Unknown value type " + printable(name, kMaxEchoed)};
  }
  // Only scalar kinds reach this line. Their text is kept as sent, including surrounding
  // whitespace.
  v.text = typed.text().get();
  return v;
}

}  // namespace

const XmlRpcValue* XmlRpcValue::member(std::string_view name) const {
  for (const auto& [n, v] : members)
    if (n == name) return &v;
  return nullptr;
}

std::string XmlRpcValue::memberText(std::string_view name) const {
  const XmlRpcValue* v = member(name);
  return v && v->kind != Kind::Nil ? v->text : std::string();
}

// Only the Int kind is converted, so a number sent as <string> gives nullopt.
std::optional<std::int64_t> XmlRpcValue::asInteger() const {
  if (kind != Kind::Int) return std::nullopt;
  std::string_view t = text;
  // Only space, tab, CR and LF are trimmed from both ends, so " 42\n" is read as 42.
  while (!t.empty() && (t.front() == ' ' || t.front() == '\t' || t.front() == '\r' || t.front() == '\n'))
    t.remove_prefix(1);
  while (!t.empty() && (t.back() == ' ' || t.back() == '\t' || t.back() == '\r' || t.back() == '\n'))
    t.remove_suffix(1);
  // std::from_chars rejects a leading '+', so it is dropped here. "+7" gives 7, and "++7" still
  // fails.
  if (!t.empty() && t.front() == '+') t.remove_prefix(1);
  std::int64_t value = 0;
  const auto [ptr, ec] = std::from_chars(t.data(), t.data() + t.size(), value);
  // Empty text, trailing junk ("12abc") and values outside int64 all give nullopt instead of a
  // partial number.
  if (t.empty() || ec != std::errc() || ptr != t.data() + t.size()) return std::nullopt;
  return value;
}

XmlRpcCall parseXmlRpcCall(std::string_view document, std::size_t maxArrayItems) {
  pugi::xml_document doc;
  // No entity expansion beyond the predefined ones: pugixml does not read a DTD's entities.
  const auto result = doc.load_buffer(document.data(), document.size(), pugi::parse_default, pugi::encoding_utf8);
  // Malformed XML is the only case reported with fault code 1. Every other structural problem uses
  // fault 2.
  if (!result) throw XmlRpcError{1, std::string("Request is not well-formed XML: ") + result.description()};
  const pugi::xml_node call = doc.child("methodCall");
  if (!call) throw XmlRpcError{kFaultNotXmlRpc, "Request is not an XML-RPC methodCall"};
  XmlRpcCall out;
  // A missing methodName gives an empty string, and the caller decides what that means.
  out.methodName = call.child("methodName").text().get();
  // A call without <params> parses to an empty params vector.
  for (pugi::xml_node param : call.child("params").children("param")) {
    const pugi::xml_node value = param.child("value");
    if (!value) throw XmlRpcError{kFaultNotXmlRpc, "A param has no value"};
    out.params.push_back(parseValue(value, {}, 0, maxArrayItems));
  }
  return out;
}

}  // namespace kelto::service

#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::service {

struct XmlRpcMember;

// A received XML-RPC value. Scalars keep their text as sent; nil is its own kind.
struct XmlRpcValue {
  enum class Kind { Nil, String, Int, Boolean, Double, DateTime, Base64, Struct, Array };
  Kind kind = Kind::Nil;
  std::string text;
  std::vector<XmlRpcMember> members;  // a struct's, in order
  std::vector<XmlRpcValue> items;

  // First member of that name, or nullptr.
  const XmlRpcValue* member(std::string_view name) const;
  // The text of a string-like member; empty for nil or absent.
  std::string memberText(std::string_view name) const;
  std::optional<std::int64_t> asInteger() const;
};

// Its own type, not a pair: a pair may not hold the type that is still being defined.
struct XmlRpcMember {
  std::string name;
  XmlRpcValue value;
};

struct XmlRpcCall {
  std::string methodName;
  std::vector<XmlRpcValue> params;
};

// Parses a methodCall document. Throws XmlRpcError with a readable reason when it is not one, or when an
// array holds more than maxArrayItems values (counted before any of them is read).
XmlRpcCall parseXmlRpcCall(std::string_view document, std::size_t maxArrayItems = SIZE_MAX);

struct XmlRpcError {
  int code;
  std::string message;
};

}  // namespace kelto::service

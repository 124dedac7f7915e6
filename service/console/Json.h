#pragma once

// JSON for the console's API: a writer of objects and arrays, and a reader of the flat objects the actions take.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace kelto::service {

// Builds one object or array; values are added in order. Not thread-safe.
class JsonWriter {
 public:
  static JsonWriter object();
  static JsonWriter array();

  JsonWriter& text(std::string_view name, std::string_view value);
  JsonWriter& integer(std::string_view name, std::int64_t value);
  JsonWriter& boolean(std::string_view name, bool value);
  JsonWriter& nested(std::string_view name, const JsonWriter& value);
  // For arrays: an element.
  JsonWriter& element(const JsonWriter& value);
  JsonWriter& element(std::string_view value);

  std::string str() const;

 private:
  JsonWriter(char open, char close) : open_(open), close_(close) {}
  void member(std::string_view name, std::string_view json);

  char open_;
  char close_;
  std::string body_;
};

// A value of a flat object: a string or true/false (kept as "true"/"false").
using JsonFields = std::map<std::string, std::string>;

// The members of an object whose values are strings or booleans; nullopt for anything else (nested values,
// numbers, trailing bytes, bad escapes, repeated names).
std::optional<JsonFields> readFlatJsonObject(std::string_view json);

}  // namespace kelto::service

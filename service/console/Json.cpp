/*
 * Writes JSON by building strings, and reads back one restricted kind of JSON. A JsonWriter holds
 * its bracket characters and the members serialised so far; each adder serialises its value at
 * once, and member() inserts the commas and, for objects only, the quoted name. FlatReader scans a
 * string_view with one cursor, at_, and accepts one object whose values are strings or the words
 * true and false. Nothing but blanks may follow the closing brace. Escapes are decoded into UTF-8,
 * and names and strings are quoted with jsonString on output.
 */
#include "console/Json.h"

#include "formats/Escape.h"

#include <cstdio>

namespace kelto::service {

namespace {

class FlatReader {
 public:
  explicit FlatReader(std::string_view json) : json_(json) {}

  // A duplicate name fails because emplace reports no insertion: {"a":"1","a":"2"} gives nullopt.
  // {} gives an empty map. A trailing comma fails, because string() then expects a quote.
  std::optional<JsonFields> read() {
    JsonFields fields;
    if (!take('{')) return std::nullopt;
    if (!take('}')) {
      do {
        auto name = string();
        if (!name || !take(':')) return std::nullopt;
        auto value = scalar();
        if (!value || !fields.emplace(std::move(*name), std::move(*value)).second) return std::nullopt;
      } while (take(','));
      if (!take('}')) return std::nullopt;
    }
    // Trailing blanks are allowed. Any other byte after the closing brace rejects the whole input.
    skipBlanks();
    if (at_ != json_.size()) return std::nullopt;
    return fields;
  }

 private:
  void skipBlanks() {
    while (at_ < json_.size() && (json_[at_] == ' ' || json_[at_] == '\t' || json_[at_] == '\n' || json_[at_] == '\r'))
      ++at_;
  }
  bool take(char c) {
    skipBlanks();
    if (at_ < json_.size() && json_[at_] == c) {
      ++at_;
      return true;
    }
    return false;
  }
  // substr clamps at the end of the input, so a word cut short there simply fails to match.
  bool takeWord(std::string_view word) {
    skipBlanks();
    if (json_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  // Numbers and null reach string() and fail for lack of a quote.
  std::optional<std::string> scalar() {
    if (takeWord("true")) return "true";
    if (takeWord("false")) return "false";
    return string();
  }
  // Each hex digit advances the cursor. The bounds check comes first, so reading four digits
  // cannot run past the end.
  std::optional<std::uint32_t> hex4() {
    if (at_ + 4 > json_.size()) return std::nullopt;
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = json_[at_++];
      const int digit = c >= '0' && c <= '9'   ? c - '0'
                        : c >= 'a' && c <= 'f' ? c - 'a' + 10
                        : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                               : -1;
      if (digit < 0) return std::nullopt;
      value = value * 16 + static_cast<std::uint32_t>(digit);
    }
    return value;
  }
  std::optional<std::uint32_t> escapedCode() {
    auto code = hex4();
    if (!code || (*code >= 0xDC00 && *code < 0xE000)) return std::nullopt;
    if (*code < 0xD800 || *code >= 0xDC00) return code;
    if (json_.substr(at_, 2) != "\\u") return std::nullopt;
    at_ += 2;
    const auto low = hex4();
    if (!low || *low < 0xDC00 || *low >= 0xE000) return std::nullopt;
    return 0x10000 + ((*code - 0xD800) << 10) + (*low - 0xDC00);
  }
  // Raw control bytes below 0x20 are rejected. Bytes of 0x80 and above are copied as they are.
  // Reaching the end without a closing quote gives nullopt.
  std::optional<std::string> string() {
    if (!take('"')) return std::nullopt;
    std::string out;
    while (at_ < json_.size()) {
      const char c = json_[at_++];
      if (c == '"') return out;
      if (static_cast<unsigned char>(c) < 0x20) return std::nullopt;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (at_ >= json_.size()) return std::nullopt;
      const char e = json_[at_++];
      // kFrom and kTo are parallel: the escape letter at index i decodes to the byte at the same
      // index in kTo.
      static constexpr std::string_view kFrom = "\"\\/bfnrt", kTo = "\"\\/\b\f\n\r\t";
      if (const auto i = kFrom.find(e); i != std::string_view::npos) {
        out += kTo[i];
      } else if (e == 'u') {
        const auto code = escapedCode();
        if (!code) return std::nullopt;
        appendUtf8(out, *code);
      } else {
        return std::nullopt;
      }
    }
    return std::nullopt;
  }

  std::string_view json_;
  std::size_t at_ = 0;
};

}  // namespace

JsonWriter JsonWriter::object() {
  return JsonWriter('{', '}');
}

JsonWriter JsonWriter::array() {
  return JsonWriter('[', ']');
}

// A comma precedes every member but the first. The name is written only for objects, which is why
// element() passes an empty name.
void JsonWriter::member(std::string_view name, std::string_view json) {
  if (!body_.empty()) body_ += ',';
  if (open_ == '{') body_ += jsonString(name) + ':';
  body_ += json;
}

JsonWriter& JsonWriter::text(std::string_view name, std::string_view value) {
  member(name, jsonString(value));
  return *this;
}

JsonWriter& JsonWriter::integer(std::string_view name, std::int64_t value) {
  member(name, std::to_string(value));
  return *this;
}

JsonWriter& JsonWriter::boolean(std::string_view name, bool value) {
  member(name, value ? "true" : "false");
  return *this;
}

JsonWriter& JsonWriter::nested(std::string_view name, const JsonWriter& value) {
  member(name, value.str());
  return *this;
}

JsonWriter& JsonWriter::element(const JsonWriter& value) {
  member({}, value.str());
  return *this;
}

JsonWriter& JsonWriter::element(std::string_view value) {
  member({}, jsonString(value));
  return *this;
}

// str() leaves body_ intact, so it may be called more than once and the writer can still be
// extended afterwards.
std::string JsonWriter::str() const {
  return open_ + body_ + close_;
}

std::optional<JsonFields> readFlatJsonObject(std::string_view json) {
  return FlatReader(json).read();
}

}  // namespace kelto::service

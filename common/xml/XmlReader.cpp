// The reply reader: a small, strict, non-validating XML 1.0 parser that builds the element tree.
// Replies come from outside, so it never recurses per element (nesting is bounded), never expands
// DTD entities, and does work linear in the input. Texts keep their bytes: no line-end normalisation
// and no re-encoding, whatever the declaration names.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <vector>

#include "text/Utf8Append.h"
#include "xml/XmlDocument.h"
#include "xml/XmlError.h"

namespace kelto {
namespace {

constexpr size_t kMaxDepth = 256;

enum CharClass : std::uint8_t {
  kSpace = 1,      // XML white space: blank, TAB, CR, LF
  kNameStart = 2,  // letters, '_', ':' and every byte of a multi-byte sequence
  kName = 4,       // name characters: the above plus digits, '-', '.'
  kForbidden = 8,  // C0 controls that are not XML characters
  kTextStop = 16,  // bytes where a run of character data needs a closer look
};

constexpr std::array<std::uint8_t, 256> MakeCharClasses() {
  std::array<std::uint8_t, 256> classes{};
  for (int c = 0; c < 0x20; ++c) classes[c] = kForbidden | kTextStop;
  for (int c : {' ', '\t', '\r', '\n'}) classes[c] = kSpace;
  for (int c = 'a'; c <= 'z'; ++c) classes[c] = kNameStart | kName;
  for (int c = 'A'; c <= 'Z'; ++c) classes[c] = kNameStart | kName;
  for (int c = 0x80; c < 0x100; ++c) classes[c] = kNameStart | kName;
  for (int c : {'_', ':'}) classes[c] = kNameStart | kName;
  for (int c = '0'; c <= '9'; ++c) classes[c] = kName;
  for (int c : {'-', '.'}) classes[c] = kName;
  for (int c : {'<', '&', ']'}) classes[c] |= kTextStop;
  return classes;
}

constexpr std::array<std::uint8_t, 256> kClasses = MakeCharClasses();

bool Is(char c, CharClass cls) {
  return kClasses[static_cast<unsigned char>(c)] & cls;
}

bool IsAsciiDigit(char c) {
  return c >= '0' && c <= '9';
}
bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsVersionNumber(std::string_view v) {
  return v.size() > 2 && v.starts_with("1.") && std::all_of(v.begin() + 2, v.end(), IsAsciiDigit);
}

bool IsEncodingName(std::string_view v) {
  return !v.empty() && IsAsciiLetter(v[0]) && std::all_of(v.begin(), v.end(), [](char c) {
    return IsAsciiLetter(c) || IsAsciiDigit(c) || c == '.' || c == '_' || c == '-';
  });
}

bool IsXmlCodePoint(std::uint32_t cp) {
  if (cp < 0x20) return cp == 0x9 || cp == 0xA || cp == 0xD;
  if (cp <= 0xD7FF) return true;
  if (cp < 0xE000) return false;
  if (cp <= 0xFFFD) return true;
  return cp >= 0x10000 && cp <= 0x10FFFF;
}

}  // namespace

// Reads the caller's bytes and keeps names and texts as views into the document's copy of them, at the same
// offsets; a text with references is decoded over its own bytes in that copy, which it can only shrink.
class XmlReader {
 public:
  explicit XmlReader(std::string_view input) : in_(input) {}

  XmlDocument Read() {
    XmlDocument document;
    copy_ = document.arena_->AllocateChars(in_.size());
    if (!in_.empty()) std::memcpy(copy_, in_.data(), in_.size());
    if (in_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
    if (LookingAtDeclaration()) ReadDeclaration();
    if (!SkipMisc(true)) return document;
    ReadElementTree(document);
    if (SkipMisc(false)) Fail("content after the document element");
    return document;
  }

 private:
  [[noreturn]] void Fail(std::string_view what) const { FailAt(pos_, what); }

  [[noreturn]] void FailAt(size_t at, std::string_view what) const {
    size_t line = 1, lineStart = 0;
    for (size_t i = 0; i < at && i < in_.size(); ++i)
      if (in_[i] == '\n') ++line, lineStart = i + 1;
    throw EXmlError("XML error at line " + std::to_string(line) + ", column " + std::to_string(at - lineStart + 1) +
                    ": " + std::string(what));
  }

  bool AtEnd() const { return pos_ >= in_.size(); }
  bool LookingAt(std::string_view s) const { return in_.substr(pos_).starts_with(s); }
  char Peek() const { return AtEnd() ? '\0' : in_[pos_]; }

  bool SkipSpace() {
    const size_t start = pos_;
    while (!AtEnd() && Is(in_[pos_], kSpace)) ++pos_;
    return pos_ > start;
  }

  void Expect(char c, std::string_view what) {
    if (Peek() != c) Fail(what);
    ++pos_;
  }

  std::string_view ReadName() {
    const size_t start = pos_;
    if (AtEnd() || !Is(in_[pos_], kNameStart)) Fail("a name was expected");
    while (!AtEnd() && Is(in_[pos_], kName)) ++pos_;
    return in_.substr(start, pos_ - start);
  }

  // Every byte of markup other than names must be an XML character (bytes from 0x80 up are taken as they come).
  void CheckChars(size_t from, size_t to) const {
    for (size_t i = from; i < to; ++i)
      if (Is(in_[i], kForbidden)) FailAt(i, "control character not allowed in XML");
  }

  // Finds the terminator of a comment, PI or CDATA section; the characters before it are checked.
  size_t FindEnd(std::string_view terminator, std::string_view construct) {
    const size_t end = in_.find(terminator, pos_);
    if (end == std::string_view::npos) Fail(std::string("unterminated ") + std::string(construct));
    CheckChars(pos_, end);
    return end;
  }

  bool LookingAtDeclaration() const {
    return LookingAt("<?xml") && pos_ + 5 < in_.size() && (Is(in_[pos_ + 5], kSpace) || in_[pos_ + 5] == '?');
  }

  // <?xml version="1.x" [encoding="..."] [standalone="yes|no"]?> — checked, then only skipped: the bytes of the
  // document are taken as they stand whatever encoding it names.
  void ReadDeclaration() {
    pos_ += 5;
    std::array<std::pair<std::string_view, std::string_view>, 3> attributes;
    size_t count = 0;
    for (;;) {
      const bool spaced = SkipSpace();
      if (LookingAt("?>")) break;
      if (!spaced || count == attributes.size()) Fail("malformed XML declaration");
      auto& [name, value] = attributes[count++];
      name = ReadName();
      SkipSpace();
      Expect('=', "'=' expected in the XML declaration");
      SkipSpace();
      const char quote = Peek();
      if (quote != '"' && quote != '\'') Fail("quoted value expected in the XML declaration");
      const size_t end = in_.find(quote, ++pos_);
      if (end == std::string_view::npos) Fail("unterminated XML declaration");
      value = in_.substr(pos_, end - pos_);
      pos_ = end + 1;
    }
    pos_ += 2;
    size_t i = 0;
    if (count == 0 || attributes[0].first != "version" || !IsVersionNumber(attributes[0].second))
      Fail("the XML declaration must start with version=\"1.x\"");
    ++i;
    if (i < count && attributes[i].first == "encoding") {
      if (!IsEncodingName(attributes[i].second)) Fail("malformed encoding name in the XML declaration");
      ++i;
    }
    if (i < count && attributes[i].first == "standalone") {
      if (attributes[i].second != "yes" && attributes[i].second != "no") Fail("standalone must be yes or no");
      ++i;
    }
    if (i != count) Fail("malformed XML declaration");
  }

  // Skips white space, comments and processing instructions outside the document element. Returns true when an
  // element starts here, false at the end of the input.
  bool SkipMisc(bool beforeRoot) {
    for (;;) {
      SkipSpace();
      if (AtEnd()) return false;
      if (LookingAt("<!--")) {
        SkipComment();
      } else if (LookingAt("<?")) {
        SkipProcessingInstruction();
      } else if (LookingAt("<!DOCTYPE")) {
        Fail("document type declarations (DTDs) are not accepted");
      } else if (Peek() == '<' && pos_ + 1 < in_.size() && Is(in_[pos_ + 1], kNameStart)) {
        if (!beforeRoot) Fail("content after the document element");
        return true;
      } else {
        Fail(beforeRoot ? "text or markup before the document element" : "content after the document element");
      }
    }
  }

  void SkipComment() {
    pos_ += 4;
    const size_t end = FindEnd("--", "comment");
    if (end + 2 >= in_.size() || in_[end + 2] != '>') FailAt(end, "'--' not allowed inside a comment");
    pos_ = end + 3;
  }

  void SkipProcessingInstruction() {
    pos_ += 2;
    const std::string_view target = ReadName();
    if (target.size() == 3 && (target[0] | 0x20) == 'x' && (target[1] | 0x20) == 'm' && (target[2] | 0x20) == 'l')
      Fail("XML declaration allowed only at the start of the document");
    if (!LookingAt("?>") && !SkipSpace()) Fail("malformed processing instruction");
    pos_ = FindEnd("?>", "processing instruction") + 2;
  }

  // An element still open, and whether its text is being joined from several runs (around comments, CDATA
  // sections or child elements) in joined_[its depth].
  struct OpenElement {
    XmlElement* element;
    bool joining = false;
  };

  std::string_view Copied(size_t from, size_t size) const { return {copy_ + from, size}; }

  void ReadElementTree(XmlDocument& document) {
    std::vector<OpenElement> open;
    ReadStartTag(document, open);
    while (!open.empty()) {
      if (AtEnd())
        Fail("unexpected end of input: element \"" + std::string(open.back().element->Name()) + "\" is not closed");
      if (in_[pos_] != '<') {
        ReadText(open);
        continue;
      }
      switch (pos_ + 1 < in_.size() ? in_[pos_ + 1] : '\0') {
        case '/':
          ReadEndTag(open);
          break;
        case '?':
          SkipProcessingInstruction();
          break;
        case '!':
          if (LookingAt("<!--")) {
            SkipComment();
          } else if (LookingAt("<![CDATA[")) {
            pos_ += 9;
            const size_t end = FindEnd("]]>", "CDATA section");
            AppendRun(open, Copied(pos_, end - pos_));
            pos_ = end + 3;
          } else {
            Fail("markup declarations are not allowed inside an element");
          }
          break;
        default:
          if (open.size() >= kMaxDepth) Fail("elements nested deeper than " + std::to_string(kMaxDepth) + " levels");
          ReadStartTag(document, open);
      }
    }
  }

  void ReadStartTag(XmlDocument& document, std::vector<OpenElement>& open) {
    ++pos_;
    const size_t nameStart = pos_;
    const std::string_view name = Copied(nameStart, ReadName().size());
    XmlElement& element = document.arena_->NewElementNamed(name);
    if (open.empty())
      document.root_ = &element;
    else
      open.back().element->AdoptChild(element);
    attributeNames_.clear();
    for (;;) {
      const bool spaced = SkipSpace();
      if (Peek() == '/' && pos_ + 1 < in_.size() && in_[pos_ + 1] == '>') {
        pos_ += 2;
        break;
      }
      if (Peek() == '>') {
        ++pos_;
        open.push_back({&element});
        break;
      }
      if (AtEnd()) Fail("unexpected end of input in a start tag");
      if (!spaced) Fail("white space expected before an attribute");
      ReadAttribute();
    }
    if (attributeNames_.size() > 1) CheckUniqueAttributes();
  }

  // Attributes are checked but not kept: the messages carry none.
  void ReadAttribute() {
    attributeNames_.push_back(ReadName());
    SkipSpace();
    Expect('=', "'=' expected after an attribute name");
    SkipSpace();
    const char quote = Peek();
    if (quote != '"' && quote != '\'') Fail("attribute value must be quoted");
    ++pos_;
    for (;;) {
      if (AtEnd()) Fail("unterminated attribute value");
      const char c = in_[pos_];
      if (c == quote) break;
      if (c == '<') Fail("'<' not allowed in an attribute value");
      if (Is(c, kForbidden)) Fail("control character not allowed in XML");
      if (c == '&') {
        scratch_.clear();
        ReadReference(scratch_);
      } else {
        ++pos_;
      }
    }
    ++pos_;
  }

  void CheckUniqueAttributes() {
    std::sort(attributeNames_.begin(), attributeNames_.end());
    const auto duplicate = std::adjacent_find(attributeNames_.begin(), attributeNames_.end());
    if (duplicate != attributeNames_.end()) Fail("duplicate attribute \"" + std::string(*duplicate) + "\"");
  }

  void ReadEndTag(std::vector<OpenElement>& open) {
    const size_t start = pos_;
    pos_ += 2;
    const std::string_view name = ReadName();
    SkipSpace();
    Expect('>', "'>' expected at the end of an end tag");
    XmlElement& element = *open.back().element;
    if (name != element.Name())
      FailAt(start, "end tag \"" + std::string(name) + "\" does not match \"" + std::string(element.Name()) + "\"");
    if (open.back().joining) element.text_ = element.arena_->Copy(joined_[open.size() - 1]);
    open.pop_back();
  }

  // The first run of an element's text is its text as it stands in the copy; later runs are joined to it.
  void AppendRun(std::vector<OpenElement>& open, std::string_view run) {
    OpenElement& current = open.back();
    XmlElement& element = *current.element;
    if (element.text_.empty()) {
      element.text_ = run;
      return;
    }
    if (joined_.size() < open.size()) joined_.resize(open.size());
    std::string& joined = joined_[open.size() - 1];
    if (!current.joining) {
      joined.assign(element.text_);
      current.joining = true;
    }
    joined.append(run);
  }

  // One run of character data up to the next markup. A run made only of white space lies between elements and is
  // dropped; any other run is kept whole, with its references resolved.
  void ReadText(std::vector<OpenElement>& open) {
    const size_t start = pos_;
    while (pos_ < in_.size() && Is(in_[pos_], kSpace)) ++pos_;
    if (pos_ == in_.size() || in_[pos_] == '<') return;
    bool hasReference = false;
    for (; pos_ < in_.size(); ++pos_) {
      const char c = in_[pos_];
      if (!Is(c, kTextStop)) continue;
      if (c == '<') break;
      if (Is(c, kForbidden)) Fail("control character not allowed in XML");
      if (c == ']' && in_.substr(pos_).starts_with("]]>")) Fail("']]>' not allowed in text");
      if (c == '&') hasReference = true;
    }
    if (!hasReference) {
      AppendRun(open, Copied(start, pos_ - start));
      return;
    }
    const size_t end = pos_;
    char* const decoded = copy_ + start;
    size_t size = 0;
    for (pos_ = start; pos_ < end;) {
      const size_t amp = std::min(in_.substr(0, end).find('&', pos_), end);
      std::memcpy(decoded + size, in_.data() + pos_, amp - pos_);
      size += amp - pos_;
      pos_ = amp;
      if (pos_ == end) break;
      scratch_.clear();
      ReadReference(scratch_);
      std::memcpy(decoded + size, scratch_.data(), scratch_.size());
      size += scratch_.size();
    }
    AppendRun(open, {decoded, size});
  }

  // &name; for the five predefined entities, &#NN; or &#xNN; for a character, written as UTF-8.
  void ReadReference(std::string& out) {
    const size_t start = pos_++;
    if (Peek() == '#') {
      ++pos_;
      const bool hex = Peek() == 'x';
      if (hex) ++pos_;
      std::uint32_t cp = 0;
      size_t digits = 0;
      for (; !AtEnd() && in_[pos_] != ';'; ++pos_, ++digits) {
        const char c = in_[pos_];
        int digit;
        if (c >= '0' && c <= '9')
          digit = c - '0';
        else if (hex && c >= 'a' && c <= 'f')
          digit = c - 'a' + 10;
        else if (hex && c >= 'A' && c <= 'F')
          digit = c - 'A' + 10;
        else
          FailAt(start, "malformed character reference");
        cp = cp * (hex ? 16 : 10) + static_cast<std::uint32_t>(digit);
        if (cp > 0x10FFFF) FailAt(start, "character reference out of range");
      }
      if (AtEnd() || digits == 0) FailAt(start, "malformed character reference");
      if (!IsXmlCodePoint(cp)) FailAt(start, "character reference to a character not allowed in XML");
      ++pos_;
      AppendUtf8(out, cp);
      return;
    }
    const size_t nameStart = pos_;
    while (!AtEnd() && Is(in_[pos_], kName)) ++pos_;
    const std::string_view name = in_.substr(nameStart, pos_ - nameStart);
    if (Peek() != ';' || name.empty()) FailAt(start, "'&' must start an entity or character reference");
    ++pos_;
    static constexpr std::pair<std::string_view, char> kEntities[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    for (const auto& [entity, c] : kEntities) {
      if (name == entity) {
        out.push_back(c);
        return;
      }
    }
    FailAt(start, "unknown entity \"" + std::string(name) + "\"");
  }

  std::string_view in_;
  char* copy_ = nullptr;
  size_t pos_ = 0;
  std::vector<std::string_view> attributeNames_;
  std::string scratch_;
  std::vector<std::string> joined_;
};

XmlDocument XmlDocument::Load(std::string_view bytes) {
  return XmlReader(bytes).Read();
}

}  // namespace kelto

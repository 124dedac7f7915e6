/*
 * Links and searches the element tree and turns a document into its request text. SaveTo writes
 * the fixed declaration, then WriteElement recurses once per nesting level, putting each element
 * after CR LF and one TAB per depth, with texts escaped. WriteElement reserves room in a TextSink
 * before writing, and the sink then copies without checks.
 */
#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "xml/XmlDocument.h"
#include "xml/XmlError.h"
#include "xml/XmlEscape.h"

namespace kelto {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

bool HoldsLineBreak(std::string_view text) {
  return text.find('\n') != std::string_view::npos || text.find('\r') != std::string_view::npos;
}

// Writes into the caller's string through a cursor: room for a whole element is made once, and every piece after
// that is a plain copy with no capacity check of its own.
class TextSink {
 public:
  // The string is grown to its whole capacity so allocated room is used before any resize; used_
  // marks the real end until the destructor trims to it.
  explicit TextSink(std::string& out) : out_(out), used_(out.size()) { out_.resize(std::max(out_.capacity(), used_)); }
  ~TextSink() { out_.resize(used_); }

  void Reserve(size_t size) {
    if (out_.size() - used_ < size) out_.resize(std::max(out_.size() * 2, used_ + size));
  }
  void Put(std::string_view text) {
    if (text.empty()) return;  // an empty view may carry no address at all
    std::memcpy(out_.data() + used_, text.data(), text.size());
    used_ += text.size();
  }
  void Put(char c) { out_[used_++] = c; }
  void Repeat(char c, size_t count) {
    std::memset(out_.data() + used_, c, count);
    used_ += count;
  }
  void PutEscaped(std::string_view text) {
    size_t plain = 0;
    for (size_t i = FindXmlEscaped(text, 0); i < text.size(); i = FindXmlEscaped(text, plain)) {
      Put(text.substr(plain, i - plain));
      Put(XmlEntity(text[i]));
      plain = i + 1;
    }
    Put(text.substr(plain));
  }
  // CR LF and one TAB per depth.
  void PutLineStart(size_t depth) {
    Put(std::string_view("\r\n"));
    Repeat('\t', depth);
  }

 private:
  std::string& out_;
  size_t used_;
};

void WriteElement(TextSink& out, const XmlElement& element, size_t depth) {
  const std::string_view name = element.Name();
  const std::string_view text = element.Text();
  const XmlChildren children = element.Children();
  // Both line starts, both tags and the text at its most escaped.
  out.Reserve(2 * (depth + 2) + 2 * name.size() + 5 + kXmlEscapedGrowth * text.size());
  // For depth 1, name "value" and text "a<b" that is 6 + 10 + 5 + 18 = 39 bytes, enough even if
  // every text character became "&quot;".
  out.PutLineStart(depth);
  out.Put('<');
  out.Put(name);
  if (text.empty() && children.empty()) {
    out.Put(std::string_view("/>"));
    return;
  }
  out.Put('>');
  out.PutEscaped(text);
  if (!children.empty()) {
    for (const XmlElement* child : children) WriteElement(out, *child, depth + 1);
    // The children used up the first reservation, so the closing line start and end tag need room
    // of their own.
    out.Reserve(depth + 2 + name.size() + 3);
    out.PutLineStart(depth);
  } else if (HoldsLineBreak(text)) {
    // A multi-line text closes on a line of its own, at the element's indentation.
    if (text.ends_with("\r\n"))
      out.Repeat('\t', depth);
    else
      out.PutLineStart(depth);
  }
  // After a multi-line text such as "a\nb" at depth 1 this end tag follows "\r\n\t"; a text
  // already ending in CR LF gets the tabs alone.
  out.Put(std::string_view("</"));
  out.Put(name);
  out.Put('>');
}

}  // namespace

XmlElement& XmlElement::AppendElement(std::string_view name) {
  XmlElement& child = arena_->NewElement(name);
  AdoptChild(child);
  return child;
}

// Appending through lastChild_ means building n children never walks the sibling chain.
void XmlElement::AdoptChild(XmlElement& child) {
  if (lastChild_)
    lastChild_->next_ = &child;
  else
    firstChild_ = &child;
  lastChild_ = &child;
  ++childCount_;
}

const XmlElement* XmlElement::FindChild(std::string_view name) const {
  for (const XmlElement* child = firstChild_; child; child = child->next_)
    if (child->name_ == name) return child;
  return nullptr;
}

const XmlElement& XmlElement::RequiredChild(std::string_view name) const {
  if (const XmlElement* child = FindChild(name)) return *child;
  throw EXmlError("Element \"" + std::string(name) + "\" not found");
}

std::vector<const XmlElement*> XmlElement::Members() const {
  std::vector<const XmlElement*> members;
  for (const XmlElement* child = firstChild_; child; child = child->next_)
    if (child->name_ == "member") members.push_back(child);
  return members;
}

const XmlElement* XmlChildren::operator[](size_t index) const {
  const XmlElement* child = parent_->firstChild_;
  for (; index > 0; --index) child = child->next_;
  return child;
}

const XmlElement* XmlChildren::at(size_t index) const {
  // The stored count is checked first because operator[] does no check of its own.
  if (index >= size()) throw std::out_of_range("no child element at index " + std::to_string(index));
  return (*this)[index];
}

// The arena lives on the heap so that moving a document keeps its address, which every element
// holds, unchanged.
XmlDocument::XmlDocument() : arena_(std::make_unique<XmlArena>()) {}

XmlDocument::~XmlDocument() = default;

XmlDocument XmlDocument::NewCall() {
  XmlDocument document;
  document.SetDocumentElement("methodCall");
  return document;
}

XmlElement& XmlDocument::SetDocumentElement(std::string_view name) {
  root_ = &arena_->NewElement(name);
  return *root_;
}

void XmlDocument::Clear() {
  // Every element and view taken from the document before this becomes invalid, since Reset hands
  // their bytes out again.
  root_ = nullptr;
  arena_->Reset();
}

std::string XmlDocument::Save() const {
  std::string out;
  SaveTo(out);
  return out;
}

void XmlDocument::SaveTo(std::string& out) const {
  out.append(kDeclaration);
  // A document without a document element saves as the declaration alone.
  if (!root_) return;
  TextSink sink(out);
  WriteElement(sink, *root_, 0);
}

}  // namespace kelto

#include "xml/XmlDocument.h"

#include "xml/XmlError.h"
#include "xml/XmlEscape.h"

namespace kelto {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

// Appends the text with its four entities; returns whether it holds a line break.
bool AppendText(std::string& out, std::string_view text) {
  AppendXmlEscaped(out, text);
  return text.find_first_of("\r\n") != std::string_view::npos;
}

// CR LF and one TAB per depth, in one append for the usual depths.
void AppendLineStart(std::string& out, size_t depth) {
  static constexpr std::string_view kLineStarts = "\r\n\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t\t";
  if (depth + 2 <= kLineStarts.size()) {
    out.append(kLineStarts.substr(0, depth + 2));
  } else {
    out.append(kLineStarts);
    out.append(depth + 2 - kLineStarts.size(), '\t');
  }
}

void WriteElement(std::string& out, const XmlElement& element, size_t depth) {
  AppendLineStart(out, depth);
  out.push_back('<');
  out.append(element.Name());
  const std::string& text = element.Text();
  if (text.empty() && element.Children().empty()) {
    out.append("/>");
    return;
  }
  out.push_back('>');
  const bool lineBreak = AppendText(out, text);
  if (!element.Children().empty()) {
    for (const auto& child : element.Children()) WriteElement(out, *child, depth + 1);
    AppendLineStart(out, depth);
  } else if (lineBreak) {
    // A multi-line text closes on a line of its own, at the element's indentation.
    if (text.ends_with("\r\n"))
      out.append(depth, '\t');
    else
      AppendLineStart(out, depth);
  }
  out.append("</");
  out.append(element.Name());
  out.push_back('>');
}

}  // namespace

XmlElement& XmlElement::AppendElement(std::string name) {
  children_.push_back(std::make_unique<XmlElement>(std::move(name)));
  return *children_.back();
}

const XmlElement* XmlElement::FindChild(std::string_view name) const {
  for (const auto& child : children_)
    if (child->Name() == name) return child.get();
  return nullptr;
}

const XmlElement& XmlElement::RequiredChild(std::string_view name) const {
  if (const XmlElement* child = FindChild(name)) return *child;
  throw EXmlError("Element \"" + std::string(name) + "\" not found");
}

std::vector<const XmlElement*> XmlElement::Members() const {
  std::vector<const XmlElement*> members;
  for (const auto& child : children_)
    if (child->Name() == "member") members.push_back(child.get());
  return members;
}

XmlDocument XmlDocument::NewCall() {
  XmlDocument document;
  document.SetDocumentElement("methodCall");
  return document;
}

XmlElement& XmlDocument::SetDocumentElement(std::string name) {
  root_ = std::make_unique<XmlElement>(std::move(name));
  return *root_;
}

std::string XmlDocument::Save() const {
  std::string out;
  SaveTo(out);
  return out;
}

void XmlDocument::SaveTo(std::string& out) const {
  out.append(kDeclaration);
  if (root_) WriteElement(out, *root_, 0);
}

}  // namespace kelto

#include "protocol/XmlDocument.h"

#include "protocol/KeltoException.h"

namespace kelto {
namespace {

constexpr std::string_view kDeclaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";

void AppendEscaped(std::string& out, std::string_view text) {
  size_t plain = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    const char* entity = nullptr;
    switch (text[i]) {
      case '"': entity = "&quot;"; break;
      case '&': entity = "&amp;"; break;
      case '<': entity = "&lt;"; break;
      case '>': entity = "&gt;"; break;
      default: continue;
    }
    out.append(text.substr(plain, i - plain));
    out.append(entity);
    plain = i + 1;
  }
  out.append(text.substr(plain));
}

void AppendLineStart(std::string& out, size_t depth) {
  out.append("\r\n");
  out.append(depth, '\t');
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
  AppendEscaped(out, text);
  if (!element.Children().empty()) {
    for (const auto& child : element.Children()) WriteElement(out, *child, depth + 1);
    AppendLineStart(out, depth);
  } else if (text.find_first_of("\r\n") != std::string::npos) {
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

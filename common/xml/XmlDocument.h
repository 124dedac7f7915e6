#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "xml/XmlError.h"

namespace kelto {

// One element of a call or reply. Texts are bytes: written and read without any re-encoding.
class XmlElement {
 public:
  explicit XmlElement(std::string name) : name_(std::move(name)) {}
  XmlElement(const XmlElement&) = delete;
  XmlElement& operator=(const XmlElement&) = delete;

  const std::string& Name() const { return name_; }
  const std::string& Text() const { return text_; }
  void SetText(std::string text) { text_ = std::move(text); }
  void AppendText(std::string_view text) { text_.append(text); }

  XmlElement& AppendElement(std::string name);
  const std::vector<std::unique_ptr<XmlElement>>& Children() const { return children_; }

  // First child element of that name, or null.
  const XmlElement* FindChild(std::string_view name) const;
  // First child element of that name; raises EXmlError naming the element when there is none.
  const XmlElement& RequiredChild(std::string_view name) const;
  // All child elements named "member", in document order.
  std::vector<const XmlElement*> Members() const;

 private:
  std::string name_;
  std::string text_;
  std::vector<std::unique_ptr<XmlElement>> children_;
};

class XmlDocument {
 public:
  XmlDocument() = default;
  // A new call document: declaration version 1.0, encoding UTF-8, root element methodCall.
  static XmlDocument NewCall();
  // Parses a reply. An empty or element-less input gives a document without a document element;
  // malformed XML raises EXmlError.
  static XmlDocument Load(std::string_view bytes);

  XmlElement* DocumentElement() { return root_.get(); }
  const XmlElement* DocumentElement() const { return root_.get(); }
  XmlElement& SetDocumentElement(std::string name);

  // The exact text form that goes into the request body.
  std::string Save() const;
  void SaveTo(std::string& out) const;

 private:
  std::unique_ptr<XmlElement> root_;
};

}  // namespace kelto

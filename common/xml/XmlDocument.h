#pragma once

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xml/XmlArena.h"
#include "xml/XmlError.h"

namespace kelto {

class XmlChildren;

// One element of a call or reply. Texts are bytes: written and read without any re-encoding. Elements live in their
// document's arena and are never freed one by one; names and texts are views into it, valid while the document is.
class XmlElement {
 public:
  XmlElement(const XmlElement&) = delete;
  XmlElement& operator=(const XmlElement&) = delete;

  std::string_view Name() const { return name_; }
  std::string_view Text() const { return text_; }
  void SetText(std::string_view text) { text_ = arena_->Copy(text); }

  XmlElement& AppendElement(std::string_view name);
  XmlChildren Children() const;

  // First child element of that name, or null.
  const XmlElement* FindChild(std::string_view name) const;
  // First child element of that name; raises EXmlError naming the element when there is none.
  const XmlElement& RequiredChild(std::string_view name) const;
  // All child elements named "member", in document order.
  std::vector<const XmlElement*> Members() const;

 private:
  friend class XmlArena;
  friend class XmlChildren;
  friend class XmlReader;
  friend class XmlDocument;

  XmlElement(XmlArena& arena, std::string_view name) : arena_(&arena), name_(name) {}
  void AdoptChild(XmlElement& child);

  XmlArena* arena_;
  std::string_view name_;
  std::string_view text_;
  XmlElement* firstChild_ = nullptr;
  XmlElement* lastChild_ = nullptr;
  XmlElement* next_ = nullptr;
  std::uint32_t childCount_ = 0;
};

// The child elements of one element, in document order: a view that walks the sibling chain. Indexing walks from
// the first child, so it suits the few leading children a caller picks out; loops use the iterators.
class XmlChildren {
 public:
  class Iterator {
   public:
    using iterator_category = std::forward_iterator_tag;
    using value_type = const XmlElement*;
    using difference_type = std::ptrdiff_t;
    using pointer = const value_type*;
    using reference = value_type;

    Iterator() = default;
    explicit Iterator(const XmlElement* at) : at_(at) {}
    const XmlElement* operator*() const { return at_; }
    Iterator& operator++() {
      at_ = at_->next_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      ++*this;
      return before;
    }
    bool operator==(const Iterator&) const = default;

   private:
    const XmlElement* at_ = nullptr;
  };

  explicit XmlChildren(const XmlElement& parent) : parent_(&parent) {}
  Iterator begin() const { return Iterator(parent_->firstChild_); }
  Iterator end() const { return Iterator(); }
  size_t size() const { return parent_->childCount_; }
  bool empty() const { return parent_->childCount_ == 0; }
  const XmlElement* front() const { return parent_->firstChild_; }
  const XmlElement* operator[](size_t index) const;
  // The child at that index; raises std::out_of_range past the last.
  const XmlElement* at(size_t index) const;

 private:
  const XmlElement* parent_;
};

inline XmlChildren XmlElement::Children() const {
  return XmlChildren(*this);
}

class XmlDocument {
 public:
  XmlDocument();
  XmlDocument(XmlDocument&& other) noexcept
      : arena_(std::move(other.arena_)), root_(std::exchange(other.root_, nullptr)) {}
  XmlDocument& operator=(XmlDocument&& other) noexcept {
    arena_ = std::move(other.arena_);
    root_ = std::exchange(other.root_, nullptr);
    return *this;
  }
  ~XmlDocument();

  // A new call document: declaration version 1.0, encoding UTF-8, root element methodCall.
  static XmlDocument NewCall();
  // Parses a reply. An empty or element-less input gives a document without a document element;
  // malformed XML raises EXmlError. The document keeps its own copy of the bytes.
  static XmlDocument Load(std::string_view bytes);

  XmlElement* DocumentElement() { return root_; }
  const XmlElement* DocumentElement() const { return root_; }
  XmlElement& SetDocumentElement(std::string_view name);
  // Drops every element; the memory stays with the document for the next one built in it.
  void Clear();

  // The exact text form that goes into the request body.
  std::string Save() const;
  void SaveTo(std::string& out) const;

 private:
  friend class XmlReader;

  std::unique_ptr<XmlArena> arena_;
  XmlElement* root_ = nullptr;
};

}  // namespace kelto

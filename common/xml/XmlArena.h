#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

namespace kelto {

class XmlElement;

// The memory of one XML document: elements and their texts are carved out of a few large blocks and freed all at
// once, so a document of thousands of elements costs a handful of allocations instead of one or more per element.
class XmlArena {
 public:
  XmlArena() = default;
  XmlArena(const XmlArena&) = delete;
  XmlArena& operator=(const XmlArena&) = delete;

  XmlElement& NewElement(std::string_view name);
  // The same for a name that lives in this arena already.
  XmlElement& NewElementNamed(std::string_view name);
  // Room for size bytes that stays put until Reset; an empty request gets no room.
  char* AllocateChars(size_t size);
  // The text copied into the arena; an empty text stays an empty view.
  std::string_view Copy(std::string_view text);
  // Forgets everything carved out so far. The blocks become one block of their total size, so that a document
  // built again to the same size needs no further allocation.
  void Reset();

 private:
  struct Block {
    std::unique_ptr<std::byte[]> bytes;
    size_t size;
  };

  void* Allocate(size_t size, size_t alignment);
  void* AllocateInNewBlock(size_t size, size_t alignment);

  std::vector<Block> blocks_;
  std::byte* next_ = nullptr;
  size_t left_ = 0;
};

}  // namespace kelto

/*
 * Hands out aligned pieces of large blocks by moving the cursor next_ through the current block,
 * while left_ counts the bytes after it. Allocate pads the cursor and, once the block is spent,
 * AllocateInNewBlock adds a block and tries again. Nothing is freed singly; Reset rewinds to the
 * first block.
 */
#include "xml/XmlArena.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "xml/XmlDocument.h"

namespace kelto {
namespace {

constexpr size_t kFirstBlock = 16 * 1024;
constexpr size_t kLargestBlock = 1024 * 1024;

}  // namespace

XmlElement& XmlArena::NewElement(std::string_view name) {
  return NewElementNamed(Copy(name));
}

XmlElement& XmlArena::NewElementNamed(std::string_view name) {
  void* room = Allocate(sizeof(XmlElement), alignof(XmlElement));
  return *new (room) XmlElement(*this, name);
}

char* XmlArena::AllocateChars(size_t size) {
  return size == 0 ? nullptr : static_cast<char*>(Allocate(size, 1));
}

std::string_view XmlArena::Copy(std::string_view text) {
  if (text.empty()) return {};
  char* room = AllocateChars(text.size());
  std::memcpy(room, text.data(), text.size());
  return {room, text.size()};
}

void XmlArena::Reset() {
  if (blocks_.size() > 1) {
    size_t total = 0;
    for (const Block& block : blocks_) total += block.size;
    blocks_.clear();
    blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(total), total});
  }
  next_ = blocks_.empty() ? nullptr : blocks_.front().bytes.get();
  left_ = blocks_.empty() ? 0 : blocks_.front().size;
}

void* XmlArena::Allocate(size_t size, size_t alignment) {
  // With next_ at an address ending in 0x5 and alignment 8, padding is 3; a null next_ gives 0 and
  // then falls to a new block.
  const size_t padding = (alignment - reinterpret_cast<std::uintptr_t>(next_) % alignment) % alignment;
  if (next_ == nullptr || padding + size > left_) return AllocateInNewBlock(size, alignment);
  std::byte* room = next_ + padding;
  next_ = room + size;
  left_ -= padding + size;
  return room;
}

// Blocks double up to a megabyte. A request larger than half a block (a whole reply's bytes) gets a block of its
// own, and the current block goes on serving the small ones.
void* XmlArena::AllocateInNewBlock(size_t size, size_t alignment) {
  const size_t blockSize = blocks_.empty() ? kFirstBlock : std::min(blocks_.back().size * 2, kLargestBlock);
  // With no blocks yet, a request over 8 KiB less its alignment goes alone; inserting it before
  // the last block keeps back() the block the cursor is in.
  if (size + alignment > blockSize / 2) {
    const auto before = blocks_.empty() ? blocks_.end() : blocks_.end() - 1;
    return blocks_.insert(before, {std::make_unique_for_overwrite<std::byte[]>(size), size})->bytes.get();
  }
  blocks_.push_back({std::make_unique_for_overwrite<std::byte[]>(blockSize), blockSize});
  next_ = blocks_.back().bytes.get();
  left_ = blockSize;
  // The fresh block holds at least twice size plus alignment, so this call cannot come back here.
  return Allocate(size, alignment);
}

}  // namespace kelto

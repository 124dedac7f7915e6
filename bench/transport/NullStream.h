#pragma once

#include <cstdint>

#include "ports/Streams.h"

namespace kelto {

// Discards what it is given; the transfer is measured, not the destination.
class TNullStream final : public TStream {
 public:
  void Write(const void*, size_t size) override { size_ += static_cast<std::int64_t>(size); }
  size_t Read(void*, size_t) override { return 0; }
  std::int64_t Size() const override { return size_; }
  std::int64_t Position() const override { return size_; }
  void SetPosition(std::int64_t) override {}

 private:
  std::int64_t size_ = 0;
};

}  // namespace kelto

#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

namespace kelto {

// A byte stream with a position, as the transfers and the download use it.
class TStream {
 public:
  virtual ~TStream() = default;
  virtual void Write(const void* data, size_t size) = 0;
  // Reads up to size bytes at the position; returns how many were read.
  virtual size_t Read(void* data, size_t size) = 0;
  virtual std::int64_t Size() const = 0;
  virtual std::int64_t Position() const = 0;
  virtual void SetPosition(std::int64_t position) = 0;
};

class TMemoryStream final : public TStream {
 public:
  TMemoryStream() = default;
  explicit TMemoryStream(std::string bytes) : bytes_(std::move(bytes)) {}
  void Write(const void* data, size_t size) override;
  size_t Read(void* data, size_t size) override;
  std::int64_t Size() const override { return static_cast<std::int64_t>(bytes_.size()); }
  std::int64_t Position() const override { return static_cast<std::int64_t>(position_); }
  void SetPosition(std::int64_t position) override { position_ = static_cast<size_t>(position); }
  const std::string& Bytes() const { return bytes_; }
  void Clear() {
    bytes_.clear();
    position_ = 0;
  }

 private:
  std::string bytes_;
  size_t position_ = 0;
};

// A file opened for writing (created or truncated) or for reading; raises EKeltoException when it cannot be opened.
class TFileStream final : public TStream {
 public:
  enum class Mode { Create, OpenRead };
  TFileStream(const std::string& path, Mode mode);
  ~TFileStream() override;
  TFileStream(const TFileStream&) = delete;
  TFileStream& operator=(const TFileStream&) = delete;
  void Write(const void* data, size_t size) override;
  size_t Read(void* data, size_t size) override;
  std::int64_t Size() const override;
  std::int64_t Position() const override;
  void SetPosition(std::int64_t position) override;

 private:
  std::FILE* file_ = nullptr;
};

}  // namespace kelto

#include "ports/Streams.h"

#include <cstring>

#include "ports/KeltoException.h"
#include "ports/Utf8.h"

namespace kelto {

void TMemoryStream::Write(const void* data, size_t size) {
  if (position_ > bytes_.size()) bytes_.resize(position_);
  const size_t overlap = std::min(size, bytes_.size() - position_);
  bytes_.replace(position_, overlap, static_cast<const char*>(data), size);
  position_ += size;
}

size_t TMemoryStream::Read(void* data, size_t size) {
  if (position_ >= bytes_.size()) return 0;
  const size_t count = std::min(size, bytes_.size() - position_);
  std::memcpy(data, bytes_.data() + position_, count);
  position_ += count;
  return count;
}

namespace {

std::FILE* OpenFile(const std::string& path, TFileStream::Mode mode) {
#ifdef _WIN32
  // The C run-time's narrow names are in the ANSI code page; the agent's paths are UTF-8.
  const std::u16string wide = Utf8ToUtf16(path);
  return _wfopen(reinterpret_cast<const wchar_t*>(wide.c_str()), mode == TFileStream::Mode::Create ? L"w+b" : L"rb");
#else
  return std::fopen(path.c_str(), mode == TFileStream::Mode::Create ? "w+b" : "rb");
#endif
}

}  // namespace

TFileStream::TFileStream(const std::string& path, Mode mode) {
  file_ = OpenFile(path, mode);
  if (!file_) throw EKeltoException("Cannot open file \"" + path + "\". " + std::strerror(errno));
}

TFileStream::~TFileStream() {
  std::fclose(file_);
}

void TFileStream::Write(const void* data, size_t size) {
  if (std::fwrite(data, 1, size, file_) != size) throw EKeltoException("Stream write error");
}

size_t TFileStream::Read(void* data, size_t size) {
  return std::fread(data, 1, size, file_);
}

std::int64_t TFileStream::Size() const {
  const std::int64_t position = Position();
  std::fseek(file_, 0, SEEK_END);
  const std::int64_t size = Position();
  std::fseek(file_, static_cast<long>(position), SEEK_SET);
  return size;
}

std::int64_t TFileStream::Position() const {
  return std::ftell(file_);
}

void TFileStream::SetPosition(std::int64_t position) {
  std::fseek(file_, static_cast<long>(position), SEEK_SET);
}

}  // namespace kelto

#pragma once

#include <functional>
#include <string>

namespace kelto {

// What a file held when it was opened for appending.
struct TAppendStart {
  bool Created = false;     // it did not exist before
  bool HasContent = false;  // it already holds bytes
};

// Appends to files that others may read while they are written.
class IFileAppender {
 public:
  virtual ~IFileAppender() = default;
  // Opens path for appending, creating it, and writes at its end what bytes returns for the file as it was.
  // Raises EOSError, with the system's reason, when the file cannot be opened or written whole.
  virtual void Append(const std::string& path, const std::function<std::string(const TAppendStart&)>& bytes) = 0;
};

}  // namespace kelto

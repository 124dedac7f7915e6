#pragma once

#include <windows.h>

#include <memory>

namespace kelto {

// A kernel object handle closed when it goes out of scope.
struct TKernelHandleCloser {
  void operator()(HANDLE handle) const {
    if (handle && handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
  }
};
using TUniqueHandle = std::unique_ptr<void, TKernelHandleCloser>;

}  // namespace kelto

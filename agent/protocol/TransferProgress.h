#pragma once

#include <cstdint>
#include <functional>

#include "ports/Transport.h"

namespace kelto {

// Bytes moved so far in the current transfer, reported on the thread that moves them.
using TTransferProgress = std::function<void(TWorkMode mode, std::int64_t count)>;

}  // namespace kelto

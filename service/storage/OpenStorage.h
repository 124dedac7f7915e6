#pragma once

#include "storage/Storage.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace kelto::service {

// The storage a --database setting names: a postgresql:// URI, or empty for the SQLite file in dataDir.
// description tells where it is, without any password. Throws StorageError.
std::unique_ptr<Storage> openStorage(const std::string& database, const std::filesystem::path& dataDir,
                                     std::size_t connections, const std::function<void(const std::string&)>& log,
                                     std::string& description);

}  // namespace kelto::service

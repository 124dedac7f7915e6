#pragma once

#include "catalogue/DriverInf.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace kelto::service {

// One downloadable driver package file of the catalogue folder.
struct CataloguePackage {
  std::string relativePath;  // below the catalogue folder, '/'-separated
  std::filesystem::path file;
  std::uint64_t size = 0;
  std::string urlPath;  // "/packages/..." percent-encoded
  std::string sha256;   // of the file, lower-case hex; what the package statement vouches for
};

struct CatalogueInf {
  std::size_t package = 0;
  std::string pathInPackage;  // as the archive names it, '/'-separated
  DriverInf driver;
};

// Where an id occurs: which INF, which model line, at which place of that line's id list (0 = hardware id).
struct IndexHit {
  std::uint32_t inf;
  std::uint32_t model;
  std::uint32_t position;
};

using CatalogueLog = std::function<void(const std::string&)>;

// The driver packages and every INF in them, indexed from id (upper case) to model lines.
// Built once at start-up and read-only afterwards, so request threads share it without locks.
class Catalogue {
 public:
  // Reads every .zip, .cab and .7z below folder. Unreadable archives and INFs are logged and skipped.
  static Catalogue load(const std::filesystem::path& folder, const CatalogueLog& log);

  std::size_t addPackage(CataloguePackage package);
  // Returns what the log should say about the file; throws InfError when it is not taken.
  std::vector<std::string> addInf(std::size_t package, std::string pathInPackage, std::string_view infBytes);

  const std::vector<IndexHit>* lookup(const std::string& upperId) const;
  const CataloguePackage* packageByUrlPath(std::string_view urlPath) const;

  const std::vector<CataloguePackage>& packages() const { return packages_; }
  const std::vector<CatalogueInf>& infs() const { return infs_; }

 private:
  std::vector<CataloguePackage> packages_;
  std::vector<CatalogueInf> infs_;
  std::unordered_map<std::string, std::vector<IndexHit>> index_;
  std::unordered_map<std::string, std::size_t> byUrlPath_;
};

// Percent-encodes a relative path for a URL, keeping '/' separators.
std::string encodeUrlPath(std::string_view path);

}  // namespace kelto::service

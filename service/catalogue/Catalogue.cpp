/*
 * Builds the in-memory driver catalogue. load finds every .zip, .cab and .7z file below the
 * folder, sorts them and reads each with libarchive, collecting its .inf entries. A package is
 * kept only when it opens, has at least one INF and can be hashed. addPackage then gives it a
 * percent-encoded URL path, and addInf parses each INF and indexes every non-empty device id to
 * where it occurs. lookup and packageByUrlPath return pointers into this data, or null when
 * nothing matches.
 */
#include "catalogue/Catalogue.h"

#include "catalogue/PackageSigner.h"
#include "formats/AsciiText.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <limits>
#include <memory>

namespace kelto::service {

namespace {

// INF entries whose declared size is above 16 MiB are not read.
constexpr std::size_t kMaxInfSize = 16 * 1024 * 1024;

bool hasExtension(std::string_view name, std::string_view ext) {
  // The name must be longer than the extension, so ".zip" alone is no package; the match ignores
  // case, so "DRV.ZIP" counts.
  return name.size() > ext.size() && equalsIgnoreCase(name.substr(name.size() - ext.size()), ext);
}

bool isPackageFile(std::string_view name) {
  return hasExtension(name, ".zip") || hasExtension(name, ".cab") || hasExtension(name, ".7z");
}

// Lets unique_ptr free the reader on every skip path of load.
struct ArchiveCloser {
  void operator()(archive* a) const { archive_read_free(a); }
};

}  // namespace

// Letters, digits, "-_.~" and '/' are kept; every other byte becomes %XX in upper-case hex: "a
// b/ü" in UTF-8 gives "a%20b/%C3%BC".
std::string encodeUrlPath(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::size_t Catalogue::addPackage(CataloguePackage package) {
  package.urlPath = "/packages/" + encodeUrlPath(package.relativePath);
  // The map takes the index the package is about to get; a second package with the same URL path
  // takes over the map entry.
  byUrlPath_[package.urlPath] = packages_.size();
  packages_.push_back(std::move(package));
  return packages_.size() - 1;
}

std::vector<std::string> Catalogue::addInf(std::size_t package, std::string pathInPackage, std::string_view infBytes) {
  // Parsing runs before anything is added, so an InfError leaves the catalogue unchanged.
  CatalogueInf entry{package, std::move(pathInPackage), readDriverInf(InfFile::parse(infBytes))};
  const auto infIndex = static_cast<std::uint32_t>(infs_.size());
  for (std::size_t m = 0; m < entry.driver.models.size(); ++m) {
    const auto& ids = entry.driver.models[m].ids;
    // p keeps the id's place in its line, with 0 as the hardware id; ids {"", "PCI\X"} index
    // "PCI\X" at position 1.
    for (std::size_t p = 0; p < ids.size(); ++p)
      if (!ids[p].empty())
        index_[ids[p]].push_back(IndexHit{infIndex, static_cast<std::uint32_t>(m), static_cast<std::uint32_t>(p)});
  }
  // The notes are moved out before the entry itself is moved into infs_.
  std::vector<std::string> notes = std::move(entry.driver.notes);
  infs_.push_back(std::move(entry));
  return notes;
}

const std::vector<IndexHit>* Catalogue::lookup(const std::string& upperId) const {
  const auto it = index_.find(upperId);
  // The pointer refers into the index and stays usable while the catalogue is not changed.
  return it == index_.end() ? nullptr : &it->second;
}

const CataloguePackage* Catalogue::packageByUrlPath(std::string_view urlPath) const {
  const auto it = byUrlPath_.find(std::string(urlPath));
  return it == byUrlPath_.end() ? nullptr : &packages_[it->second];
}

Catalogue Catalogue::load(const std::filesystem::path& folder, const CatalogueLog& log) {
  Catalogue catalogue;
  std::error_code ec;
  // A missing folder gives an empty catalogue, not an error.
  if (!std::filesystem::is_directory(folder, ec)) {
    log("catalogue folder " + folder.string() + " does not exist; no drivers are offered");
    return catalogue;
  }
  std::vector<std::filesystem::path> files;
  // The walk stops at the first error; files found until then are still read.
  for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    if (it->is_regular_file() && isPackageFile(it->path().filename().string())) files.push_back(it->path());
  // Sorting makes package numbers and index order independent of how the file system lists
  // entries.
  std::sort(files.begin(), files.end());

  for (const auto& file : files) {
    const std::string relative = std::filesystem::relative(file, folder).generic_string();
    // A file whose size cannot be read is skipped without a log line.
    const std::uint64_t size = std::filesystem::file_size(file, ec);
    if (ec) continue;
    if (size > static_cast<std::uint64_t>(std::numeric_limits<std::int32_t>::max())) {
      log("skipping " + relative + ": larger than the 2 GiB a package size can state");
      continue;
    }
    std::unique_ptr<archive, ArchiveCloser> reader(archive_read_new());
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_zip(reader.get());
    archive_read_support_format_cab(reader.get());
    archive_read_support_format_7zip(reader.get());
    // The archive is read in blocks of 64 KiB.
    if (archive_read_open_filename(reader.get(), file.c_str(), 64 * 1024) != ARCHIVE_OK) {
      log("skipping " + relative + ": " + archive_error_string(reader.get()));
      continue;
    }
    std::vector<std::pair<std::string, std::string>> infs;
    bool failed = false;
    archive_entry* entry = nullptr;
    int rc;
    // Entries that come with ARCHIVE_WARN are still read.
    while ((rc = archive_read_next_header(reader.get(), &entry)) == ARCHIVE_OK || rc == ARCHIVE_WARN) {
      const char* name = archive_entry_pathname(entry);
      if (!name || archive_entry_filetype(entry) != AE_IFREG || !hasExtension(name, ".inf")) continue;
      // The size limit applies only when the archive declares a size.
      if (archive_entry_size_is_set(entry) && archive_entry_size(entry) > static_cast<la_int64_t>(kMaxInfSize))
        continue;
      std::string content;
      char buffer[65536];
      la_ssize_t n;
      // Reading stops once the content has passed 16 MiB, so it can be at most one buffer over
      // that.
      while ((n = archive_read_data(reader.get(), buffer, sizeof buffer)) > 0 && content.size() <= kMaxInfSize)
        content.append(buffer, static_cast<std::size_t>(n));
      if (n < 0) {
        failed = true;
        break;
      }
      infs.emplace_back(name, std::move(content));
    }
    // A failed data read, or a header result other than end of archive, drops the whole package,
    // including INFs already read from it.
    if (failed || rc == ARCHIVE_FATAL || (rc != ARCHIVE_EOF && rc != ARCHIVE_OK)) {
      log("skipping " + relative + ": " +
          (archive_error_string(reader.get()) ? archive_error_string(reader.get()) : "unreadable"));
      continue;
    }
    if (infs.empty()) {
      log("skipping " + relative + ": no INF file inside");
      continue;
    }
    CataloguePackage described{relative, file, size, {}, {}};
    try {
      // The file is hashed only after the archive has proved readable; a hashing failure skips the
      // package.
      described.sha256 = sha256FileHex(file);
    } catch (const std::runtime_error& e) {
      log("skipping " + relative + ": " + e.what());
      continue;
    }
    // The package is added before its INFs, so it stays in the catalogue even if every one of its
    // INFs is refused.
    const std::size_t package = catalogue.addPackage(std::move(described));
    for (auto& [name, content] : infs) {
      const std::string where = relative + ": " + name + ": ";
      try {
        for (const std::string& note : catalogue.addInf(package, name, content)) log(where + note);
      } catch (const InfError& e) {
        log("skipping " + where + e.what());
      }
    }
  }
  // The id count is of distinct ids, not of index hits.
  log("catalogue: " + std::to_string(catalogue.packages_.size()) + " packages, " +
      std::to_string(catalogue.infs_.size()) + " INF files, " + std::to_string(catalogue.index_.size()) +
      " device ids");
  return catalogue;
}

}  // namespace kelto::service

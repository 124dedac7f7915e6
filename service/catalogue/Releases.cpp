/*
 * Reads the releases folder. release.conf gives the offered and minimum agent versions and the
 * files to hand out, and the signed manifest and its signature are read as raw bytes beside it.
 * Each key is checked as it is read, and a bad value, an unknown key or a missing file throws, so
 * a broken folder stops the load rather than being half used.
 */
#include "catalogue/Releases.h"

#include "formats/KeyValueFile.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace kelto::service {

namespace {

std::uint32_t parseNumber(std::string_view text, const std::string& context) {
  std::uint64_t value = 0;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Only decimal digits covering the whole text pass, up to 32 bits; an empty text throws.
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size() || value > 0xFFFFFFFFu)
    throw std::runtime_error(context + ": not a version number");
  return static_cast<std::uint32_t>(value);
}

bool isPlainFileName(const std::string& name) {
  // Separators, a colon and the dot names are refused so that folder / name stays inside the
  // releases folder.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find(':') == std::string::npos;
}

std::string readFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that cannot be opened leaves failbit set without eofbit and throws here.
  if (!in.good() && !in.eof()) throw std::runtime_error(path.string() + ": cannot be read");
  return bytes;
}

}  // namespace

std::uint32_t parseAgentVersion(const std::string& text) {
  const auto dot = text.find('.');
  if (dot == std::string::npos) return parseNumber(text, text);
  const std::uint32_t major = parseNumber(std::string_view(text).substr(0, dot), text);
  const std::uint32_t minor = parseNumber(std::string_view(text).substr(dot + 1), text);
  if (major > 0xFFFF || minor > 0xFFFF) throw std::runtime_error(text + ": not a version number");
  // "1.1" gives 1 << 16 | 1 = 65537; "1.2.3" throws because its minor part "2.3" is not a whole
  // number.
  return major << 16 | minor;
}

const ReleaseInfo::File* ReleaseInfo::file(const std::string& name) const {
  for (const auto& f : files)
    if (f.name == name) return &f;
  return nullptr;
}

ReleaseInfo loadReleases(const std::filesystem::path& folder) {
  ReleaseInfo info;
  const auto manifest = folder / "release.conf";
  std::error_code ec;
  if (folder.empty() || !std::filesystem::exists(manifest, ec)) return info;
  for (const auto& [key, value] : readKeyValueFile(manifest)) {
    if (key == "softwareVersion") {
      info.softwareVersion = parseAgentVersion(value);
    } else if (key == "minSoftwareVersion") {
      info.minSoftwareVersion = parseAgentVersion(value);
    } else if (key == "minProtocolVersion") {
      info.minProtocolVersion = parseNumber(value, manifest.string());
    } else if (key == "file") {
      if (!isPlainFileName(value))
        throw std::runtime_error(manifest.string() + ": " + value + " is not a plain file name");
      const auto path = folder / value;
      const auto size = std::filesystem::file_size(path, ec);
      // file_size fails for a missing file, so each listed file must exist when the folder is
      // loaded.
      if (ec) throw std::runtime_error(manifest.string() + ": " + value + " is missing from the releases folder");
      info.files.push_back({value, path, size});
    } else {
      throw std::runtime_error(manifest.string() + ": unknown key " + key);
    }
  }
  const auto signedList = folder / "release.manifest";
  const auto signature = folder / "release.manifest.sig";
  // The manifest and its signature count only as a pair; either one alone throws.
  if (std::filesystem::exists(signedList, ec) != std::filesystem::exists(signature, ec))
    throw std::runtime_error(folder.string() + ": release.manifest and release.manifest.sig go together");
  if (std::filesystem::exists(signedList, ec)) {
    info.manifest = readFile(signedList);
    info.manifestSignature = readFile(signature);
  }
  return info;
}

}  // namespace kelto::service

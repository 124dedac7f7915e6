#include "workflow/UpdateManifest.h"

#include <algorithm>
#include <charconv>

#include "workflow/UpdateFiles.h"

namespace kelto {
namespace {

constexpr std::string_view kHeader = "kelto-update-manifest 1";

// Splits "key: value"; false when the line has another form.
bool Field(std::string_view Line, std::string_view Key, std::string_view& Value) {
  if (Line.size() <= Key.size() + 2 || Line.substr(0, Key.size()) != Key || Line.substr(Key.size(), 2) != ": ")
    return false;
  Value = Line.substr(Key.size() + 2);
  return true;
}

bool IsSha256Hex(std::string_view Hex) {
  return Hex.size() == 64 &&
         std::all_of(Hex.begin(), Hex.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// One part of a file version: decimal digits without a leading zero, at most 65535.
std::optional<std::uint16_t> VersionPart(std::string_view Text) {
  std::uint16_t value = 0;
  const auto [end, error] = std::from_chars(Text.data(), Text.data() + Text.size(), value);
  if (Text.empty() || error != std::errc() || end != Text.data() + Text.size() || (Text.size() > 1 && Text[0] == '0'))
    return std::nullopt;
  return value;
}

// "1.0.13.157": all four parts, so that a build of the same major.minor cannot pass for a later one.
std::optional<TFileVersion> FourPartVersion(std::string_view Text) {
  std::uint16_t parts[4] = {};
  for (int i = 0; i < 4; ++i) {
    const size_t dot = i < 3 ? Text.find('.') : Text.size();
    if (dot == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint16_t> part = VersionPart(Text.substr(0, dot));
    if (!part) return std::nullopt;
    parts[i] = *part;
    Text.remove_prefix(i < 3 ? dot + 1 : dot);
  }
  return TFileVersion{parts[0], parts[1], parts[2], parts[3]};
}

}  // namespace

std::string FileVersionText(const TFileVersion& Version) {
  return std::to_string(Version.Major) + "." + std::to_string(Version.Minor) + "." + std::to_string(Version.Release) +
         "." + std::to_string(Version.Build);
}

std::optional<std::vector<TManifestFile>> ParseUpdateManifest(std::string_view Text) {
  std::vector<std::string_view> lines;
  while (!Text.empty()) {
    const size_t end = Text.find('\n');
    if (end == std::string_view::npos) return std::nullopt;  // every line ends with LF
    lines.push_back(Text.substr(0, end));
    Text.remove_prefix(end + 1);
  }
  if (lines.empty() || lines[0] != kHeader) return std::nullopt;

  std::vector<TManifestFile> files;
  for (size_t i = 1; i < lines.size();) {
    TManifestFile file;
    std::string_view value;
    if (!Field(lines[i++], "file", value) || ClassifyUpdateFile(value, "") == TUpdateFileKind::Skipped)
      return std::nullopt;
    file.Name = value;
    if (i < lines.size() && Field(lines[i], "version", value)) {
      file.Version = FourPartVersion(value);
      if (!file.Version) return std::nullopt;
      ++i;
    }
    if (i >= lines.size() || !Field(lines[i++], "sha256", value) || !IsSha256Hex(value)) return std::nullopt;
    file.Sha256Hex = value;
    const bool repeated = std::any_of(files.begin(), files.end(), [&](const TManifestFile& earlier) {
      return SameFileName(earlier.Name, file.Name);
    });
    if (repeated) return std::nullopt;
    files.push_back(std::move(file));
  }
  if (files.empty()) return std::nullopt;
  return files;
}

}  // namespace kelto

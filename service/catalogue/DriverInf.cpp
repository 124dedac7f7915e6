/*
 * Turns a parsed INF into a DriverInf. readDriverInf takes the provider, class and DriverVer stamp
 * from [Version], then each [Manufacturer] line with its OS decorations, and the model lines of
 * each matching models section with ids in upper case. A DriverStamp holds the date as a yyyymmdd
 * number and four 16-bit version parts; compareStamps orders stamps by date and then by version.
 * chosenDecoration picks, for one manufacturer, which decoration serves a target.
 */
#include "catalogue/DriverInf.h"

#include "formats/AsciiText.h"

#include <charconv>
#include <cstdio>
#include <set>
#include <tuple>

namespace kelto::service {

namespace {

// Only spaces are trimmed: "  12 " gives 12, while "1a", "" and negative numbers fail.
bool parseUnsigned(std::string_view text, int& out) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return false;
  const auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && ptr == text.data() + text.size() && out >= 0;
}

bool parseVersion(std::string_view text, DriverStamp& stamp) {
  std::array<std::uint16_t, 4> parts{};
  std::size_t index = 0;
  while (true) {
    const auto dot = text.find('.');
    int value = 0;
    if (index >= 4 || !parseUnsigned(text.substr(0, dot), value) || value > 0xFFFF) return false;
    parts[index++] = static_cast<std::uint16_t>(value);
    if (dot == std::string_view::npos) break;
    text.remove_prefix(dot + 1);
  }
  stamp.version = parts;
  stamp.hasVersion = true;
  return true;
}

// The day is checked against 1 to 31 for every month.
bool validDate(int year, int month, int day) {
  return year >= 1980 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

// "Models" decorated with "NTamd64" names the section "Models.NTamd64".
std::string sectionName(const DriverManufacturer& manufacturer, const OsDecoration& decoration) {
  return decoration.text.empty() ? manufacturer.modelsSection : manufacturer.modelsSection + "." + decoration.text;
}

}  // namespace

std::string DriverStamp::dateText() const {
  if (date == 0) return {};
  char buffer[16];
  // year * 10000 + month * 100 + day is split back apart: / 10000 gives the year, / 100 % 100 the
  // month, % 100 the day.
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02d", date / 10000, date / 100 % 100, date % 100);
  return buffer;
}

std::string DriverStamp::versionText() const {
  if (!hasVersion) return {};
  return std::to_string(version[0]) + "." + std::to_string(version[1]) + "." + std::to_string(version[2]) + "." +
         std::to_string(version[3]);
}

// The date part before the comma is month/day/year and becomes year * 10000 + month * 100 + day;
// the part after the comma is the version.
DriverStamp parseDriverVer(std::string_view text) {
  DriverStamp stamp;
  const auto comma = text.find(',');
  const std::string date = trim(text.substr(0, comma));
  const auto s1 = date.find('/');
  const auto s2 = s1 == std::string::npos ? std::string::npos : date.find('/', s1 + 1);
  int month = 0, day = 0, year = 0;
  // A date that fails any check leaves date at 0, and the version is still read.
  if (s2 != std::string::npos && parseUnsigned(std::string_view(date).substr(0, s1), month) &&
      parseUnsigned(std::string_view(date).substr(s1 + 1, s2 - s1 - 1), day) &&
      parseUnsigned(std::string_view(date).substr(s2 + 1), year) && validDate(year, month, day))
    stamp.date = year * 10000 + month * 100 + day;
  if (comma != std::string_view::npos) {
    const std::string version = trim(text.substr(comma + 1));
    // A version that fails to parse leaves hasVersion false.
    if (!version.empty()) parseVersion(version, stamp);
  }
  return stamp;
}

// The first eight characters are read as a four-digit year, a two-digit month and a two-digit day,
// so only the compact digits form gives a date.
DriverStamp parseInstalledStamp(std::string_view isoDate, std::string_view version) {
  DriverStamp stamp;
  int year = 0, month = 0, day = 0;
  if (isoDate.size() >= 8 && parseUnsigned(isoDate.substr(0, 4), year) && parseUnsigned(isoDate.substr(4, 2), month) &&
      parseUnsigned(isoDate.substr(6, 2), day) && validDate(year, month, day))
    stamp.date = year * 10000 + month * 100 + day;
  const std::string v = trim(version);
  if (!v.empty()) parseVersion(v, stamp);
  return stamp;
}

// A stamp with no date (0) sorts before any dated one; hasVersion is not compared, so a missing
// version ranks as 0.0.0.0.
int compareStamps(const DriverStamp& a, const DriverStamp& b) {
  if (a.date != b.date) return a.date < b.date ? -1 : 1;
  if (a.version != b.version) return a.version < b.version ? -1 : 1;
  return 0;
}

// Returns the index of the decoration that serves the target, or -1 when none does; index 0 is the
// undecorated section.
int DriverInf::chosenDecoration(std::size_t manufacturer, const OsTarget& target) const {
  const auto& decorations = manufacturers[manufacturer].decorations;
  int best = -1;
  // Listed decorations first; the undecorated section serves only when none of them fits.
  for (std::size_t i = 1; i < decorations.size(); ++i)
    if (decorationFits(decorations[i], target) && (best < 0 || moreSpecific(decorations[i], decorations[best], target)))
      best = static_cast<int>(i);
  if (best < 0 && decorationFits(decorations[0], target)) best = 0;
  return best;
}

const OsDecoration& DriverInf::decorationOf(const DriverModel& model) const {
  return manufacturers[model.manufacturer].decorations[model.decoration];
}

std::string DriverInf::section(std::size_t manufacturer, std::size_t decoration) const {
  return "[" + sectionName(manufacturers[manufacturer], manufacturers[manufacturer].decorations[decoration]) + "]";
}

DriverInf readDriverInf(const InfFile& inf) {
  DriverInf driver;
  driver.provider = inf.value("Version", "Provider");
  driver.className = inf.value("Version", "Class");
  driver.classGuid = inf.value("Version", "ClassGuid");
  // Each DriverVer line overwrites the stamp, so the last one counts.
  if (const InfSection* version = inf.section("Version"))
    for (const auto& line : version->lines)
      if (line.hasKey && equalsIgnoreCase(line.key, "DriverVer")) {
        std::string joined;
        // The values are joined back with commas so parseDriverVer sees date and version as one
        // text.
        for (std::size_t i = 0; i < line.values.size(); ++i) joined += (i ? "," : "") + line.values[i];
        driver.stamp = parseDriverVer(joined);
      }

  const InfSection* manufacturers = inf.section("Manufacturer");
  // Without [Manufacturer] the result has version information only, and no models.
  if (!manufacturers) return driver;
  // Each models section is read once: named again (by another line or decoration), it would multiply its models.
  std::set<const InfSection*> read;
  std::size_t repeats = 0;
  for (const auto& line : manufacturers->lines) {
    if (line.values.empty() || line.values[0].empty()) continue;
    DriverManufacturer mfg;
    // A line without a key uses its models section name as the manufacturer's name.
    mfg.name = line.hasKey ? line.key : line.values[0];
    mfg.modelsSection = line.values[0];
    // Decoration 0 is always the undecorated section, which chosenDecoration falls back to.
    mfg.decorations.push_back(OsDecoration{});
    for (std::size_t i = 1; i < line.values.size(); ++i)
      if (auto d = parseOsDecoration(line.values[i]); d && !d->text.empty()) mfg.decorations.push_back(*d);
    const std::size_t mfgIndex = driver.manufacturers.size();
    driver.manufacturers.push_back(mfg);

    for (std::size_t d = 0; d < mfg.decorations.size(); ++d) {
      const InfSection* models = inf.section(sectionName(mfg, mfg.decorations[d]));
      if (!models) continue;
      if (!read.insert(models).second) {
        ++repeats;
        continue;
      }
      for (const auto& model : models->lines) {
        // A model line needs a key, an install section and at least one id field.
        if (!model.hasKey || model.values.size() < 2) continue;
        DriverModel m;
        m.description = model.key;
        m.installSection = model.values[0];
        // Positions matter for ranking, so an empty hardware id field keeps its place.
        for (std::size_t i = 1; i < model.values.size(); ++i) m.ids.push_back(toUpperAscii(model.values[i]));
        while (!m.ids.empty() && m.ids.back().empty()) m.ids.pop_back();
        if (m.ids.empty()) continue;
        m.manufacturer = mfgIndex;
        m.decoration = d;
        driver.models.push_back(std::move(m));
      }
    }
  }
  // Repeats are counted across all manufacturers and reported once.
  if (repeats)
    driver.notes.push_back("[Manufacturer] names a models section again " + std::to_string(repeats) +
                           " times; each section's models are read once");
  return driver;
}

}  // namespace kelto::service

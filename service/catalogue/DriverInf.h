#pragma once

#include "catalogue/InfFile.h"
#include "catalogue/OsTarget.h"

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::service {

// A driver's date and version as DriverVer gives them; also used for the installed driver the agent reports.
struct DriverStamp {
  int date = 0;  // yyyymmdd; 0 when unknown
  std::array<std::uint16_t, 4> version{};
  bool hasVersion = false;

  std::string dateText() const;     // "2006-06-21", empty when unknown
  std::string versionText() const;  // "6.1.7600.16385", empty when unknown
};

// "mm/dd/yyyy[,w.x.y.z]" as in [Version] DriverVer.
DriverStamp parseDriverVer(std::string_view text);
// The agent's dateTime.iso8601 text "20060621T00:00:00" and a "w.x.y.z" version text.
DriverStamp parseInstalledStamp(std::string_view isoDate, std::string_view version);
// Newer date first; on equal dates the higher version. An unknown version counts as 0.0.0.0.
int compareStamps(const DriverStamp& a, const DriverStamp& b);

struct DriverModel {
  std::string description;
  std::string installSection;
  std::vector<std::string> ids;  // upper case; the first is the INF's hardware id, the rest compatible ids
  std::size_t manufacturer = 0;  // index into DriverInf::manufacturers
  std::size_t decoration = 0;    // index into that manufacturer's decorations
};

struct DriverManufacturer {
  std::string name;
  std::string modelsSection;              // undecorated name; a decoration follows it after a dot
  std::vector<OsDecoration> decorations;  // [0] is the undecorated models section
};

struct DriverInf {
  std::string provider;
  std::string className;
  std::string classGuid;
  DriverStamp stamp;
  std::vector<DriverManufacturer> manufacturers;
  std::vector<DriverModel> models;
  std::vector<std::string> notes;  // where the file was read otherwise than it says, for the log

  // The decoration of a manufacturer that Windows would use on the target; -1 when none applies.
  int chosenDecoration(std::size_t manufacturer, const OsTarget& target) const;
  const OsDecoration& decorationOf(const DriverModel& model) const;
  // "[Models.NTamd64.10.0...22000]": the models section of a manufacturer's decoration.
  std::string section(std::size_t manufacturer, std::size_t decoration) const;
};

DriverInf readDriverInf(const InfFile& inf);

}  // namespace kelto::service

#pragma once

#include <string_view>

namespace kelto::contract {

// The calls under the service's base address: each path takes exactly one method.
inline constexpr std::string_view kCheckCompatibilityPath = "/xmlsearch/checkcompatibility";
inline constexpr std::string_view kUpdateSoftwarePath = "/xmlsearch/updatesoftware";
inline constexpr std::string_view kCheckDriversPath = "/xmlsearch/checkdrivers";
inline constexpr std::string_view kUpdateDriversPath = "/xmlsearch/updatedrivers";
inline constexpr std::string_view kReportResultsPath = "/xmlsearch/reportresults";

inline constexpr std::string_view kCheckCompatibilityMethod = "kelto.checkCompatibility";
inline constexpr std::string_view kUpdateSoftwareMethod = "kelto.updateSoftware";
inline constexpr std::string_view kCheckDriversMethod = "kelto.checkDrivers";
inline constexpr std::string_view kUpdateDriversMethod = "kelto.updateDrivers";
inline constexpr std::string_view kReportResultsMethod = "kelto.reportResults";

struct TEndpoint {
  std::string_view Path;
  std::string_view Method;
};

inline constexpr TEndpoint kEndpoints[] = {
    {kCheckCompatibilityPath, kCheckCompatibilityMethod},
    {kUpdateSoftwarePath, kUpdateSoftwareMethod},
    {kCheckDriversPath, kCheckDriversMethod},
    {kUpdateDriversPath, kUpdateDriversMethod},
    {kReportResultsPath, kReportResultsMethod},
};

// The pages the agent opens in the browser: the path followed directly by the session identifier.
inline constexpr std::string_view kDriverSearchPagePath = "/driversearch/id/";
inline constexpr std::string_view kFeedbackPagePath = "/feedback/id/";

}  // namespace kelto::contract

#pragma once

#include <string>
#include <string_view>

namespace kelto {

// Paths of the driver service under its base address. Callers build each address from FServiceUrl at
// the moment of the exchange, so the test-service switch takes effect from the next exchange on.
inline constexpr std::string_view kCheckCompatibilityPath = "/xmlsearch/checkcompatibility";
inline constexpr std::string_view kUpdateSoftwarePath = "/xmlsearch/updatesoftware";
inline constexpr std::string_view kCheckDriversPath = "/xmlsearch/checkdrivers";
inline constexpr std::string_view kUpdateDriversPath = "/xmlsearch/updatedrivers";
inline constexpr std::string_view kDriverSearchPagePath = "/driversearch/id/";
inline constexpr std::string_view kFeedbackPagePath = "/feedback/id/";

// The base address followed directly by the path.
inline std::string ServiceAddress(const std::string& ServiceUrl, std::string_view Path) {
  std::string address = ServiceUrl;
  address.append(Path);
  return address;
}

// The browser pages of a session: where the user picks drivers, and the feedback after installation.
inline std::string DriverSearchPage(const std::string& ServiceUrl, const std::string& SessionId) {
  return ServiceAddress(ServiceUrl, kDriverSearchPagePath) + SessionId;
}

inline std::string FeedbackPage(const std::string& ServiceUrl, const std::string& SessionId) {
  return ServiceAddress(ServiceUrl, kFeedbackPagePath) + SessionId;
}

}  // namespace kelto

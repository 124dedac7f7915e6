#pragma once

#include <string>
#include <string_view>

#include "contract/Endpoints.h"

namespace kelto {

using contract::kCheckCompatibilityPath;
using contract::kCheckDriversPath;
using contract::kDriverSearchPagePath;
using contract::kFeedbackPagePath;
using contract::kReportResultsPath;
using contract::kUpdateDriversPath;
using contract::kUpdateSoftwarePath;

// The base address followed directly by the path. Callers build each address from FServiceUrl at the moment of
// the exchange, so the test-service switch takes effect from the next exchange on.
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

#pragma once

// The operators' console behind the login gate: /console/... pages and /api/v1/... JSON, the same data and the same
// actions.

#include "accounts/Caller.h"
#include "catalogue/CurrentCatalogue.h"
#include "console/ConsoleActions.h"
#include "console/ConsoleData.h"
#include "storage/Storage.h"

#include <string>

namespace kelto::service {

inline constexpr std::string_view kConsolePath = "/console";
inline constexpr std::string_view kApiPath = "/api/v1/";

// Thread-safe.
class ConsoleEndpoint final : public ConsoleHandler {
 public:
  ConsoleEndpoint(Storage& storage, const CurrentCatalogue& catalogue, AuditSink& audit);

  HttpReply handle(const HttpRequest& request, const Caller& caller) override;

 private:
  HttpReply page(const HttpRequest& request, const std::string& path, const Caller& caller);
  HttpReply api(const HttpRequest& request, const std::string& path, const Caller& caller);

  Storage& storage_;
  ConsoleData data_;
  ConsoleActions actions_;
};

}  // namespace kelto::service

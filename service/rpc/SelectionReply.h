#pragma once

// The kelto.updateDrivers reply of a decided session.

#include "catalogue/CurrentCatalogue.h"
#include "http/RequestLog.h"
#include "rpc/ServiceSettings.h"
#include "rpc/XmlRpcReply.h"
#include "storage/Storage.h"

#include <string>

namespace kelto::service {

// Lists the selected packages of a session: address (on the mirror where one serves them), size, device id, INF
// and, with a signer, digest and signature. Thread-safe.
class SelectionReply {
 public:
  SelectionReply(const CurrentCatalogue& catalogue, Storage& storage, RequestLog& log, const ServiceSettings& settings);

  std::string text(const std::string& sessionId) const;

  // The address a package below the public base is handed out at.
  std::string packageUrl(const std::string& urlPath) const;

 private:
  void addPackageSignature(XmlRpcStructWriter& file, const StoredOffer& offer) const;

  const CurrentCatalogue& catalogue_;
  Storage& storage_;
  RequestLog& log_;
  const ServiceSettings& settings_;
};

}  // namespace kelto::service

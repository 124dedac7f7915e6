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
// The address a catalogue package (its path below the public base) is handed out at: on the mirror where one
// serves it.
std::string handedOutUrl(const ServiceSettings& settings, const std::string& urlPath);

class SelectionReply {
 public:
  SelectionReply(const CurrentCatalogue& catalogue, Storage& storage, RequestLog& log, const ServiceSettings& settings);

  std::string text(const std::string& sessionId) const;

 private:
  void addPackageSignature(XmlRpcStructWriter& file, const StoredOffer& offer) const;

  const CurrentCatalogue& catalogue_;
  Storage& storage_;
  RequestLog& log_;
  const ServiceSettings& settings_;
};

}  // namespace kelto::service

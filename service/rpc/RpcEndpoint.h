#pragma once

// The five XML-RPC calls: each is queued for a worker thread, read, answered or held.

#include "catalogue/CurrentCatalogue.h"
#include "catalogue/Releases.h"
#include "http/Exchange.h"
#include "http/PeerCounts.h"
#include "http/RequestLog.h"
#include "metrics/CallMetrics.h"
#include "rpc/HoldRegistry.h"
#include "rpc/ResultsRecorder.h"
#include "rpc/ServiceSettings.h"
#include "rpc/XmlRpcValue.h"
#include "storage/Storage.h"

#include <boost/asio/thread_pool.hpp>

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace kelto::service {

// Thread-safe.
class RpcEndpoint {
 public:
  RpcEndpoint(const CurrentCatalogue& catalogue, const ReleaseInfo& releases, Storage& storage, RequestLog& log,
              const ServiceSettings& settings, HoldRegistry& holds);

  // The XML-RPC method served at path; nullopt when no call is served there.
  static std::optional<std::string_view> methodAt(std::string_view path);
  // Queues the call for a worker (the result comes through deliverLater) or answers at once why it cannot wait.
  HandleResult call(HttpRequest request, std::string_view method, DeliverResult deliverLater);
  // The calls by method and result with their latency, the worker queue's depth and the stored install results.
  void writeMetrics(MetricsText& out);

 private:
  std::optional<HttpReply> enqueue(const std::string& peer);
  // fault: set to the faultCode of a fault answer.
  HandleResult answer(const HttpRequest& request, std::string_view method, DeliverResult& deliverLater, int& fault);
  std::string checkCompatibility() const;
  std::string updateSoftware() const;
  std::string checkDrivers(const HttpRequest& request, const XmlRpcValue& report);

  const CurrentCatalogue& catalogue_;
  const ReleaseInfo& releases_;
  Storage& storage_;
  RequestLog& log_;
  const ServiceSettings& settings_;
  HoldRegistry& holds_;
  ResultsRecorder results_;

  std::mutex queueMutex_;
  PeerCounts queuedByPeer_;  // calls waiting for or at a worker
  CallMetrics metrics_;
  // Last, so it is joined before anything its calls use goes away.
  boost::asio::thread_pool workers_;
};

}  // namespace kelto::service

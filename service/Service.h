#pragma once

#include "Catalogue.h"
#include "PackageSigner.h"
#include "PeerCounts.h"
#include "PeerRateLimit.h"
#include "Releases.h"
#include "RequestLog.h"
#include "Storage.h"
#include "ServiceLimits.h"
#include "XmlRpcReply.h"
#include "XmlRpcValue.h"

#include <boost/asio/thread_pool.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace kelto::service {

struct HttpRequest {
  std::string method;
  std::string target;
  std::string contentType;
  std::string contentEncoding;
  std::string body;
  std::string remote;  // address and port, for the log
  std::string peer;    // what the per-peer limits count: the address, for IPv6 its /64
};

struct HttpReply {
  unsigned status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::filesystem::path file;  // when set, the reply is this file's content
  std::string note;            // for the request log, e.g. the XML-RPC method
};

// A kelto.updateDrivers call waiting for the user's selection.
struct HeldCall {
  std::string sessionId;
  std::uint64_t ticket = 0;
};

// A call handed to a worker: its result (a reply or a HeldCall) comes through the deliver callback.
struct Deferred {};

using HandleResult = std::variant<HttpReply, HeldCall, Deferred>;
// Given to Service::handle and called from any thread: once with the result of a Deferred call, and once
// with the reply of a HeldCall unless the hold is cancelled first. Never with a Deferred.
using DeliverResult = std::function<void(HandleResult)>;

struct ServiceSettings {
  std::string publicUrl;  // without trailing slash
  std::chrono::seconds sessionLifetime{24 * 60 * 60};
  // Packages below this catalogue folder are handed out under mirrorUrl instead (an FTP server, say).
  std::string mirrorFolder;
  std::string mirrorUrl;  // without trailing slash
  ServiceLimits limits;
  std::size_t maxHeldCalls = 0;  // all peers together, what the descriptors allow; 0: no limit
  std::chrono::seconds holdTimeout{15 * 60};
  std::optional<PackageSigner> signer;  // without one, packages are handed out unsigned
};

// Everything the service answers, independent of the socket layer: the four calls, the pages,
// package and release downloads, crash reports. The calls are parsed and answered on its own worker
// threads; everything else is answered at once. Thread-safe.
class Service {
 public:
  Service(std::shared_ptr<const Catalogue> catalogue, const ReleaseInfo& releases, Storage& storage, RequestLog& log,
          ServiceSettings settings);

  // Calls that start from now on use this catalogue; calls in progress finish on the one they started with.
  void replaceCatalogue(std::shared_ptr<const Catalogue> catalogue);
  // For a stop: every held call gets the empty "stopped waiting" reply, and so does every call that would be held
  // from now on. Returns how many were let go.
  std::size_t releaseHeldCalls();

  HandleResult handle(HttpRequest request, DeliverResult deliverLater);
  // The largest body a request to this target may carry (for its method), known once its head is read.
  std::size_t bodyLimit(std::string_view method, std::string_view target) const;
  // Withdraws a held call (time-out or the client went away). False when its reply is already on its way.
  bool cancelHold(const HeldCall& held);
  // The empty body that tells the agent the service stopped waiting.
  static HttpReply holdTimeoutReply();

  std::size_t heldCalls() const;
  // Removes expired sessions and the crash reports and feedback beyond the retention.
  PurgeCounts purge();

 private:
  std::optional<HttpReply> enqueue(const std::string& peer);
  HandleResult rpc(const HttpRequest& request, std::string_view method, DeliverResult& deliverLater);
  std::string checkCompatibility();
  std::string updateSoftware();
  std::string checkDrivers(const HttpRequest& request, const XmlRpcValue& report);
  HandleResult updateDrivers(const XmlRpcValue& call, const std::string& peer, DeliverResult& deliverLater);
  std::string selectionReply(const std::string& sessionId);
  void addPackageSignature(XmlRpcStructWriter& file, const StoredOffer& offer);
  HttpReply selectionGet(const std::string& sessionId);
  HttpReply selectionPost(const std::string& sessionId, const std::string& body);
  HttpReply feedbackGet(const std::string& sessionId);
  HttpReply feedbackPost(const std::string& sessionId, const HttpRequest& request);
  HttpReply crashReport(const HttpRequest& request);
  HttpReply download(const std::string& path);
  std::string packageUrl(const std::string& urlPath) const;

  std::int64_t now() const;
  std::shared_ptr<const Catalogue> catalogue() const;
  // A session decided here or by another instance: its held call, if this instance has it, gets the choice.
  // An empty id looks at every held call.
  void onDecided(const std::string& sessionId);
  void wakeIfDecided(const std::vector<std::string>& sessionIds);
  // The name other instances know a held call by.
  std::string holderOf(std::uint64_t ticket) const;
  void forgetHolds(const std::vector<std::string>& holders);

  mutable std::mutex catalogueMutex_;
  std::shared_ptr<const Catalogue> catalogue_;
  const ReleaseInfo& releases_;
  Storage& storage_;
  RequestLog& log_;
  ServiceSettings settings_;
  const std::string instance_;  // tells this process's held calls from other instances' in the storage

  // Guards both the waiting calls and the decision of a session, so a call that arrives while the
  // user submits either sees the decision or is woken by it.
  struct Waiting {
    std::uint64_t ticket;
    std::string peer;
    DeliverResult deliver;
  };
  mutable std::mutex holdMutex_;
  std::unordered_map<std::string, Waiting> waiting_;  // by session: one call at a time
  PeerCounts heldByPeer_;
  std::uint64_t nextTicket_ = 1;
  bool stopping_ = false;

  PeerRateLimit crashReportRate_;
  PeerRateLimit feedbackRate_;
  std::mutex queueMutex_;
  PeerCounts queuedByPeer_;  // calls waiting for or at a worker
  // Stopped before the workers are joined and the waiting calls go; it calls into them.
  std::unique_ptr<DecisionWatch> decisionWatch_;
  // Last, so it is joined before anything its calls use goes away.
  boost::asio::thread_pool workers_;
};

}  // namespace kelto::service

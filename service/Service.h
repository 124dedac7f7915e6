#pragma once

#include "Catalogue.h"
#include "Releases.h"
#include "RequestLog.h"
#include "Storage.h"
#include "XmlRpcValue.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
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
  std::string remote;
};

struct HttpReply {
  unsigned status = 200;
  std::string contentType = "text/html; charset=utf-8";
  std::string body;
  std::filesystem::path file;  // when set, the reply is this file's content
  std::string note;            // for the request log, e.g. the XML-RPC method
};

// A kelto.updateDrivers call waiting for the user's selection. The deliver callback given to
// Service::handle is called at most once, from any thread, unless the hold is cancelled first.
struct HeldCall {
  std::string sessionId;
  std::uint64_t ticket = 0;
};

using HandleResult = std::variant<HttpReply, HeldCall>;
using DeliverReply = std::function<void(HttpReply)>;

struct ServiceSettings {
  std::string publicUrl;  // without trailing slash
  std::chrono::seconds sessionLifetime{24 * 60 * 60};
  // Packages below this catalogue folder are handed out under mirrorUrl instead (an FTP server, say).
  std::string mirrorFolder;
  std::string mirrorUrl;  // without trailing slash
};

// Everything the service answers, independent of the socket layer: the four calls, the pages,
// package and release downloads, crash reports. Thread-safe.
class Service {
 public:
  Service(const Catalogue& catalogue, const ReleaseInfo& releases, Storage& storage, RequestLog& log,
          ServiceSettings settings);

  HandleResult handle(const HttpRequest& request, DeliverReply deliverLater);
  // Withdraws a held call (time-out or the client went away). False when its reply is already on its way.
  bool cancelHold(const HeldCall& held);
  // The empty body that tells the agent the service stopped waiting.
  static HttpReply holdTimeoutReply();

  std::size_t heldCalls() const;
  int purgeExpiredSessions();

 private:
  HandleResult rpc(const HttpRequest& request, const std::string& endpoint, DeliverReply& deliverLater);
  std::string checkCompatibility();
  std::string updateSoftware();
  std::string checkDrivers(const HttpRequest& request, const XmlRpcValue& report);
  HandleResult updateDrivers(const XmlRpcValue& call, DeliverReply& deliverLater);
  std::string selectionReply(const std::string& sessionId);
  HttpReply selectionGet(const std::string& sessionId);
  HttpReply selectionPost(const std::string& sessionId, const std::string& body);
  HttpReply feedbackGet(const std::string& sessionId);
  HttpReply feedbackPost(const std::string& sessionId, const std::string& body);
  HttpReply crashReport(const HttpRequest& request);
  HttpReply download(const std::string& path);
  std::string packageUrl(const std::string& urlPath) const;

  std::int64_t now() const;

  const Catalogue& catalogue_;
  const ReleaseInfo& releases_;
  Storage& storage_;
  RequestLog& log_;
  ServiceSettings settings_;

  // Guards both the waiting calls and the decision of a session, so a call that arrives while the
  // user submits either sees the decision or is woken by it.
  mutable std::mutex holdMutex_;
  std::unordered_map<std::string, std::vector<std::pair<std::uint64_t, DeliverReply>>> waiting_;
  std::size_t waitingCount_ = 0;
  std::uint64_t nextTicket_ = 1;
};

}  // namespace kelto::service

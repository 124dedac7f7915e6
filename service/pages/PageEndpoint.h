#pragma once

// What a browser and the crash report dialog reach: the selection and feedback pages of a session, and the crash
// report post.

#include "config/ServiceLimits.h"
#include "http/Exchange.h"
#include "http/PeerRateLimit.h"
#include "storage/Storage.h"

#include <functional>
#include <string>
#include <vector>

namespace kelto::service {

// Records the user's choice for a session and wakes whatever waits for it; false when it was decided already.
using DecideSession =
    std::function<bool(const std::string& sessionId, SessionState state, const std::vector<int>& selectedOrdinals)>;

// Thread-safe.
class PageEndpoint {
 public:
  PageEndpoint(Storage& storage, const ServiceLimits& limits, DecideSession decide);

  HttpReply selectionGet(const std::string& sessionId);
  HttpReply selectionPost(const std::string& sessionId, const std::string& body);
  HttpReply feedbackGet(const std::string& sessionId);
  HttpReply feedbackPost(const std::string& sessionId, const HttpRequest& request);
  HttpReply crashReport(const HttpRequest& request);
  // Lets the rate limits forget the peers that have been quiet.
  void forgetIdlePeers();

 private:
  bool sessionExists(const std::string& sessionId);

  Storage& storage_;
  const ServiceLimits& limits_;
  DecideSession decide_;
  PeerRateLimit crashReportRate_;
  PeerRateLimit feedbackRate_;
};

}  // namespace kelto::service

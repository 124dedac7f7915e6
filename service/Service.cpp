#include "Service.h"

#include "FormData.h"
#include "Html.h"
#include "Inflate.h"
#include "Inventory.h"
#include "Matcher.h"
#include "PackageSignature.h"
#include "contract/Endpoints.h"
#include "contract/PackageStatement.h"
#include "Pages.h"
#include "Printable.h"
#include "SessionId.h"
#include "XmlRpcReply.h"

#include <boost/asio/post.hpp>

#include <malloc.h>

#include <algorithm>
#include <limits>
#include <set>
#include <thread>

namespace kelto::service {

namespace {

// Several times what an agent sends for the most devices a call may list; refused at once beyond, before any parsing.
constexpr std::size_t kMaxInflatedBody = 16 * 1024 * 1024;
constexpr std::size_t kMaxComment = 2000;
// A call whose document is this large (some thousand devices) leaves enough freed heap behind to give back to the
// system; the heap of an ordinary inventory is kept for the next call, since giving it back costs that call time.
constexpr std::size_t kLargeDocument = 1024 * 1024;
// How much of a caller's text a fault repeats.
constexpr std::size_t kMaxEchoed = 64;

constexpr int kFaultBadBody = 1;
constexpr int kFaultNotXmlRpc = 2;
constexpr int kFaultBadParams = 3;
constexpr int kFaultUnknownSession = 4;
constexpr int kFaultInternal = 5;
constexpr int kFaultTooLarge = 6;
constexpr int kFaultBusy = 7;

HttpReply xmlReply(std::string body, std::string note) {
  HttpReply reply;
  reply.contentType = "text/xml; charset=UTF-8";
  reply.body = std::move(body);
  reply.note = std::move(note);
  return reply;
}

HttpReply page(unsigned status, std::string body) {
  HttpReply reply;
  reply.status = status;
  reply.body = std::move(body);
  return reply;
}

std::string pathOf(const std::string& target) {
  return target.substr(0, target.find('?'));
}

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

std::string backslashes(std::string path) {
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool deflated(const HttpRequest& request) {
  return toUpperAscii(trim(request.contentEncoding)) == "DEFLATE";
}

std::int32_t asI4(std::uint32_t value) {
  return static_cast<std::int32_t>(value);
}

// What a held call gets when a newer call for its session takes its place: the agent's "stopped waiting".
HttpReply replacedReply() {
  return xmlReply(std::string(), "kelto.updateDrivers replaced by a newer call for its session");
}

// What a held call gets when this instance stops: the agent ends its wait, and another instance serves its next run.
HttpReply stoppingReply() {
  return xmlReply(std::string(), "kelto.updateDrivers let go: the service is stopping");
}

XmlRpcError peerHoldsFault(std::size_t holds) {
  return XmlRpcError{kFaultBusy, "Your address already holds " + std::to_string(holds) +
                                     " waiting kelto.updateDrivers calls, the most this service allows; "
                                     "finish a driver selection first"};
}

HttpReply faultReply(int code, const std::string& message) {
  return xmlReply(xmlRpcFault(code, message), "fault " + std::to_string(code) + ": " + message);
}

// Gives the heap's free pages back to the system once a large call's document and values are gone.
class ReturnFreedMemory {
 public:
  ~ReturnFreedMemory() {
    if (large_) malloc_trim(0);
  }
  void afterLargeCall() { large_ = true; }

 private:
  bool large_ = false;
};

}  // namespace

Service::Service(std::shared_ptr<const Catalogue> catalogue, const ReleaseInfo& releases, Storage& storage,
                 RequestLog& log, ServiceSettings settings)
    : catalogue_(std::move(catalogue)),
      releases_(releases),
      storage_(storage),
      log_(log),
      settings_(std::move(settings)),
      instance_(newSessionId()),
      crashReportRate_(settings_.limits.crashReportsPerHour),
      feedbackRate_(settings_.limits.feedbackPerHour),
      workers_(workerThreads(settings_.limits.workers)) {
  while (!settings_.publicUrl.empty() && settings_.publicUrl.back() == '/') settings_.publicUrl.pop_back();
  while (!settings_.mirrorUrl.empty() && settings_.mirrorUrl.back() == '/') settings_.mirrorUrl.pop_back();
  while (!settings_.mirrorFolder.empty() && settings_.mirrorFolder.back() == '/') settings_.mirrorFolder.pop_back();
  decisionWatch_ = storage_.watchDecisions([this](const std::string& id) { onDecided(id); });
}

std::shared_ptr<const Catalogue> Service::catalogue() const {
  std::lock_guard lock(catalogueMutex_);
  return catalogue_;
}

void Service::replaceCatalogue(std::shared_ptr<const Catalogue> catalogue) {
  std::lock_guard lock(catalogueMutex_);
  catalogue_.swap(catalogue);
  // The old one goes when its last call ends, outside the lock.
}

std::int64_t Service::now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

HandleResult Service::handle(HttpRequest request, DeliverResult deliverLater) {
  const std::string path = pathOf(request.target);
  try {
    if (request.method == "POST" && startsWith(path, "/xmlsearch/")) {
      const auto known = std::find_if(std::begin(contract::kEndpoints), std::end(contract::kEndpoints),
                                      [&](const contract::TEndpoint& e) { return e.Path == path; });
      if (known == std::end(contract::kEndpoints)) return page(404, notFoundPage());
      if (auto busy = enqueue(request.peer)) return std::move(*busy);
      boost::asio::post(workers_, [this, request = std::move(request), method = known->Method,
                                   deliver = std::move(deliverLater)]() mutable {
        HandleResult result = rpc(request, method, deliver);
        {
          std::lock_guard lock(queueMutex_);
          queuedByPeer_.remove(request.peer);
        }
        deliver(std::move(result));
      });
      return Deferred{};
    }
    if (startsWith(path, contract::kDriverSearchPagePath)) {
      const std::string id = path.substr(contract::kDriverSearchPagePath.size());
      if (request.method == "POST") return selectionPost(id, request.body);
      return selectionGet(id);
    }
    if (startsWith(path, contract::kFeedbackPagePath)) {
      const std::string id = path.substr(contract::kFeedbackPagePath.size());
      if (request.method == "POST") return feedbackPost(id, request);
      return feedbackGet(id);
    }
    if (path == "/feedback" && request.method == "POST") return crashReport(request);
    if (request.method == "GET" && (startsWith(path, "/packages/") || startsWith(path, "/releases/")))
      return download(path);
    if (request.method == "GET" && path == "/") return page(200, homePage());
    return page(404, notFoundPage());
  } catch (const StorageError& e) {
    log_.message("storage error: " + e.message);
    return page(500, notFoundPage());
  }
}

// Counts a call for the workers, or answers why it cannot wait for one.
std::optional<HttpReply> Service::enqueue(const std::string& peer) {
  const std::size_t perPeer = settings_.limits.maxQueuedPerPeer;
  const std::size_t total = settings_.limits.maxQueuedCalls;
  std::lock_guard lock(queueMutex_);
  if (queuedByPeer_.add(peer, perPeer, total)) return std::nullopt;
  if (total && queuedByPeer_.total() >= total)
    return faultReply(kFaultBusy, "The service is busy; try again in a minute");
  return faultReply(kFaultBusy, "Your address already has " + std::to_string(perPeer) +
                                    " calls waiting to be answered; try again in a minute");
}

std::size_t Service::bodyLimit(std::string_view method, std::string_view target) const {
  const std::size_t maxCrashReport = settings_.limits.maxCrashReport;
  if (method == "POST" && target.substr(0, target.find('?')) == "/feedback" && maxCrashReport)
    return std::min(maxCrashReport, kMaxRequestBody);
  return kMaxRequestBody;
}

// Runs on a worker: every failure becomes a fault, since nothing above it could answer the caller.
HandleResult Service::rpc(const HttpRequest& request, std::string_view method, DeliverResult& deliverLater) {
  ReturnFreedMemory returnFreedMemory;  // declared first, so it runs after everything below is freed
  try {
    std::string document;
    const std::string encoding = toUpperAscii(trim(request.contentEncoding));
    if (encoding == "DEFLATE") {
      bool tooLarge = false;
      auto inflated = inflateZlib(request.body, kMaxInflatedBody, &tooLarge);
      if (tooLarge) {
        returnFreedMemory.afterLargeCall();
        throw XmlRpcError{kFaultTooLarge, "The request inflates to more than " +
                                              std::to_string(kMaxInflatedBody / (1024 * 1024)) + " MiB"};
      }
      if (!inflated) throw XmlRpcError{kFaultBadBody, "Request body is not a complete zlib stream"};
      document = std::move(*inflated);
    } else if (encoding.empty() || encoding == "IDENTITY") {
      document = request.body;
    } else {
      throw XmlRpcError{kFaultBadBody,
                        "Unsupported content encoding " + printable(request.contentEncoding, kMaxEchoed)};
    }
    if (document.size() >= kLargeDocument) returnFreedMemory.afterLargeCall();
    const std::size_t maxDevices = settings_.limits.maxDevices;
    const XmlRpcCall call = parseXmlRpcCall(document, maxDevices ? maxDevices : SIZE_MAX);
    if (call.methodName != method)
      throw XmlRpcError{kFaultNotXmlRpc, "Method " + printable(call.methodName, kMaxEchoed) + " is not served at " +
                                             pathOf(request.target)};
    if (call.params.size() != 1 || call.params[0].kind != XmlRpcValue::Kind::Struct)
      throw XmlRpcError{kFaultBadParams, "Expected one struct parameter"};
    const std::string note(method);
    if (method == contract::kCheckCompatibilityMethod) return xmlReply(checkCompatibility(), note);
    if (method == contract::kUpdateSoftwareMethod) return xmlReply(updateSoftware(), note);
    if (method == contract::kCheckDriversMethod) return xmlReply(checkDrivers(request, call.params[0]), note);
    return updateDrivers(call.params[0], request.peer, deliverLater);
  } catch (const XmlRpcError& e) {
    return faultReply(e.code, e.message);
  } catch (const StorageError& e) {
    log_.message("storage error: " + e.message);
    return faultReply(kFaultInternal, "The service cannot store data right now");
  } catch (const std::exception& e) {
    log_.message(std::string("call failed: ") + e.what());
    return faultReply(kFaultInternal, "The service could not answer this call");
  }
}

std::string Service::checkCompatibility() {
  XmlRpcStructWriter result;
  result.i4("minProtocolVersion", asI4(releases_.minProtocolVersion))
      .i4("minSoftwareVersion", asI4(releases_.minSoftwareVersion))
      .i4("softwareVersion", asI4(releases_.softwareVersion));
  return xmlRpcResponse(result);
}

std::string Service::updateSoftware() {
  XmlRpcStructWriter files;
  for (const auto& f : releases_.files)
    files.string(f.name, settings_.publicUrl + "/releases/" + encodeUrlPath(f.name));
  XmlRpcStructWriter result;
  result.structure("files", files);
  if (!releases_.manifest.empty())
    result.string("manifest", releases_.manifest)
        .string("manifestSignature", kelto::BytesToHex(releases_.manifestSignature));
  return xmlRpcResponse(result);
}

std::string Service::checkDrivers(const HttpRequest& request, const XmlRpcValue& report) {
  const Inventory inventory = readInventory(report);
  const auto catalogue = this->catalogue();
  const std::vector<DriverOffer> offers = matchInventory(*catalogue, inventory);
  if (const std::size_t maxOffers = settings_.limits.maxOffers; maxOffers && offers.size() > maxOffers)
    throw XmlRpcError{kFaultTooLarge, "The catalogue has newer drivers for " + std::to_string(offers.size()) +
                                          " of these devices; at most " + std::to_string(maxOffers) +
                                          " can be offered in one session"};

  std::vector<StoredOffer> rows;
  for (const DriverOffer& offer : offers) {
    const ReportedDevice& device = inventory.devices[offer.device];
    const DriverCandidate& c = offer.candidate;
    const CataloguePackage& package = catalogue->packages()[c.inf->package];
    StoredOffer row;
    row.ordinal = static_cast<int>(rows.size());
    row.device = device.description;
    row.deviceId = device.hardwareIds.empty() ? std::string() : device.hardwareIds.front();
    if (device.driver) {
      const DriverStamp installed = parseInstalledStamp(device.driver->date, device.driver->version);
      row.installedDescription = device.driver->description;
      row.installedProvider = device.driver->providerName;
      row.installedDate = installed.dateText();
      row.installedVersion = device.driver->version;
    }
    row.installedRank = offer.installedScore ? static_cast<int>(*offer.installedScore) : -1;
    row.offeredDescription = c.model->description;
    row.provider = c.inf->driver.provider;
    row.date = c.inf->driver.stamp.dateText();
    row.version = c.inf->driver.stamp.versionText();
    row.rank = static_cast<int>(c.score);
    const std::string& decoration = c.inf->driver.decorationOf(*c.model).text;
    row.decoration = decoration.empty() ? "undecorated" : decoration;
    row.package = package.relativePath;
    row.url = package.urlPath;  // the public base is added when answering, so it may change
    row.size = static_cast<std::int64_t>(package.size);
    row.matchingDeviceId = c.matchedDeviceId;
    row.inf = backslashes(c.inf->pathInPackage);
    row.recommended = offer.recommended;
    rows.push_back(std::move(row));
  }

  StoredSession session;
  session.id = newSessionId();
  session.systemId = inventory.systemId;
  session.hostName = inventory.hostName;
  session.osVersion = inventory.osVersion;
  session.created = now();
  session.expires = session.created + settings_.sessionLifetime.count();
  storage_.createSession(session, request.body, deflated(request) ? "deflate" : "", rows);

  XmlRpcStructWriter result;
  result.string("sessionId", session.id);
  return xmlRpcResponse(result);
}

std::string Service::packageUrl(const std::string& urlPath) const {
  if (!settings_.mirrorFolder.empty()) {
    const std::string mirrored = "/packages/" + encodeUrlPath(settings_.mirrorFolder) + "/";
    if (startsWith(urlPath, mirrored)) return settings_.mirrorUrl + urlPath.substr(mirrored.size() - 1);
  }
  return settings_.publicUrl + urlPath;
}

void Service::addPackageSignature(XmlRpcStructWriter& file, const StoredOffer& offer) {
  // A session may outlive a catalogue change; a package the catalogue no longer has goes out unsigned and the
  // agent refuses it.
  const auto catalogue = this->catalogue();
  const CataloguePackage* package = catalogue->packageByUrlPath(offer.url);
  const auto signature =
      package ? signPackage(*settings_.signer, *package, offer.matchingDeviceId, {offer.inf}) : std::nullopt;
  if (!signature) {
    log_.message("package " + offer.url + " for " + offer.matchingDeviceId + " cannot be signed; handed out unsigned");
    return;
  }
  file.string("sha256", signature->sha256).string("signature", signature->signature);
}

std::string Service::selectionReply(const std::string& sessionId) {
  std::vector<XmlRpcStructWriter> files;
  for (const StoredOffer& o : storage_.offers(sessionId)) {
    if (!o.selected) continue;
    XmlRpcStructWriter file;
    file.string("url", packageUrl(o.url))
        .i4("size", static_cast<std::int32_t>(std::min<std::int64_t>(o.size, std::numeric_limits<std::int32_t>::max())))
        .string("matchingDeviceId", o.matchingDeviceId)
        .stringArray("inf", {o.inf});
    if (settings_.signer) addPackageSignature(file, o);
    files.push_back(std::move(file));
  }
  XmlRpcStructWriter result;
  result.structArray("files", files);
  return xmlRpcResponse(result);
}

HandleResult Service::updateDrivers(const XmlRpcValue& call, const std::string& peer, DeliverResult& deliverLater) {
  const std::string sessionId = call.memberText("sessionId");
  DeliverResult replaced;
  HeldCall held{sessionId, 0};
  {
    std::lock_guard lock(holdMutex_);
    const auto session = isSessionId(sessionId) ? storage_.session(sessionId, now()) : std::nullopt;
    if (!session) throw XmlRpcError{kFaultUnknownSession, "Unknown or expired session"};
    if (session->state != SessionState::Waiting) return xmlReply(selectionReply(sessionId), "kelto.updateDrivers");
    if (stopping_) return stoppingReply();
    // A session has one caller: a newer call replaces the one before, whose connection may be long dead.
    // The caps count as if that one were gone already.
    const auto earlier = waiting_.find(sessionId);
    if (earlier != waiting_.end()) heldByPeer_.remove(earlier->second.peer);
    const auto undo = [&] {
      heldByPeer_.remove(peer);
      if (earlier != waiting_.end()) heldByPeer_.add(earlier->second.peer, 0, 0);
    };
    if (!heldByPeer_.add(peer, settings_.limits.maxHeldPerPeer, settings_.maxHeldCalls)) {
      const bool serviceFull = settings_.maxHeldCalls && heldByPeer_.total() >= settings_.maxHeldCalls;
      const std::size_t peerHolds = heldByPeer_.of(peer);
      if (earlier != waiting_.end()) heldByPeer_.add(earlier->second.peer, 0, 0);
      if (serviceFull)
        throw XmlRpcError{kFaultBusy, "The service holds as many waiting calls as it can (" +
                                          std::to_string(settings_.maxHeldCalls) + "); try again later"};
      throw peerHoldsFault(peerHolds);
    }
    // Other instances on the same database hold calls of this address too.
    const std::uint64_t ticket = nextTicket_;
    std::optional<std::size_t> heldInCluster;
    try {
      heldInCluster =
          storage_.claimHold(HoldRecord{sessionId, peer, holderOf(ticket), now() + settings_.holdTimeout.count()},
                             settings_.limits.maxHeldPerPeer, now());
    } catch (...) {
      undo();
      throw;
    }
    if (heldInCluster) {
      undo();
      throw peerHoldsFault(*heldInCluster);
    }
    if (earlier != waiting_.end()) {
      replaced = std::move(earlier->second.deliver);
      waiting_.erase(earlier);
    }
    held.ticket = nextTicket_++;
    waiting_.emplace(sessionId, Waiting{held.ticket, peer, deliverLater});
  }
  if (replaced) replaced(replacedReply());
  return held;
}

bool Service::cancelHold(const HeldCall& held) {
  {
    std::lock_guard lock(holdMutex_);
    const auto it = waiting_.find(held.sessionId);
    if (it == waiting_.end() || it->second.ticket != held.ticket) return false;
    heldByPeer_.remove(it->second.peer);
    waiting_.erase(it);
  }
  forgetHolds({holderOf(held.ticket)});
  return true;
}

std::string Service::holderOf(std::uint64_t ticket) const {
  return instance_ + ":" + std::to_string(ticket);
}

// Runs outside the hold lock. A record that cannot be removed now expires with its call's time-out.
void Service::forgetHolds(const std::vector<std::string>& holders) {
  try {
    storage_.releaseHolds(holders);
  } catch (const StorageError& e) {
    log_.message("storage error while releasing held calls: " + e.message);
  }
}

std::size_t Service::releaseHeldCalls() {
  std::vector<DeliverResult> released;
  std::vector<std::string> holders;
  {
    std::lock_guard lock(holdMutex_);
    stopping_ = true;
    for (auto& [id, waiting] : waiting_) {
      heldByPeer_.remove(waiting.peer);
      released.push_back(std::move(waiting.deliver));
      holders.push_back(holderOf(waiting.ticket));
    }
    waiting_.clear();
  }
  for (auto& deliver : released) deliver(stoppingReply());
  forgetHolds(holders);
  return released.size();
}

void Service::onDecided(const std::string& sessionId) {
  try {
    // Every instance hears every decision; only the one holding the session looks it up.
    std::vector<std::string> held;
    {
      std::lock_guard lock(holdMutex_);
      if (!sessionId.empty()) {
        if (waiting_.count(sessionId)) held.push_back(sessionId);
      } else {
        for (const auto& [id, waiting] : waiting_) held.push_back(id);
      }
    }
    if (!held.empty()) wakeIfDecided(held);
  } catch (const StorageError& e) {
    log_.message("storage error while waking held calls: " + e.message);
  }
}

// The stored state decides, not the news: a notification only says where to look.
void Service::wakeIfDecided(const std::vector<std::string>& sessionIds) {
  for (const std::string& id : storage_.decided(sessionIds)) {
    DeliverResult wake;
    std::string reply;
    std::string holder;
    {
      std::lock_guard lock(holdMutex_);
      const auto it = waiting_.find(id);
      if (it == waiting_.end()) continue;
      reply = selectionReply(id);
      wake = std::move(it->second.deliver);
      holder = holderOf(it->second.ticket);
      heldByPeer_.remove(it->second.peer);
      waiting_.erase(it);
    }
    wake(xmlReply(reply, "kelto.updateDrivers"));
    forgetHolds({holder});
  }
}

HttpReply Service::holdTimeoutReply() {
  return xmlReply(std::string(), "kelto.updateDrivers timed out");
}

std::size_t Service::heldCalls() const {
  std::lock_guard lock(holdMutex_);
  return heldByPeer_.total();
}

HttpReply Service::selectionGet(const std::string& sessionId) {
  const auto session = isSessionId(sessionId) ? storage_.session(sessionId, now()) : std::nullopt;
  if (!session) return page(404, unknownSessionPage());
  const auto offers = storage_.offers(sessionId);
  if (session->state != SessionState::Waiting) return page(200, selectionDecidedPage(*session, offers));
  return page(200, selectionPage(*session, offers));
}

HttpReply Service::selectionPost(const std::string& sessionId, const std::string& body) {
  std::string action;
  std::set<int> chosen;
  for (const auto& [name, value] : parseFormData(body)) {
    if (name == "action")
      action = value;
    else if (name == "offer" && !value.empty() && value.size() < 10 &&
             std::all_of(value.begin(), value.end(), [](char c) { return c >= '0' && c <= '9'; }))
      chosen.insert(std::stoi(value));
  }
  if (action != "install" && action != "cancel")
    return page(400, htmlPage("Bad request", "<p>Choose Install selected or Cancel.</p>"));

  DeliverResult wake;
  std::string reply;
  std::string holder;
  {
    std::lock_guard lock(holdMutex_);
    const auto session = isSessionId(sessionId) ? storage_.session(sessionId, now()) : std::nullopt;
    if (!session) return page(404, unknownSessionPage());
    const auto offers = storage_.offers(sessionId);
    std::vector<int> selected;
    if (action == "install")
      for (const auto& o : offers)
        if (chosen.count(o.ordinal)) selected.push_back(o.ordinal);
    const SessionState state = action == "install" ? SessionState::Selected : SessionState::Cancelled;
    if (!storage_.decide(sessionId, state, selected)) {
      auto decided = storage_.session(sessionId, now());
      return page(409, selectionDecidedPage(decided ? *decided : *session, storage_.offers(sessionId)));
    }
    reply = selectionReply(sessionId);
    if (const auto it = waiting_.find(sessionId); it != waiting_.end()) {
      wake = std::move(it->second.deliver);
      holder = holderOf(it->second.ticket);
      heldByPeer_.remove(it->second.peer);
      waiting_.erase(it);
    }
  }
  if (wake) {
    wake(xmlReply(reply, "kelto.updateDrivers"));
    forgetHolds({holder});
  }
  auto session = storage_.session(sessionId, now());
  return page(200, session ? selectionDecidedPage(*session, storage_.offers(sessionId)) : unknownSessionPage());
}

HttpReply Service::feedbackGet(const std::string& sessionId) {
  if (!isSessionId(sessionId) || !storage_.session(sessionId, now())) return page(404, unknownSessionPage());
  return page(200, feedbackPage(sessionId, {}));
}

HttpReply Service::feedbackPost(const std::string& sessionId, const HttpRequest& request) {
  if (!isSessionId(sessionId) || !storage_.session(sessionId, now())) return page(404, unknownSessionPage());
  StoredFeedback feedback;
  feedback.sessionId = sessionId;
  for (const auto& [name, value] : parseFormData(request.body)) {
    if (name == "rating" && value.size() == 1 && value[0] >= '1' && value[0] <= '5')
      feedback.rating = value[0] - '0';
    else if (name == "comment")
      feedback.comment = value;
  }
  if (feedback.rating == 0) return page(400, feedbackPage(sessionId, "Please choose a rating from 1 to 5."));
  if (feedback.comment.size() > kMaxComment)
    return page(400, feedbackPage(sessionId, "The comment is too long (2000 characters at most)."));
  if (!feedbackRate_.allow(request.peer))
    return page(429, feedbackPage(sessionId, "Too much feedback has come from your address; please try again later."));
  if (!storage_.addFeedback(feedback, now(), settings_.limits.feedbackPerSession))
    return page(409, feedbackPage(sessionId, "Your feedback on this update has already been recorded."));
  return page(200, feedbackThanksPage());
}

HttpReply Service::crashReport(const HttpRequest& request) {
  if (request.body.empty()) return page(400, htmlPage("Bad request", "<p>The crash report is empty.</p>"));
  if (!crashReportRate_.allow(request.peer)) {
    HttpReply reply = page(429, htmlPage("Too many crash reports",
                                         "<p>Too many crash reports have come from your address; please try again "
                                         "later.</p>"));
    reply.note = "crash report refused: rate limit";
    return reply;
  }
  storage_.addCrashReport(StoredCrashReport{request.remote, request.contentType, request.body}, now(),
                          settings_.limits.retentionSize);
  HttpReply reply = page(200, crashReportThanksPage());
  reply.note = "crash report " + std::to_string(request.body.size()) + " bytes";
  return reply;
}

HttpReply Service::download(const std::string& path) {
  // Only files the catalogue or the release manifest list are served, so no path from outside reaches the disk.
  if (startsWith(path, "/packages/")) {
    const auto catalogue = this->catalogue();
    if (const CataloguePackage* package =
            catalogue->packageByUrlPath("/packages/" + encodeUrlPath(percentDecode(path.substr(10), false)))) {
      HttpReply reply;
      reply.contentType = "application/octet-stream";
      reply.file = package->file;
      return reply;
    }
  } else if (const ReleaseInfo::File* file = releases_.file(percentDecode(path.substr(10), false))) {
    HttpReply reply;
    reply.contentType = "application/octet-stream";
    reply.file = file->path;
    return reply;
  }
  return page(404, notFoundPage());
}

PurgeCounts Service::purge() {
  crashReportRate_.forgetIdle();
  feedbackRate_.forgetIdle();
  return storage_.purge(now(), Retention{settings_.limits.retention.count(), settings_.limits.retentionSize});
}

}  // namespace kelto::service

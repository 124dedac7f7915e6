#include "Service.h"

#include "FormData.h"
#include "Html.h"
#include "Inflate.h"
#include "Inventory.h"
#include "Matcher.h"
#include "Pages.h"
#include "SessionId.h"
#include "XmlRpcReply.h"

#include <algorithm>
#include <limits>
#include <set>

namespace kelto::service {

namespace {

constexpr std::size_t kMaxInflatedBody = 64 * 1024 * 1024;
constexpr std::size_t kMaxComment = 2000;

constexpr int kFaultBadBody = 1;
constexpr int kFaultNotXmlRpc = 2;
constexpr int kFaultBadParams = 3;
constexpr int kFaultUnknownSession = 4;
constexpr int kFaultInternal = 5;

struct Endpoint {
  std::string_view path;
  std::string_view method;
};

constexpr Endpoint kEndpoints[] = {
    {"/xmlsearch/checkcompatibility", "kelto.checkCompatibility"},
    {"/xmlsearch/updatesoftware", "kelto.updateSoftware"},
    {"/xmlsearch/checkdrivers", "kelto.checkDrivers"},
    {"/xmlsearch/updatedrivers", "kelto.updateDrivers"},
};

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

}  // namespace

Service::Service(const Catalogue& catalogue, const ReleaseInfo& releases, Storage& storage, RequestLog& log,
                 ServiceSettings settings)
    : catalogue_(catalogue), releases_(releases), storage_(storage), log_(log), settings_(std::move(settings)) {
  while (!settings_.publicUrl.empty() && settings_.publicUrl.back() == '/') settings_.publicUrl.pop_back();
  while (!settings_.mirrorUrl.empty() && settings_.mirrorUrl.back() == '/') settings_.mirrorUrl.pop_back();
  while (!settings_.mirrorFolder.empty() && settings_.mirrorFolder.back() == '/') settings_.mirrorFolder.pop_back();
}

std::int64_t Service::now() const {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

HandleResult Service::handle(const HttpRequest& request, DeliverReply deliverLater) {
  const std::string path = pathOf(request.target);
  try {
    if (request.method == "POST" && startsWith(path, "/xmlsearch/")) return rpc(request, path, deliverLater);
    if (startsWith(path, "/driversearch/id/")) {
      const std::string id = path.substr(17);
      if (request.method == "POST") return selectionPost(id, request.body);
      return selectionGet(id);
    }
    if (startsWith(path, "/feedback/id/")) {
      const std::string id = path.substr(13);
      if (request.method == "POST") return feedbackPost(id, request.body);
      return feedbackGet(id);
    }
    if (path == "/feedback" && request.method == "POST") return crashReport(request);
    if (request.method == "GET" && (startsWith(path, "/packages/") || startsWith(path, "/releases/")))
      return download(path);
    if (request.method == "GET" && path == "/") return page(200, homePage());
    return page(404, notFoundPage());
  } catch (const StorageError& e) {
    log_.message("storage error: " + e.message);
    if (startsWith(path, "/xmlsearch/"))
      return xmlReply(xmlRpcFault(kFaultInternal, "The service cannot store data right now"), "fault");
    return page(500, notFoundPage());
  }
}

HandleResult Service::rpc(const HttpRequest& request, const std::string& endpoint, DeliverReply& deliverLater) {
  const auto known =
      std::find_if(std::begin(kEndpoints), std::end(kEndpoints), [&](const Endpoint& e) { return e.path == endpoint; });
  if (known == std::end(kEndpoints)) return page(404, notFoundPage());
  try {
    std::string document;
    const std::string encoding = toUpperAscii(trim(request.contentEncoding));
    if (encoding == "DEFLATE") {
      auto inflated = inflateZlib(request.body, kMaxInflatedBody);
      if (!inflated) throw XmlRpcError{kFaultBadBody, "Request body is not a complete zlib stream"};
      document = std::move(*inflated);
    } else if (encoding.empty() || encoding == "IDENTITY") {
      document = request.body;
    } else {
      throw XmlRpcError{kFaultBadBody, "Unsupported content encoding " + request.contentEncoding};
    }
    const XmlRpcCall call = parseXmlRpcCall(document);
    if (call.methodName != known->method)
      throw XmlRpcError{kFaultNotXmlRpc, "Method " + call.methodName + " is not served at " + endpoint};
    if (call.params.size() != 1 || call.params[0].kind != XmlRpcValue::Kind::Struct)
      throw XmlRpcError{kFaultBadParams, "Expected one struct parameter"};
    const std::string note(known->method);
    if (known->method == "kelto.checkCompatibility") return xmlReply(checkCompatibility(), note);
    if (known->method == "kelto.updateSoftware") return xmlReply(updateSoftware(), note);
    if (known->method == "kelto.checkDrivers") return xmlReply(checkDrivers(request, call.params[0]), note);
    return updateDrivers(call.params[0], deliverLater);
  } catch (const XmlRpcError& e) {
    return xmlReply(xmlRpcFault(e.code, e.message), "fault " + std::to_string(e.code) + ": " + e.message);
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
  return xmlRpcResponse(result);
}

std::string Service::checkDrivers(const HttpRequest& request, const XmlRpcValue& report) {
  const Inventory inventory = readInventory(report);
  const std::vector<DriverOffer> offers = matchInventory(catalogue_, inventory);

  std::vector<StoredOffer> rows;
  for (const DriverOffer& offer : offers) {
    const ReportedDevice& device = inventory.devices[offer.device];
    const DriverCandidate& c = offer.candidate;
    const CataloguePackage& package = catalogue_.packages()[c.inf->package];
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

std::string Service::selectionReply(const std::string& sessionId) {
  std::vector<XmlRpcStructWriter> files;
  for (const StoredOffer& o : storage_.offers(sessionId)) {
    if (!o.selected) continue;
    XmlRpcStructWriter file;
    file.string("url", packageUrl(o.url))
        .i4("size", static_cast<std::int32_t>(std::min<std::int64_t>(o.size, std::numeric_limits<std::int32_t>::max())))
        .string("matchingDeviceId", o.matchingDeviceId)
        .stringArray("inf", {o.inf});
    files.push_back(std::move(file));
  }
  XmlRpcStructWriter result;
  result.structArray("files", files);
  return xmlRpcResponse(result);
}

HandleResult Service::updateDrivers(const XmlRpcValue& call, DeliverReply& deliverLater) {
  const std::string sessionId = call.memberText("sessionId");
  std::lock_guard lock(holdMutex_);
  const auto session = isSessionId(sessionId) ? storage_.session(sessionId, now()) : std::nullopt;
  if (!session) throw XmlRpcError{kFaultUnknownSession, "Unknown or expired session"};
  if (session->state != SessionState::Waiting) return xmlReply(selectionReply(sessionId), "kelto.updateDrivers");
  const std::uint64_t ticket = nextTicket_++;
  waiting_[sessionId].emplace_back(ticket, std::move(deliverLater));
  ++waitingCount_;
  return HeldCall{sessionId, ticket};
}

bool Service::cancelHold(const HeldCall& held) {
  std::lock_guard lock(holdMutex_);
  const auto it = waiting_.find(held.sessionId);
  if (it == waiting_.end()) return false;
  auto& list = it->second;
  const auto entry = std::find_if(list.begin(), list.end(), [&](const auto& w) { return w.first == held.ticket; });
  if (entry == list.end()) return false;
  list.erase(entry);
  --waitingCount_;
  if (list.empty()) waiting_.erase(it);
  return true;
}

HttpReply Service::holdTimeoutReply() {
  return xmlReply(std::string(), "kelto.updateDrivers timed out");
}

std::size_t Service::heldCalls() const {
  std::lock_guard lock(holdMutex_);
  return waitingCount_;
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

  std::vector<DeliverReply> wake;
  std::string reply;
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
      for (auto& w : it->second) wake.push_back(std::move(w.second));
      waitingCount_ -= it->second.size();
      waiting_.erase(it);
    }
  }
  for (auto& deliver : wake) deliver(xmlReply(reply, "kelto.updateDrivers"));
  auto session = storage_.session(sessionId, now());
  return page(200, session ? selectionDecidedPage(*session, storage_.offers(sessionId)) : unknownSessionPage());
}

HttpReply Service::feedbackGet(const std::string& sessionId) {
  if (!isSessionId(sessionId) || !storage_.session(sessionId, now())) return page(404, unknownSessionPage());
  return page(200, feedbackPage(sessionId, {}));
}

HttpReply Service::feedbackPost(const std::string& sessionId, const std::string& body) {
  if (!isSessionId(sessionId) || !storage_.session(sessionId, now())) return page(404, unknownSessionPage());
  StoredFeedback feedback;
  feedback.sessionId = sessionId;
  for (const auto& [name, value] : parseFormData(body)) {
    if (name == "rating" && value.size() == 1 && value[0] >= '1' && value[0] <= '5')
      feedback.rating = value[0] - '0';
    else if (name == "comment")
      feedback.comment = value;
  }
  if (feedback.rating == 0) return page(400, feedbackPage(sessionId, "Please choose a rating from 1 to 5."));
  if (feedback.comment.size() > kMaxComment)
    return page(400, feedbackPage(sessionId, "The comment is too long (2000 characters at most)."));
  storage_.addFeedback(feedback, now());
  return page(200, feedbackThanksPage());
}

HttpReply Service::crashReport(const HttpRequest& request) {
  if (request.body.empty()) return page(400, htmlPage("Bad request", "<p>The crash report is empty.</p>"));
  storage_.addCrashReport(StoredCrashReport{request.remote, request.contentType, request.body}, now());
  HttpReply reply = page(200, crashReportThanksPage());
  reply.note = "crash report " + std::to_string(request.body.size()) + " bytes";
  return reply;
}

HttpReply Service::download(const std::string& path) {
  // Only files the catalogue or the release manifest list are served, so no path from outside reaches the disk.
  if (startsWith(path, "/packages/")) {
    if (const CataloguePackage* package =
            catalogue_.packageByUrlPath("/packages/" + encodeUrlPath(percentDecode(path.substr(10), false)))) {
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

int Service::purgeExpiredSessions() {
  return storage_.purgeExpired(now());
}

}  // namespace kelto::service

/*
 * Serves the XML-RPC endpoints listed in the contract. call counts each request against per-peer
 * and total queue caps and posts it to a worker pool. There answer parses the body, checks that
 * its method is the one served at the path, dispatches to that method's handler and turns every
 * failure into a fault reply. Replies reach the caller through the DeliverResult callback, so call
 * itself returns only a busy fault or Deferred. checkDrivers matches the reported hardware against
 * the catalogue, stores the offers with a new session and the raw body, and records the machine
 * for the console.
 */
#include "rpc/RpcEndpoint.h"

#include "catalogue/Matcher.h"
#include "catalogue/Rollout.h"
#include "contract/Endpoints.h"
#include "contract/PackageStatement.h"
#include "formats/AsciiText.h"
#include "formats/Printable.h"
#include "rpc/CallReader.h"
#include "rpc/Faults.h"
#include "rpc/InventoryReader.h"
#include "rpc/XmlRpcReply.h"
#include "storage/SessionId.h"

#include <boost/asio/post.hpp>

#include <malloc.h>

#include <algorithm>

namespace kelto::service {

namespace {

// How much of a caller's text a fault repeats.
constexpr std::size_t kMaxEchoed = 64;

std::string pathOf(const std::string& target) {
  // Drops the query string, so "/rpc?x=1" becomes "/rpc"; with no '?', find gives npos and the
  // whole target is kept.
  return target.substr(0, target.find('?'));
}

std::string backslashes(std::string path) {
  // Turns every '/' into '\', so "drv/net.inf" is stored as "drv\net.inf".
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

bool deflated(const HttpRequest& request) {
  // Trims and upper-cases before comparing, so " deflate " counts; the result labels the stored
  // body for later reading.
  return toUpperAscii(trim(request.contentEncoding)) == "DEFLATE";
}

std::int32_t asI4(std::uint32_t value) {
  // Reinterprets the bits as the signed i4 type, so values above 2147483647 come out negative,
  // 0x80000000 as -2147483648.
  return static_cast<std::int32_t>(value);
}

// The result label of a call: how it was answered, or the fault it got (by faultCode, 1 to 7).
const std::vector<std::string> kCallResults = {
    "ok", "held", "bad_body", "not_xmlrpc", "bad_params", "unknown_session", "internal", "too_large", "busy"};
// These two lead kCallResults, and the fault labels follow them.
constexpr std::size_t kResultOk = 0;
constexpr std::size_t kResultHeld = 1;

std::size_t faultResult(int fault) {
  // A fault code n inside the range lands at index n + 1, past ok and held, so code 1 gives
  // bad_body; a code outside the range is counted as ok.
  return fault >= kFaultBadBody && fault <= kFaultBusy ? static_cast<std::size_t>(fault) + 1 : kResultOk;
}

std::vector<std::string> methodNames() {
  std::vector<std::string> names;
  // Metric rows follow the order of kEndpoints, which methodIndex relies on.
  for (const contract::TEndpoint& e : contract::kEndpoints) names.emplace_back(e.Method);
  return names;
}

std::size_t methodIndex(std::string_view method) {
  const auto known = std::find_if(std::begin(contract::kEndpoints), std::end(contract::kEndpoints),
                                  [&](const contract::TEndpoint& e) { return e.Method == method; });
  // An unknown method yields the endpoint count, one past the last row.
  return static_cast<std::size_t>(known - std::begin(contract::kEndpoints));
}

std::string osDetailOf(const Inventory& inventory) {
  // Empty when the report had no osInfo; otherwise major 10, minor 0, build 100 and architecture
  // "x86" give "10.0 build 100 x86".
  if (!inventory.osInfo) return {};
  const OsTarget& os = *inventory.osInfo;
  return std::to_string(os.major) + "." + std::to_string(os.minor) + " build " + std::to_string(os.build) + " " +
         os.architecture;
}

// The machine as the console shows it: each device with its installed driver, whether the catalogue has any
// driver for it at all, and the package it was offered.
MachineCheckIn checkInOf(const Catalogue& catalogue, const Inventory& inventory, const std::vector<DriverOffer>& offers,
                         const std::vector<StoredOffer>& rows, const StoredSession& session) {
  MachineCheckIn checkIn{
      session.systemId, session.hostName, session.osVersion, osDetailOf(inventory), session.id, session.created, {}};
  const OsTarget os = osTargetOf(inventory);
  for (const ReportedDevice& device : inventory.devices) {
    MachineDevice d;
    d.description = device.description;
    // The first hardware id stands for the device, and all ids are joined with ", " for display.
    d.hardwareId = device.hardwareIds.empty() ? std::string() : device.hardwareIds.front();
    for (const std::string& id : device.hardwareIds) d.hardwareIds += (d.hardwareIds.empty() ? "" : ", ") + id;
    d.className = device.className;
    if (device.driver) {
      d.hasDriver = true;
      d.provider = device.driver->providerName;
      d.version = device.driver->version;
      d.date = device.driver->date;
      d.matchingDeviceId = device.driver->matchingDeviceId;
    }
    // matched comes from bestDriver, worked out apart from the offers, which are attached below.
    d.matched = bestDriver(catalogue, device, os).has_value();
    checkIn.devices.push_back(std::move(d));
  }
  // rows[i] was built from offers[i], and checkIn.devices mirrors inventory.devices index for
  // index, so offer.device picks the entry that gets the package.
  for (std::size_t i = 0; i < offers.size(); ++i) checkIn.devices[offers[i].device].offeredPackage = rows[i].package;
  return checkIn;
}

// Gives the heap's free pages back to the system once a large call's document and values are gone.
struct ReturnFreedMemory {
  // Runs when answer returns, after the call's values are destroyed; malloc_trim(0) asks glibc to
  // return free heap, and only for calls the reader marked large.
  ~ReturnFreedMemory() {
    if (largeCall) malloc_trim(0);
  }
  bool largeCall = false;
};

}  // namespace

// results_ shares the storage, log and settings, and metrics_ gets one row per endpoint and one
// column per result label.
RpcEndpoint::RpcEndpoint(const CurrentCatalogue& catalogue, const ReleaseInfo& releases, Storage& storage,
                         RequestLog& log, const ServiceSettings& settings, HoldRegistry& holds)
    : catalogue_(catalogue),
      releases_(releases),
      storage_(storage),
      log_(log),
      settings_(settings),
      holds_(holds),
      results_(storage, log, settings),
      metrics_(methodNames(), kCallResults),
      workers_(workerThreads(settings.limits.workers)) {}

std::optional<std::string_view> RpcEndpoint::methodAt(std::string_view path) {
  const auto known = std::find_if(std::begin(contract::kEndpoints), std::end(contract::kEndpoints),
                                  [&](const contract::TEndpoint& e) { return e.Path == path; });
  // A path that is not in kEndpoints serves no method.
  if (known == std::end(contract::kEndpoints)) return std::nullopt;
  return known->Method;
}

HandleResult RpcEndpoint::call(HttpRequest request, std::string_view method, DeliverResult deliverLater) {
  const auto received = std::chrono::steady_clock::now();
  const std::size_t index = methodIndex(method);
  // A refused call is answered at once with a busy fault and never reaches a worker, but its time
  // is still recorded.
  if (auto busy = enqueue(request.peer)) {
    metrics_.record(index, faultResult(kFaultBusy), std::chrono::steady_clock::now() - received);
    return std::move(*busy);
  }
  // The request and the delivery callback move into the task, and this is captured, so the
  // endpoint must outlive every queued task.
  boost::asio::post(workers_, [this, request = std::move(request), method, index, received,
                               deliver = std::move(deliverLater)]() mutable {
    int fault = 0;
    HandleResult result = answer(request, method, deliver, fault);
    {
      // The queue count drops only after the answer, so the per-peer cap and
      // kelto_worker_queue_calls both include calls still being answered.
      std::lock_guard lock(queueMutex_);
      queuedByPeer_.remove(request.peer);
    }
    // A fault takes precedence; otherwise a HeldCall result counts as held and anything else as
    // ok.
    const std::size_t outcome = fault                                      ? faultResult(fault)
                                : std::holds_alternative<HeldCall>(result) ? kResultHeld
                                                                           : kResultOk;
    metrics_.record(index, outcome, std::chrono::steady_clock::now() - received);
    // Delivery happens on the worker thread, after the metrics are recorded.
    deliver(std::move(result));
  });
  // Tells the caller that the reply will come through the delivery callback.
  return Deferred{};
}

void RpcEndpoint::writeMetrics(MetricsText& out) {
  metrics_.write(out);
  std::size_t queued = 0;
  {
    std::lock_guard lock(queueMutex_);
    // Read under the same lock that enqueue and the workers use.
    queued = queuedByPeer_.total();
  }
  out.family("kelto_worker_queue_calls", "gauge", "Calls waiting for or at a worker thread");
  out.sample("kelto_worker_queue_calls", {}, static_cast<std::uint64_t>(queued));
  results_.writeMetrics(out);
}

// Counts a call for the workers, or answers why it cannot wait for one.
std::optional<HttpReply> RpcEndpoint::enqueue(const std::string& peer) {
  const std::size_t perPeer = settings_.limits.maxQueuedPerPeer;
  const std::size_t total = settings_.limits.maxQueuedCalls;
  std::lock_guard lock(queueMutex_);
  // add succeeds only within both caps; when it refuses, the message names the total cap if that
  // cap is reached and the peer's cap otherwise.
  if (queuedByPeer_.add(peer, perPeer, total)) return std::nullopt;
  // A total of zero is never reported as reached here, so such a refusal is put down to the
  // per-peer cap.
  if (total && queuedByPeer_.total() >= total)
    return xmlRpcFaultReply(kFaultBusy, "The service is busy; try again in a minute");
  return xmlRpcFaultReply(kFaultBusy, "Your address already has " + std::to_string(perPeer) +
                                          " calls waiting to be answered; try again in a minute");
}

// Runs on a worker: every failure becomes a fault, since nothing above it could answer the caller.
HandleResult RpcEndpoint::answer(const HttpRequest& request, std::string_view method, DeliverResult& deliverLater,
                                 int& fault) {
  ReturnFreedMemory returnFreedMemory;  // declared first, so it runs after everything below is freed
  try {
    const std::size_t maxDevices = settings_.limits.maxDevices;
    // A maxDevices of zero means no device cap; the reader sets largeCall, which decides whether
    // memory is trimmed on return.
    const XmlRpcCall call = readXmlRpcCall(request.body, request.contentEncoding, maxDevices ? maxDevices : SIZE_MAX,
                                           returnFreedMemory.largeCall);
    // The method named in the body must be the one served at the request's path, so a body cannot
    // reach another handler through this path.
    if (call.methodName != method)
      throw XmlRpcError{kFaultNotXmlRpc, "Method " + printable(call.methodName, kMaxEchoed) + " is not served at " +
                                             pathOf(request.target)};
    // Every method takes exactly one struct, and this is checked once here, before dispatch.
    if (call.params.size() != 1 || call.params[0].kind != XmlRpcValue::Kind::Struct)
      throw XmlRpcError{kFaultBadParams, "Expected one struct parameter"};
    const std::string note(method);
    if (method == contract::kCheckCompatibilityMethod) return xmlRpcReply(checkCompatibility(), note);
    if (method == contract::kUpdateSoftwareMethod) return xmlRpcReply(updateSoftware(), note);
    if (method == contract::kCheckDriversMethod) return xmlRpcReply(checkDrivers(request, call.params[0]), note);
    if (method == contract::kReportResultsMethod) return xmlRpcReply(results_.record(call.params[0]), note);
    // The remaining endpoint's call goes to HoldRegistry, which may answer at once or return a
    // HeldCall that is answered later through deliverLater.
    return holds_.hold(call.params[0].memberText("sessionId"), request.peer, deliverLater);
  } catch (const XmlRpcError& e) {
    // The code set here picks the call's result label in call().
    fault = e.code;
    return xmlRpcFaultReply(e.code, e.message);
  } catch (const StorageError& e) {
    // The storage detail goes only to the log, and the caller sees a generic message.
    fault = kFaultInternal;
    log_.message("storage error: " + e.message);
    return xmlRpcFaultReply(kFaultInternal, "The service cannot store data right now");
  } catch (const std::exception& e) {
    fault = kFaultInternal;
    log_.message(std::string("call failed: ") + e.what());
    return xmlRpcFaultReply(kFaultInternal, "The service could not answer this call");
  }
}

std::string RpcEndpoint::checkCompatibility() const {
  XmlRpcStructWriter result;
  // The release numbers are unsigned but are sent as i4 through asI4.
  result.i4("minProtocolVersion", asI4(releases_.minProtocolVersion))
      .i4("minSoftwareVersion", asI4(releases_.minSoftwareVersion))
      .i4("softwareVersion", asI4(releases_.softwareVersion));
  return xmlRpcResponse(result);
}

std::string RpcEndpoint::updateSoftware() const {
  XmlRpcStructWriter files;
  for (const auto& f : releases_.files)
    files.string(f.name, settings_.publicUrl + "/releases/" + encodeUrlPath(f.name));
  XmlRpcStructWriter result;
  result.structure("files", files);
  // The manifest and its hex signature are sent only together, and only when a manifest exists.
  if (!releases_.manifest.empty())
    result.string("manifest", releases_.manifest)
        .string("manifestSignature", kelto::BytesToHex(releases_.manifestSignature));
  return xmlRpcResponse(result);
}

std::string RpcEndpoint::checkDrivers(const HttpRequest& request, const XmlRpcValue& report) {
  const Inventory inventory = readInventory(report);
  const auto catalogue = catalogue_.get();
  FleetStore& fleet = storage_.fleet();
  // A ring pinned for the machine takes precedence; otherwise the pilot rules decide it from the
  // host name and system id.
  const std::string ring = fleet.pinnedRing(inventory.systemId)
                               .value_or(ringByRules(settings_.pilotMachines, inventory.hostName, inventory.systemId));
  const std::vector<DriverOffer> offers =
      matchInventory(*catalogue, inventory, withheldPackages(ring, storage_.pausedPackages(), fleet.unbroadStates()));
  // A zero maxOffers means no cap; past a cap, the call fails before any session is created, so
  // nothing is stored.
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
    // Ordinals run 0, 1, 2 in offer order, so ordinal i is offers[i].
    row.ordinal = static_cast<int>(rows.size());
    row.device = device.description;
    row.deviceId = device.hardwareIds.empty() ? std::string() : device.hardwareIds.front();
    if (device.driver) {
      // The installed date is normalised through parseInstalledStamp, while the version is kept as
      // reported.
      const DriverStamp installed = parseInstalledStamp(device.driver->date, device.driver->version);
      row.installedDescription = device.driver->description;
      row.installedProvider = device.driver->providerName;
      row.installedDate = installed.dateText();
      row.installedVersion = device.driver->version;
    }
    // -1 stands for no score for the installed driver.
    row.installedRank = offer.installedScore ? static_cast<int>(*offer.installedScore) : -1;
    row.offeredDescription = c.model->description;
    row.provider = c.inf->driver.provider;
    row.date = c.inf->driver.stamp.dateText();
    row.version = c.inf->driver.stamp.versionText();
    row.rank = static_cast<int>(c.score);
    const std::string& decoration = c.inf->driver.decorationOf(*c.model).text;
    // An empty decoration is stored as "undecorated".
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
  session.created = secondsSinceEpoch();
  // Expiry is counted in seconds, so a session created at 1000 with a 600-second lifetime expires
  // at 1600.
  session.expires = session.created + settings_.sessionLifetime.count();
  // The raw body is kept with "deflate" or an empty encoding, the two forms that
  // readStoredCheckDrivers reads back.
  storage_.createSession(session, request.body, deflated(request) ? "deflate" : "", rows);
  // The console's check-in is recorded only after the session and its offers are stored.
  fleet.recordCheckIn(checkInOf(*catalogue, inventory, offers, rows, session), ring);

  XmlRpcStructWriter result;
  // The caller gets only the session id, and the offers stay in storage.
  result.string("sessionId", session.id);
  return xmlRpcResponse(result);
}

}  // namespace kelto::service

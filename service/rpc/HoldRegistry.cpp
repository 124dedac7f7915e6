/*
 * Holds the long-waiting kelto.updateDrivers calls, one per session, until the session's driver
 * selection is decided, the call is replaced or cancelled, or the service stops. hold registers a
 * call with its delivery callback under per-peer and service-wide caps, and claims a storage
 * record so instances sharing the database count one another's calls. decide and the storage
 * decision watch wake held calls, and endTakenOver ends those whose storage record is reported
 * lost. mutex_ guards waiting_, heldByPeer_ and stopping_, while callbacks and storage releases
 * run after the lock is dropped. Each call gets a ticket, and instance:ticket names its storage
 * record.
 */
#include "rpc/HoldRegistry.h"

#include "rpc/Faults.h"
#include "rpc/XmlRpcReply.h"
#include "rpc/XmlRpcValue.h"
#include "storage/SessionId.h"

namespace kelto::service {

namespace {

// What a held call gets when a newer call for its session takes its place: the agent's "stopped waiting".
HttpReply replacedReply() {
  return xmlRpcReply(std::string(), "kelto.updateDrivers replaced by a newer call for its session");
}

// What a held call gets when this instance stops: the agent ends its wait, and another instance serves its next run.
HttpReply stoppingReply() {
  return xmlRpcReply(std::string(), "kelto.updateDrivers let go: the service is stopping");
}

XmlRpcError peerHoldsFault(std::size_t holds) {
  return XmlRpcError{kFaultBusy, "Your address already holds " + std::to_string(holds) +
                                     " waiting kelto.updateDrivers calls, the most this service allows; "
                                     "finish a driver selection first"};
}

}  // namespace

HoldRegistry::HoldRegistry(Storage& storage, RequestLog& log, const ServiceSettings& settings,
                           const SelectionReply& reply)
    : storage_(storage), log_(log), settings_(settings), reply_(reply), instance_(newSessionId()) {
  // The watch callback captures this, and the returned watch is kept in decisionWatch_.
  decisionWatch_ = storage_.watchDecisions([this](const std::string& id) { onDecided(id); });
}

// For an unattended ring the recommended offers are chosen at once, so the hold below finds the
// session decided and answers immediately.
void HoldRegistry::chooseIfUnattended(const std::string& sessionId) {
  const auto session = isSessionId(sessionId) ? storage_.session(sessionId, secondsSinceEpoch()) : std::nullopt;
  if (!session || session->state != SessionState::Waiting) return;
  const auto machine = storage_.fleet().machine(session->systemId);
  if (!machine || !storage_.fleet().unattended(machine->ring)) return;
  std::vector<int> recommended;
  for (const StoredOffer& offer : storage_.offers(sessionId))
    if (offer.recommended) recommended.push_back(offer.ordinal);
  // decide returns false when someone decided first, and then nothing is logged.
  if (decide(sessionId, SessionState::Selected, recommended))
    log_.message("session " + sessionId + " of ring " + machine->ring + " answered unattended with " +
                 std::to_string(recommended.size()) + " recommended offers");
}

HandleResult HoldRegistry::hold(const std::string& sessionId, const std::string& peer,
                                const DeliverResult& deliverLater) {
  // This runs before mutex_ is taken because decide locks mutex_ itself.
  chooseIfUnattended(sessionId);
  DeliverResult replaced;
  HeldCall held{sessionId, 0};
  {
    std::lock_guard lock(mutex_);
    const std::int64_t now = secondsSinceEpoch();
    const auto session = isSessionId(sessionId) ? storage_.session(sessionId, now) : std::nullopt;
    if (!session) throw XmlRpcError{kFaultUnknownSession, "Unknown or expired session"};
    // A session already decided is answered at once with its selection, without holding the call.
    if (session->state != SessionState::Waiting) return xmlRpcReply(reply_.text(sessionId), "kelto.updateDrivers");
    if (stopping_) return stoppingReply();
    // A session has one caller: a newer call replaces the one before, whose connection may be long dead.
    // The caps count as if that one were gone already.
    const auto earlier = waiting_.find(sessionId);
    // The earlier call's count is dropped first, so a caller replacing its own call is not refused
    // by its own cap.
    if (earlier != waiting_.end()) heldByPeer_.remove(earlier->second.peer);
    // Used when a later step refuses the call: it drops the new caller's count and puts back the
    // earlier caller's.
    const auto undo = [&] {
      heldByPeer_.remove(peer);
      if (earlier != waiting_.end()) heldByPeer_.add(earlier->second.peer, 0, 0);
    };
    if (!heldByPeer_.add(peer, settings_.limits.maxHeldPerPeer, settings_.maxHeldCalls)) {
      // Picks the message: a service-wide cap of 0 never reports the service as full, so that case
      // falls to the peer message.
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
          storage_.claimHold(HoldRecord{sessionId, peer, holderOf(ticket), now + settings_.holdTimeout.count()},
                             settings_.limits.maxHeldPerPeer, now);
    } catch (...) {
      undo();
      throw;
    }
    // A value means the peer's calls across instances already reach maxHeldPerPeer; an empty
    // optional means the record was claimed.
    if (heldInCluster) {
      undo();
      throw peerHoldsFault(*heldInCluster);
    }
    // The earlier call is removed only after every check has passed, so a refused newer call
    // leaves the old one waiting.
    if (earlier != waiting_.end()) {
      replaced = std::move(earlier->second.deliver);
      waiting_.erase(earlier);
    }
    held.ticket = nextTicket_++;
    waiting_.emplace(sessionId, Waiting{held.ticket, peer, deliverLater});
  }
  // The replaced call is answered outside the lock.
  if (replaced) replaced(replacedReply());
  return held;
}

bool HoldRegistry::decide(const std::string& sessionId, SessionState state, const std::vector<int>& selectedOrdinals) {
  DeliverResult wake;
  std::string reply;
  std::string holder;
  {
    std::lock_guard lock(mutex_);
    // The stored decision is made under mutex_, and hold checks the Waiting state under the same
    // lock. A call therefore either sees the decided session or is already in waiting_ and is
    // woken here.
    if (!storage_.decide(sessionId, state, selectedOrdinals)) return false;
    reply = reply_.text(sessionId);
    if (const auto it = waiting_.find(sessionId); it != waiting_.end()) {
      wake = std::move(it->second.deliver);
      holder = holderOf(it->second.ticket);
      heldByPeer_.remove(it->second.peer);
      waiting_.erase(it);
    }
  }
  // The reply and the storage release happen after the lock is dropped.
  if (wake) {
    wake(xmlRpcReply(reply, "kelto.updateDrivers"));
    forgetHolds({holder});
  }
  return true;
}

bool HoldRegistry::cancel(const HeldCall& held) {
  {
    std::lock_guard lock(mutex_);
    const auto it = waiting_.find(held.sessionId);
    // The ticket must match, so cancelling a call that was replaced cannot remove its successor.
    if (it == waiting_.end() || it->second.ticket != held.ticket) return false;
    heldByPeer_.remove(it->second.peer);
    waiting_.erase(it);
  }
  forgetHolds({holderOf(held.ticket)});
  return true;
}

std::string HoldRegistry::holderOf(std::uint64_t ticket) const {
  return instance_ + ":" + std::to_string(ticket);
}

// Runs outside the hold lock. A record that cannot be removed now expires with its call's time-out.
void HoldRegistry::forgetHolds(const std::vector<std::string>& holders) {
  // A storage failure is logged, not thrown, because the calls have already been answered or
  // dropped by then.
  try {
    storage_.releaseHolds(holders);
  } catch (const StorageError& e) {
    log_.message("storage error while releasing held calls: " + e.message);
  }
}

std::size_t HoldRegistry::releaseAll() {
  std::vector<DeliverResult> released;
  std::vector<std::string> holders;
  {
    std::lock_guard lock(mutex_);
    // Once stopping_ is set, a later hold gets the stopping reply instead of waiting.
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
  // Returns how many held calls were let go.
  return released.size();
}

void HoldRegistry::onDecided(const std::string& sessionId) {
  try {
    // Every instance hears every decision; only the one holding the session looks it up.
    std::vector<std::string> held;
    {
      std::lock_guard lock(mutex_);
      // An empty id means every held session is checked again.
      if (!sessionId.empty()) {
        if (waiting_.count(sessionId)) held.push_back(sessionId);
      } else {
        for (const auto& [id, waiting] : waiting_) held.push_back(id);
      }
    }
    // The lock covers only the copying of ids; both storage queries below run without it.
    if (held.empty()) return;
    wakeIfDecided(held);
    endTakenOver(held);
  } catch (const StorageError& e) {
    // Errors are logged here because this runs from the storage watch callback, which has no
    // caller to report to.
    log_.message("storage error while waking held calls: " + e.message);
  }
}

// The stored state decides, not the news: a notification only says where to look.
void HoldRegistry::wakeIfDecided(const std::vector<std::string>& sessionIds) {
  // Storage says which of these sessions are decided, and only those are woken.
  for (const std::string& id : storage_.decided(sessionIds)) {
    DeliverResult wake;
    std::string reply;
    std::string holder;
    {
      std::lock_guard lock(mutex_);
      const auto it = waiting_.find(id);
      // A call already woken by decide, cancelled or replaced in the meantime is skipped.
      if (it == waiting_.end()) continue;
      reply = reply_.text(id);
      wake = std::move(it->second.deliver);
      holder = holderOf(it->second.ticket);
      heldByPeer_.remove(it->second.peer);
      waiting_.erase(it);
    }
    wake(xmlRpcReply(reply, "kelto.updateDrivers"));
    forgetHolds({holder});
  }
}

void HoldRegistry::endTakenOver(const std::vector<std::string>& sessionIds) {
  // Maps each holder back to its session and ticket, so the holders storage returns can be matched
  // to calls.
  std::unordered_map<std::string, std::pair<std::string, std::uint64_t>> byHolder;  // holder: session, ticket
  {
    std::lock_guard lock(mutex_);
    for (const std::string& id : sessionIds)
      if (const auto it = waiting_.find(id); it != waiting_.end())
        byHolder.emplace(holderOf(it->second.ticket), std::make_pair(id, it->second.ticket));
  }
  std::vector<std::string> holders;
  for (const auto& entry : byHolder) holders.push_back(entry.first);
  // Each holder that storage reports as lost is ended with the replaced reply.
  for (const std::string& holder : storage_.lostHolds(holders)) {
    const auto& [id, ticket] = byHolder.at(holder);
    DeliverResult replaced;
    {
      std::lock_guard lock(mutex_);
      const auto it = waiting_.find(id);
      // The ticket must still match, so a newer call for the same session is not ended.
      if (it == waiting_.end() || it->second.ticket != ticket) continue;
      replaced = std::move(it->second.deliver);
      heldByPeer_.remove(it->second.peer);
      waiting_.erase(it);
    }
    replaced(replacedReply());
  }
}

HttpReply HoldRegistry::timeoutReply() {
  return xmlRpcReply(std::string(), "kelto.updateDrivers timed out");
}

std::size_t HoldRegistry::count() const {
  std::lock_guard lock(mutex_);
  // The total kept in heldByPeer_ moves with waiting_ at every insertion and erase, so it equals
  // the number of held calls.
  return heldByPeer_.total();
}

}  // namespace kelto::service

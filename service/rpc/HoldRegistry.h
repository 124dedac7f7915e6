#pragma once

// The kelto.updateDrivers calls that wait for their user's selection, in this process and, through the storage,
// across the instances that share it.

#include "http/Exchange.h"
#include "http/PeerCounts.h"
#include "http/RequestLog.h"
#include "rpc/SelectionReply.h"
#include "rpc/ServiceSettings.h"
#include "storage/Storage.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace kelto::service {

// Thread-safe. Wakes a held call when its session is decided here or by another instance.
class HoldRegistry {
 public:
  HoldRegistry(Storage& storage, RequestLog& log, const ServiceSettings& settings, const SelectionReply& reply);

  // Holds the call of a waiting session, unless its machine's ring installs unattended: then the recommended offers
  // are chosen for it and the call answered at once; a decided session's call gets its reply at once, and so does every
  // call once the registry is stopping. A newer call of a session replaces the one before. Throws XmlRpcError for an
  // unknown session or past a cap.
  HandleResult hold(const std::string& sessionId, const std::string& peer, const DeliverResult& deliverLater);
  // Records the user's decision under the hold lock, so that a call arriving meanwhile either sees the decision or
  // is woken by it, then wakes the session's held call. False when the session was decided already.
  bool decide(const std::string& sessionId, SessionState state, const std::vector<int>& selectedOrdinals);
  // Withdraws a held call (time-out or the client went away). False when its reply is already on its way.
  bool cancel(const HeldCall& held);
  // For a stop: every held call gets the empty "stopped waiting" reply, and so does every call that would be held
  // from now on. Returns how many were let go.
  std::size_t releaseAll();
  std::size_t count() const;

  // The empty body that tells the agent the service stopped waiting.
  static HttpReply timeoutReply();

 private:
  void chooseIfUnattended(const std::string& sessionId);
  // A session decided here or by another instance: its held call, if this instance has it, gets the choice.
  // An empty id looks at every held call.
  void onDecided(const std::string& sessionId);
  void wakeIfDecided(const std::vector<std::string>& sessionIds);
  // Those of the sessions whose call a newer one on another instance took over: the call here ends at once.
  void endTakenOver(const std::vector<std::string>& sessionIds);
  // The name other instances know a held call by.
  std::string holderOf(std::uint64_t ticket) const;
  void forgetHolds(const std::vector<std::string>& holders);

  Storage& storage_;
  RequestLog& log_;
  const ServiceSettings& settings_;
  const SelectionReply& reply_;
  const std::string instance_;  // tells this process's held calls from other instances' in the storage

  // Guards both the waiting calls and the decision of a session, so a call that arrives while the
  // user submits either sees the decision or is woken by it.
  struct Waiting {
    std::uint64_t ticket;
    std::string peer;
    DeliverResult deliver;
  };
  mutable std::mutex mutex_;
  std::unordered_map<std::string, Waiting> waiting_;  // by session: one call at a time
  PeerCounts heldByPeer_;
  std::uint64_t nextTicket_ = 1;
  bool stopping_ = false;
  // Last, so it is stopped before the waiting calls go; it calls into them.
  std::unique_ptr<DecisionWatch> decisionWatch_;
};

}  // namespace kelto::service

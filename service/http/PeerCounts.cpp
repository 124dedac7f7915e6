/*
 * Counts per peer and in total; add checks the total cap before touching the map, and remove
 * erases a peer at zero, so the map holds only peers with something open.
 */
#include "http/PeerCounts.h"

namespace kelto::service {

bool PeerCounts::add(const std::string& peer, std::size_t perPeer, std::size_t total) {
  if (total && total_ >= total) return false;
  std::size_t& count = counts_[peer];
  if (perPeer && count >= perPeer) return false;
  ++count;
  ++total_;
  return true;
}

void PeerCounts::remove(const std::string& peer) {
  const auto it = counts_.find(peer);
  // An unknown peer changes nothing, total_ included.
  if (it == counts_.end()) return;
  --total_;
  if (--it->second == 0) counts_.erase(it);
}

std::size_t PeerCounts::of(const std::string& peer) const {
  const auto it = counts_.find(peer);
  return it == counts_.end() ? 0 : it->second;
}

}  // namespace kelto::service

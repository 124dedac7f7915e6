#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>

namespace kelto::service {

// How many of something each peer has open (connections, held calls), and all peers together.
// Not locked: its owner guards it.
class PeerCounts {
 public:
  // Counts one more for peer unless that would pass perPeer or total (0: no limit); false then.
  bool add(const std::string& peer, std::size_t perPeer, std::size_t total);
  void remove(const std::string& peer);
  std::size_t of(const std::string& peer) const;
  std::size_t total() const { return total_; }

 private:
  std::unordered_map<std::string, std::size_t> counts_;
  std::size_t total_ = 0;
};

}  // namespace kelto::service

#pragma once

#include "storage/Storage.h"

#include <functional>
#include <string>
#include <thread>

namespace kelto::service {

// The channel a decision's session id is announced on.
inline constexpr const char* kDecisionChannel = "kelto_decisions";

// Listens on its own connection and thread for the decisions any instance announces. When the connection is
// lost it connects again, with growing pauses, and then reports an empty id: what was announced meanwhile is gone.
class PgDecisionListener final : public DecisionWatch {
 public:
  PgDecisionListener(std::string uri, DecisionCallback onDecided, std::function<void(const std::string&)> log);
  ~PgDecisionListener() override;

 private:
  void run();
  enum class Wake { Stopped, Readable, TimedOut };
  // Waits for the connection's socket (none when -1), the stop signal or the time.
  Wake wait(int socket, int milliseconds);

  std::string uri_;
  DecisionCallback onDecided_;
  std::function<void(const std::string&)> log_;
  int stopEvent_ = -1;
  std::thread thread_;
};

}  // namespace kelto::service

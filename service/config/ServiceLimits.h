#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <thread>

namespace kelto::service {

// The largest request body the service reads at all; routes may accept less.
constexpr std::size_t kMaxRequestBody = 16 * 1024 * 1024;

// What one peer or one session may cost the service; for counts and sizes 0 turns a limit off.
struct ServiceLimits {
  unsigned workers = 0;               // threads that parse and match calls; 0: one per CPU
  std::size_t maxQueuedCalls = 1024;  // waiting for or at a worker
  std::size_t maxQueuedPerPeer = 8;
  std::size_t maxConnectionsPerPeer = 128;
  std::size_t maxHeldPerPeer = 32;
  std::size_t descriptorReserve = 256;  // descriptors held calls never take
  std::size_t maxCrashReport = 1024 * 1024;
  unsigned crashReportsPerHour = 20;  // per peer
  unsigned feedbackPerHour = 60;      // per peer
  unsigned feedbackPerSession = 3;
  std::chrono::seconds retention{90 * 24 * 60 * 60};  // crash reports and feedback
  std::uint64_t retentionSize = 256 * 1024 * 1024;
  std::size_t maxDevices = 4096;  // per kelto.checkDrivers call
  std::size_t maxOffers = 1024;   // per session
};

// The threads a workers setting stands for: 0 is one per CPU.
inline unsigned workerThreads(unsigned configured) {
  return configured ? configured : std::max(1u, std::thread::hardware_concurrency());
}

}  // namespace kelto::service

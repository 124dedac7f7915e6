#pragma once

// How long something took, counted in fixed buckets without a lock.

#include "metrics/MetricsText.h"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>

namespace kelto::service {

// observe() is lock-free and safe from any thread. A scrape reads the atomics while writers go on, so its sum may
// lag its count by an observation in progress; its buckets and count always agree.
class LatencyHistogram {
 public:
  // Upper bounds in seconds: from a quick call on loopback to a large inventory on a busy service.
  static constexpr std::array<double, 12> kBounds = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05,
                                                     0.1,   0.25,   0.5,   1,    2.5,   10};

  void observe(std::chrono::nanoseconds took);
  // The _bucket, _sum and _count samples of name with these labels (the family line is the caller's).
  void write(MetricsText& out, std::string_view name, const MetricLabels& labels) const;

 private:
  std::array<std::atomic<std::uint64_t>, kBounds.size() + 1> buckets_{};  // not cumulative; the last is +Inf
  std::atomic<std::uint64_t> sumNanoseconds_{0};
};

}  // namespace kelto::service

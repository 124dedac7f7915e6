#pragma once

// The service's calls counted by method and result, and how long each method took to answer.

#include "metrics/LatencyHistogram.h"
#include "metrics/MetricsText.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelto::service {

// The methods and results are fixed lists given at construction. record() is lock-free and safe from any thread.
class CallMetrics {
 public:
  CallMetrics(std::vector<std::string> methods, std::vector<std::string> results);

  // method, result: positions in the lists given at construction; took: from the request read to the answer (or
  // the hold) known.
  void record(std::size_t method, std::size_t result, std::chrono::nanoseconds took);
  // kelto_calls_total{method,result} and kelto_call_duration_seconds{method}.
  void write(MetricsText& out) const;

 private:
  std::vector<std::string> methods_;
  std::vector<std::string> results_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;  // methods x results
  std::unique_ptr<LatencyHistogram[]> latency_;           // by method
};

}  // namespace kelto::service

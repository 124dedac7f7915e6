/*
 * Keeps one relaxed atomic counter per method and result pair in a flat array, method-major, plus
 * one latency histogram per method; record bumps both, and write emits every pair, zeros included.
 */
#include "metrics/CallMetrics.h"

namespace kelto::service {

CallMetrics::CallMetrics(std::vector<std::string> methods, std::vector<std::string> results)
    : methods_(std::move(methods)),
      results_(std::move(results)),
      counts_(std::make_unique<std::atomic<std::uint64_t>[]>(methods_.size() * results_.size())),
      latency_(std::make_unique<LatencyHistogram[]>(methods_.size())) {}

void CallMetrics::record(std::size_t method, std::size_t result, std::chrono::nanoseconds took) {
  // Positions outside the lists are dropped without counting anything.
  if (method >= methods_.size() || result >= results_.size()) return;
  // Index example: with 3 results, method 2 and result 1 land in slot 2 * 3 + 1 = 7.
  counts_[method * results_.size() + result].fetch_add(1, std::memory_order_relaxed);
  latency_[method].observe(took);
}

void CallMetrics::write(MetricsText& out) const {
  out.family("kelto_calls_total", "counter", "XML-RPC calls answered, by method and result");
  for (std::size_t m = 0; m < methods_.size(); ++m)
    for (std::size_t r = 0; r < results_.size(); ++r)
      out.sample("kelto_calls_total", {{"method", methods_[m]}, {"result", results_[r]}},
                 counts_[m * results_.size() + r].load(std::memory_order_relaxed));
  out.family("kelto_call_duration_seconds", "histogram",
             "Time from a call's request read to its answer, or to its hold for kelto.updateDrivers");
  for (std::size_t m = 0; m < methods_.size(); ++m)
    latency_[m].write(out, "kelto_call_duration_seconds", {{"method", methods_[m]}});
}

}  // namespace kelto::service

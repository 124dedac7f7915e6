/*
 * Counts each observed duration in the first bucket whose upper bound is at least that duration,
 * and adds it to a running nanosecond total. write turns the per-bucket counts into cumulative
 * Prometheus histogram samples. Observing threads and a scrape share the atomics, and every access
 * uses relaxed ordering.
 */
#include "metrics/LatencyHistogram.h"

#include <algorithm>
#include <limits>

namespace kelto::service {

void LatencyHistogram::observe(std::chrono::nanoseconds took) {
  const double seconds = std::chrono::duration<double>(took).count();
  // lower_bound finds the first bound not below seconds, so a value equal to a bound counts in
  // that bound's bucket. For example, 0.003 s lands at index 2 (0.005), and anything above 10 s
  // gives index 12, the +Inf bucket.
  const auto bucket = std::lower_bound(kBounds.begin(), kBounds.end(), seconds) - kBounds.begin();
  buckets_[static_cast<std::size_t>(bucket)].fetch_add(1, std::memory_order_relaxed);
  // A negative duration adds zero to the sum, so the unsigned total never wraps.
  sumNanoseconds_.fetch_add(static_cast<std::uint64_t>(std::max<std::int64_t>(0, took.count())),
                            std::memory_order_relaxed);
}

void LatencyHistogram::write(MetricsText& out, std::string_view name, const MetricLabels& labels) const {
  const std::string base(name);
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < buckets_.size(); ++i) {
    // The running total makes each le sample cumulative, so the +Inf sample and _count both equal
    // the number of observations.
    cumulative += buckets_[i].load(std::memory_order_relaxed);
    MetricLabels withBound = labels;
    withBound.emplace_back("le",
                           metricNumber(i < kBounds.size() ? kBounds[i] : std::numeric_limits<double>::infinity()));
    out.sample(base + "_bucket", withBound, cumulative);
  }
  out.sample(base + "_sum", labels, static_cast<double>(sumNanoseconds_.load(std::memory_order_relaxed)) / 1e9);
  out.sample(base + "_count", labels, cumulative);
}

}  // namespace kelto::service

/*
 * Holds one relaxed atomic counter per label value, addressed by position; add ignores positions
 * past the list, value reads them as 0, and write emits every value in list order.
 */
#include "metrics/LabelledCounters.h"

namespace kelto::service {

LabelledCounters::LabelledCounters(std::string label, std::vector<std::string> values)
    : label_(std::move(label)),
      values_(std::move(values)),
      counts_(std::make_unique<std::atomic<std::uint64_t>[]>(values_.size())) {}

void LabelledCounters::add(std::size_t index, std::uint64_t count) {
  if (index < values_.size()) counts_[index].fetch_add(count, std::memory_order_relaxed);
}

std::uint64_t LabelledCounters::value(std::size_t index) const {
  return index < values_.size() ? counts_[index].load(std::memory_order_relaxed) : 0;
}

void LabelledCounters::write(MetricsText& out, std::string_view name, std::string_view help) const {
  out.family(name, "counter", help);
  // Each sample carries the single label label_ with one of the fixed values, so outside input
  // never adds a series.
  for (std::size_t i = 0; i < values_.size(); ++i) out.sample(name, {{label_, values_[i]}}, value(i));
}

}  // namespace kelto::service

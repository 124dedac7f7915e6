#pragma once

// Counters of one family, one per value of a fixed list of label values, so nothing from outside becomes a label.

#include "metrics/MetricsText.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelto::service {

// add() is lock-free and safe from any thread.
class LabelledCounters {
 public:
  LabelledCounters(std::string label, std::vector<std::string> values);

  // index: a position in the values given at construction.
  void add(std::size_t index, std::uint64_t count = 1);
  std::uint64_t value(std::size_t index) const;
  // The family, with a sample for every value, 0 included, so a rate never starts from a missing series.
  void write(MetricsText& out, std::string_view name, std::string_view help) const;

 private:
  std::string label_;
  std::vector<std::string> values_;
  std::unique_ptr<std::atomic<std::uint64_t>[]> counts_;
};

}  // namespace kelto::service

#pragma once

// The Prometheus text exposition format, version 0.0.4: each family's HELP and TYPE lines, then its samples.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kelto::service {

inline constexpr std::string_view kMetricsContentType = "text/plain; version=0.0.4; charset=utf-8";

// Label names are the service's own; values are escaped as the format requires.
using MetricLabels = std::vector<std::pair<std::string_view, std::string>>;

class MetricsText {
 public:
  // type: "counter", "gauge" or "histogram".
  void family(std::string_view name, std::string_view type, std::string_view help);
  // name: the family's, or for a histogram the family's with _bucket, _sum or _count.
  void sample(std::string_view name, const MetricLabels& labels, double value);
  void sample(std::string_view name, const MetricLabels& labels, std::uint64_t value);
  const std::string& text() const { return text_; }

 private:
  void head(std::string_view name, const MetricLabels& labels);
  std::string text_;
};

// A float as the format writes it: the shortest text that reads back to it, "+Inf", "-Inf" or "NaN".
std::string metricNumber(double value);

}  // namespace kelto::service

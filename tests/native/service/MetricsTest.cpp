// The Prometheus text the service exposes, byte for byte: escaping, numbers, cumulative histogram buckets.
#include "metrics/CallMetrics.h"
#include "metrics/LabelledCounters.h"
#include "metrics/LatencyHistogram.h"
#include "metrics/MetricsText.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>
#include <vector>

using namespace kelto::service;
using namespace std::chrono_literals;

namespace {

// Help text escapes backslash and newline but leaves double quotes as they are, while label values
// also escape quotes. Labels keep the order given, an empty label value is still written as "",
// and a sample with no labels has no braces. The integer and double overloads both print without a
// trailing ".0".
TEST(MetricsText, EscapesLabelValuesAndHelpAsTheFormatRequires) {
  MetricsText out;
  out.family("kelto_x", "gauge", "back\\slash and\nline feed, \"quotes\" kept");
  out.sample("kelto_x", {{"state", "a\"b\\c\nd"}, {"other", ""}}, std::uint64_t{3});
  out.sample("kelto_x", {}, 0.25);
  EXPECT_EQ(out.text(),
            "# HELP kelto_x back\\\\slash and\\nline feed, \"quotes\" kept\n"
            "# TYPE kelto_x gauge\n"
            "kelto_x{state=\"a\\\"b\\\\c\\nd\",other=\"\"} 3\n"
            "kelto_x 0.25\n");
}

// Each value must be the shortest text that parses back to the same double. Small exponents come
// out with two digits, as in "1e-09". Infinities and NaN use the spellings the exposition format
// requires.
TEST(MetricsText, NumbersAreTheShortestTextThatReadsBack) {
  const struct {
    double value;
    std::string_view text;
  } cases[] = {
      {0.1, "0.1"},
      {0.0025, "0.0025"},
      {10, "10"},
      {1e-9, "1e-09"},
      {std::numeric_limits<double>::infinity(), "+Inf"},
      {-std::numeric_limits<double>::infinity(), "-Inf"},
      {std::numeric_limits<double>::quiet_NaN(), "NaN"},
  };
  for (const auto& c : cases) EXPECT_EQ(metricNumber(c.value), c.text) << c.value;
}

TEST(LatencyHistogram, BucketsAreCumulativeAndABoundIsInclusive) {
  LatencyHistogram histogram;
  histogram.observe(1ms);   // exactly on the 0.001 bound: counts there
  histogram.observe(3ms);   // 0.005
  histogram.observe(20s);   // beyond the last bound: +Inf only
  histogram.observe(-5ms);  // a clock step backwards counts as zero
  MetricsText out;
  histogram.write(out, "t", {{"method", "m"}});
  EXPECT_EQ(out.text(),
            "t_bucket{method=\"m\",le=\"0.001\"} 2\n"
            "t_bucket{method=\"m\",le=\"0.0025\"} 2\n"
            "t_bucket{method=\"m\",le=\"0.005\"} 3\n"
            "t_bucket{method=\"m\",le=\"0.01\"} 3\n"
            "t_bucket{method=\"m\",le=\"0.025\"} 3\n"
            "t_bucket{method=\"m\",le=\"0.05\"} 3\n"
            "t_bucket{method=\"m\",le=\"0.1\"} 3\n"
            "t_bucket{method=\"m\",le=\"0.25\"} 3\n"
            "t_bucket{method=\"m\",le=\"0.5\"} 3\n"
            "t_bucket{method=\"m\",le=\"1\"} 3\n"
            "t_bucket{method=\"m\",le=\"2.5\"} 3\n"
            "t_bucket{method=\"m\",le=\"10\"} 3\n"
            "t_bucket{method=\"m\",le=\"+Inf\"} 4\n"
            "t_sum{method=\"m\"} 20.004\n"
            "t_count{method=\"m\"} 4\n");
}

// Four threads each record 10000 calls on method index 1, alternating results 0 and 1. That gives
// 20000 per result and 40000 durations, and any increment lost to a race would leave a count
// short.
TEST(CallMetrics, CountsFromManyThreadsAreNotLost) {
  CallMetrics calls({"a", "b"}, {"ok", "busy"});
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&calls] {
      for (int i = 0; i < 10000; ++i) calls.record(1, i % 2, 1ms);
    });
  for (auto& thread : threads) thread.join();
  calls.record(7, 0, 1ms);  // out of the lists: ignored, not out of bounds
  MetricsText out;
  calls.write(out);
  const std::string& text = out.text();
  // Method "a" was never recorded, yet its line appears with 0, so every method and result pair is
  // written.
  EXPECT_NE(text.find("kelto_calls_total{method=\"b\",result=\"ok\"} 20000\n"), std::string::npos) << text;
  EXPECT_NE(text.find("kelto_calls_total{method=\"b\",result=\"busy\"} 20000\n"), std::string::npos);
  EXPECT_NE(text.find("kelto_calls_total{method=\"a\",result=\"ok\"} 0\n"), std::string::npos);
  EXPECT_NE(text.find("kelto_call_duration_seconds_count{method=\"b\"} 40000\n"), std::string::npos);
}

// add(1, 2) adds 2 to "failed", and add(2) names an index past the two values, so nothing changes.
// "ok" is still written with 0.
TEST(LabelledCounters, EveryValueIsShownAndAnUnknownIndexIsIgnored) {
  LabelledCounters counters("result", {"ok", "failed"});
  counters.add(1, 2);
  counters.add(2);
  MetricsText out;
  counters.write(out, "kelto_r_total", "Reloads");
  EXPECT_EQ(out.text(),
            "# HELP kelto_r_total Reloads\n# TYPE kelto_r_total counter\n"
            "kelto_r_total{result=\"ok\"} 0\nkelto_r_total{result=\"failed\"} 2\n");
}

}  // namespace

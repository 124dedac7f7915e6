/*
 * Builds a Prometheus text exposition in one growing string. family writes a HELP and a TYPE line;
 * each sample writes a name, an optional braced label list and a value. The class does not check
 * order or type, so callers write a family's lines before its samples. Help text and label values
 * pass through appendEscaped; names and label keys are written unchanged.
 */
#include "metrics/MetricsText.h"

#include <charconv>
#include <cmath>

namespace kelto::service {

namespace {

// HELP text escapes backslash and line feed; a label value also the double quote.
void appendEscaped(std::string& out, std::string_view text, bool quote) {
  for (const char c : text) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (quote && c == '"')
      out += "\\\"";
    else
      out += c;
  }
}

}  // namespace

std::string metricNumber(double value) {
  // NaN and the infinities are spelled out here, in the format's own words, before to_chars could
  // write them in its lower-case forms.
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  char buffer[32];
  // to_chars without a format gives the shortest text that reads back to the same double, and 32
  // characters is room for any double.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}

void MetricsText::family(std::string_view name, std::string_view type, std::string_view help) {
  text_.append("# HELP ").append(name).append(" ");
  appendEscaped(text_, help, false);
  text_.append("\n# TYPE ").append(name).append(" ").append(type).append("\n");
}

void MetricsText::head(std::string_view name, const MetricLabels& labels) {
  text_.append(name);
  // With no labels the value follows the name directly, with no empty braces.
  if (labels.empty()) return;
  text_ += '{';
  for (std::size_t i = 0; i < labels.size(); ++i) {
    if (i) text_ += ',';
    text_.append(labels[i].first).append("=\"");
    appendEscaped(text_, labels[i].second, true);
    text_ += '"';
  }
  text_ += '}';
}

void MetricsText::sample(std::string_view name, const MetricLabels& labels, double value) {
  head(name, labels);
  text_.append(" ").append(metricNumber(value)).append("\n");
}

void MetricsText::sample(std::string_view name, const MetricLabels& labels, std::uint64_t value) {
  head(name, labels);
  // Integer counts go through to_string rather than through double, so a count above 2^53 keeps
  // every digit.
  text_.append(" ").append(std::to_string(value)).append("\n");
}

}  // namespace kelto::service

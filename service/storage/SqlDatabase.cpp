/*
 * Reads a cell as either type and rewrites ? placeholders into PostgreSQL's numbered form.
 */
#include "storage/SqlDatabase.h"

namespace kelto::service {

std::int64_t SqlRow::integer(std::size_t column) const {
  if (const auto* value = std::get_if<std::int64_t>(&cells.at(column))) return *value;
  const std::string& text = std::get<std::string>(cells.at(column));
  // Empty text gives 0; other text goes through std::stoll, which throws std::invalid_argument
  // when no digits lead it.
  return text.empty() ? 0 : std::stoll(text);
}

std::string SqlRow::text(std::size_t column) const {
  if (const auto* value = std::get_if<std::string>(&cells.at(column))) return *value;
  return std::to_string(std::get<std::int64_t>(cells.at(column)));
}

std::string numberedParameters(const std::string& sql) {
  std::string out;
  int next = 1;
  for (char c : sql) {
    // Every ? is numbered in order, even one inside a quoted literal: "a = ? AND b = ?" becomes "a
    // = $1 AND b = $2".
    if (c == '?')
      out += "$" + std::to_string(next++);
    else
      out += c;
  }
  return out;
}

}  // namespace kelto::service

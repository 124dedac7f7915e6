#pragma once

namespace kelto::service {

// Every kept crash report and feedback post with its size, newest first, and the running total of the sizes: the
// same query on every back-end, so the retention by size keeps the same rows on each.
inline constexpr const char* kKeptNewestFirst = R"sql(
WITH kept(kind, id, received, size) AS (
  SELECT 'crash', id, received, length(body) + length(remote) + length(content_type) FROM crash_reports
  UNION ALL
  SELECT 'feedback', id, received, length(comment) + length(session_id) FROM feedback)
SELECT kind, id, SUM(size) OVER (ORDER BY received DESC, kind, id DESC ROWS UNBOUNDED PRECEDING) AS running
FROM kept
)sql";

}  // namespace kelto::service

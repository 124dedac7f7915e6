#pragma once

// The pieces every console page is built of: the frame with its navigation, escaped cells, sortable headings,
// pagers, operator forms with the caller's CSRF token.

#include "accounts/Caller.h"
#include "console/ConsoleData.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::service {

// A whole console page: the stylesheet at /console/console.css, no script and no inline style.
std::string consolePage(std::string_view title, const Caller& caller, std::string_view bodyHtml);
std::string consoleStylesheet();

// Text from an agent or a person, as UTF-8 and escaped for element content and quoted attributes.
std::string shown(std::string_view text);
std::string cell(std::string_view text);
std::string numberCell(std::int64_t value);
// "2026-12-17 11:40 UTC"; "never" for 0.
std::string timeText(std::int64_t secondsSinceEpoch);
// Percent-encodes every byte but the unreserved ones, for a path segment or a query value.
std::string urlComponent(std::string_view text);
// A link to the same page with `changes` in place of those query fields; page goes back to 1 unless changed.
std::string queryLink(const QueryFields& query, const QueryFields& changes);
// A column heading that sorts by key, the other way round when it sorts so already.
std::string sortHeading(std::string_view label, std::string_view key, const QueryFields& query,
                        std::string_view defaultSort);
std::string pager(const QueryFields& query, const Paging& paging, std::int64_t total);
// A form posting to /console/<action> with the hidden fields and one button; empty for a caller who may not act.
std::string actionForm(const Caller& caller, std::string_view action,
                       const std::vector<std::pair<std::string, std::string>>& fields, std::string_view button);

}  // namespace kelto::service

/*
 * Decodes the INF bytes to UTF-8, joins backslash-continued lines after removing ';' comments, and
 * files each logical line under the section header above it, merging repeated headers
 * case-insensitively. The strings table is filled from [Strings] and then the [Strings.*] sections
 * before any key or value is substituted, because substitution reads that table. One growth budget
 * spans the whole file, so parse throws InfError once all substitutions together outgrow it.
 */
#include "catalogue/InfFile.h"

#include "formats/AsciiText.h"
#include "formats/Escape.h"

#include <cstdint>

namespace kelto::service {

namespace {

// Room for the few long strings a small INF may name often.
constexpr std::size_t kGrowthAllowance = 1024 * 1024;

// FF FE at the start marks UTF-16LE: each byte pair is one unit, low byte first, and a high
// surrogate followed by a low one is combined, e.g. D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
// 0x1F600; an odd final byte is dropped.
std::string decodeText(std::string_view bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
      static_cast<unsigned char>(bytes[1]) == 0xFE) {
    std::string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2) {
      std::uint32_t u = static_cast<unsigned char>(bytes[i]) | (static_cast<unsigned char>(bytes[i + 1]) << 8);
      if (u >= 0xD800 && u < 0xDC00 && i + 3 < bytes.size()) {
        std::uint32_t lo = static_cast<unsigned char>(bytes[i + 2]) | (static_cast<unsigned char>(bytes[i + 3]) << 8);
        if (lo >= 0xDC00 && lo < 0xE000) {
          u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
          i += 2;
        }
      }
      appendUtf8(out, u);
    }
    return out;
  }
  // A UTF-8 byte order mark is removed; other bytes pass through unchecked.
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") return std::string(bytes.substr(3));
  return std::string(bytes);
}

// Removes a ';' comment that stands outside double quotes.
std::string stripComment(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"')
      quoted = !quoted;
    else if (line[i] == ';' && !quoted)
      return std::string(line.substr(0, i));
  }
  return std::string(line);
}

// Splits at commas outside quotes; each field is trimmed and unquoted ("" inside quotes is one quote).
std::vector<std::string> splitFields(std::string_view text) {
  // Blanks wait in pendingBlanks until a later character follows, so outer blanks drop out and
  // inner ones stay. The any flag keeps empty fields: "a," gives "a" and "", while empty text
  // gives no field.
  std::vector<std::string> fields;
  std::string current;
  bool quoted = false;
  bool any = false;
  std::string pendingBlanks;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"') {
        if (i + 1 < text.size() && text[i + 1] == '"') {
          current += '"';
          ++i;
        } else {
          quoted = false;
        }
      } else {
        current += c;
      }
    } else if (c == '"') {
      current += pendingBlanks;
      pendingBlanks.clear();
      quoted = true;
      any = true;
    } else if (c == ',') {
      fields.push_back(current);
      current.clear();
      pendingBlanks.clear();
      any = true;
    } else if (c == ' ' || c == '\t') {
      if (!current.empty()) pendingBlanks += c;
    } else {
      current += pendingBlanks;
      pendingBlanks.clear();
      current += c;
      any = true;
    }
  }
  if (any || !current.empty()) fields.push_back(current);
  return fields;
}

// Finds the '=' that separates key and value, outside quotes.
std::size_t findEquals(std::string_view line) {
  bool quoted = false;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"')
      quoted = !quoted;
    else if (line[i] == '=' && !quoted)
      return i;
  }
  return std::string_view::npos;
}

// Text that is one field comes back unquoted; text with a comma outside quotes is returned
// trimmed, quotes and all.
std::string unquoteWhole(std::string_view text) {
  const auto fields = splitFields(text);
  if (fields.size() == 1) return fields[0];
  return trim(text);
}

}  // namespace

InfFile InfFile::parse(std::string_view bytes) {
  const std::string text = decodeText(bytes);
  InfFile inf;

  // Physical lines joined by trailing backslashes into logical lines.
  std::vector<std::pair<int, std::string>> logical;
  std::string pending;
  int pendingStart = 0;
  int lineNumber = 0;
  std::size_t pos = 0;
  // The <= test lets a last line without a newline through and the break stops after it; a final
  // line ending in a backslash leaves the loop instead and is flushed after it.
  while (pos <= text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(pos, end - pos);
    pos = end + 1;
    ++lineNumber;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string body = trim(stripComment(line));
    if (pending.empty()) pendingStart = lineNumber;
    // Comments go before the backslash test, so a backslash before a ';' comment still continues
    // the line.
    if (!body.empty() && body.back() == '\\') {
      body.pop_back();
      pending += body;
      continue;
    }
    pending += body;
    if (!trim(pending).empty()) logical.emplace_back(pendingStart, trim(pending));
    pending.clear();
    if (end == text.size()) break;
  }
  if (!trim(pending).empty()) logical.emplace_back(pendingStart, trim(pending));

  InfSection* current = nullptr;
  for (auto& [number, line] : logical) {
    if (line.front() == '[') {
      const auto close = line.find(']');
      // Text after the first ']' is ignored; a header without ']' takes the rest of the line.
      const std::string name = trim(line.substr(1, close == std::string::npos ? std::string::npos : close - 1));
      const std::string upper = toUpperAscii(name);
      auto found = inf.sectionIndex_.find(upper);
      if (found == inf.sectionIndex_.end()) {
        inf.sections_.push_back(InfSection{name, {}});
        found = inf.sectionIndex_.emplace(upper, inf.sections_.size() - 1).first;
      }
      current = &inf.sections_[found->second];
      continue;
    }
    if (!current) continue;  // lines before the first section mean nothing
    InfLine entry;
    entry.lineNumber = number;
    const auto eq = findEquals(line);
    if (eq != std::string::npos) {
      entry.hasKey = true;
      entry.key = unquoteWhole(line.substr(0, eq));
      entry.rawValue = trim(std::string_view(line).substr(eq + 1));
    } else {
      entry.rawValue = line;
    }
    current->lines.push_back(std::move(entry));
  }

  // [Strings] wins over localized [Strings.xxxx] sections; among those the first one listed counts.
  if (const InfSection* strings = inf.section("Strings"))
    for (const auto& l : strings->lines)
      if (l.hasKey) inf.strings_.emplace(toUpperAscii(l.key), unquoteWhole(l.rawValue));
  // emplace never overwrites, so the first definition of a key wins, within a section and across
  // [Strings] and then the localized sections in file order.
  for (const auto& s : inf.sections_) {
    if (toUpperAscii(s.name).rfind("STRINGS.", 0) != 0) continue;
    for (const auto& l : s.lines)
      if (l.hasKey) inf.strings_.emplace(toUpperAscii(l.key), unquoteWhole(l.rawValue));
  }

  // A string named many times could otherwise turn a small file into gigabytes.
  std::size_t budget = kMaxGrowth * text.size() + kGrowthAllowance;
  // Each key and value spends its own length plus every replacement from the shared budget; 10,000
  // bytes of text start it at 8 × 10,000 + 1,048,576 = 1,128,576.
  for (auto& s : inf.sections_) {
    for (auto& l : s.lines) {
      if (l.hasKey) l.key = inf.substituteWithin(l.key, budget);
      // Splitting before substitution keeps a comma brought in by a [Strings] text inside its
      // field.
      l.values = splitFields(l.rawValue);
      for (auto& v : l.values) v = inf.substituteWithin(v, budget);
    }
  }
  return inf;
}

const InfSection* InfFile::section(std::string_view name) const {
  const auto it = sectionIndex_.find(toUpperAscii(name));
  return it == sectionIndex_.end() ? nullptr : &sections_[it->second];
}

// The first line with a matching key counts; an absent key and a key without values both give an
// empty string.
std::string InfFile::value(std::string_view sectionName, std::string_view key) const {
  if (const InfSection* s = section(sectionName))
    for (const auto& l : s->lines)
      if (l.hasKey && equalsIgnoreCase(l.key, key)) return l.values.empty() ? std::string() : l.values.front();
  return {};
}

std::string InfFile::substitute(std::string_view text) const {
  std::size_t unlimited = SIZE_MAX;
  return substituteWithin(text, unlimited);
}

std::string InfFile::substituteWithin(std::string_view text, std::size_t& budget) const {
  const auto spend = [&budget](std::size_t size) {
    if (size > budget)
      throw InfError("its [Strings] substitutions make it more than " + std::to_string(kMaxGrowth) +
                     " times as long as the file");
    budget -= size;
  };
  spend(text.size());
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] != '%') {
      out += text[i++];
      continue;
    }
    // An unclosed '%' is copied with the rest. With MFG mapped to X, "%Mfg% 100%%" gives "X 100%".
    const auto close = text.find('%', i + 1);
    if (close == std::string_view::npos) {
      out += text.substr(i);
      break;
    }
    const std::string_view token = text.substr(i + 1, close - i - 1);
    if (token.empty()) {
      out += '%';
    } else if (const auto it = strings_.find(toUpperAscii(token)); it != strings_.end()) {
      spend(it->second.size());
      // Replacements are not rescanned, so a %token% inside a [Strings] text stays as written.
      out += it->second;
    } else {
      out += text.substr(i, close - i + 1);
    }
    i = close + 1;
  }
  return out;
}

}  // namespace kelto::service

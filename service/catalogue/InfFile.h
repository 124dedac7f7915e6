#pragma once

#include <cstddef>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kelto::service {

// One line of an INF section: "key = v1, v2" or just "v1, v2".
// Values are unquoted and have their %strkey% tokens substituted.
struct InfLine {
  bool hasKey = false;
  std::string key;
  std::vector<std::string> values;
  std::string rawValue;  // text after '=' (or the whole line), comment removed, unsubstituted
  int lineNumber = 0;
};

struct InfSection {
  std::string name;
  std::vector<InfLine> lines;
};

// An INF file the catalogue cannot take; what() says why.
struct InfError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// A parsed INF file: sections by case-insensitive name, with [Strings] substitution applied.
// Accepts UTF-8 (with or without BOM) and UTF-16LE with BOM, the encodings driver INFs ship in.
class InfFile {
 public:
  // Throws InfError when [Strings] substitution would make the text more than kMaxGrowth times its size.
  static InfFile parse(std::string_view bytes);
  static constexpr std::size_t kMaxGrowth = 8;

  const InfSection* section(std::string_view name) const;
  // First value of "key" in a section, empty when absent.
  std::string value(std::string_view sectionName, std::string_view key) const;
  // Replaces %strkey% by its [Strings] text and %% by %; unknown tokens stay as they are.
  std::string substitute(std::string_view text) const;

 private:
  // As substitute, taking what it writes from budget; throws InfError when that runs out.
  std::string substituteWithin(std::string_view text, std::size_t& budget) const;

  std::vector<InfSection> sections_;
  std::map<std::string, std::size_t> sectionIndex_;  // upper-case name -> index
  std::map<std::string, std::string> strings_;       // upper-case key -> text
};

}  // namespace kelto::service

#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelto {

// Where code of one image comes from, by address relative to the image base. Windows' DbgHelp cannot read
// the DWARF that mingw writes, so the build turns the linked image's symbols and line table into this file
// (make_symbol_table.py) and ships it beside the executable as "<name>.sym". The stamp and size of the
// image it was made from guard against a table that outlived its executable, e.g. after a self-update.
//
// Layout, little-endian: "KSYMTAB1", u32 TimeDateStamp, u32 SizeOfImage, u32 procedure count, u32 line
// count, u32 file count, u32 string bytes; procedures (u32 rva, u32 name); lines (u32 rva, u32 line, u32
// file), line 0 ending a sequence; files (u32 name); NUL-terminated strings, names as offsets into them.
class TSymbolTable {
 public:
  struct TProcedure {
    std::uint32_t Rva;
    std::uint32_t Name;
  };
  struct TLine {
    std::uint32_t Rva;
    std::uint32_t Line;
    std::uint32_t File;
  };
  struct TFound {
    std::string Procedure;
    std::uint32_t ProcedureRva = 0;
    std::string SourceName;  // empty when no line is known
    std::uint32_t Line = 0;
    std::uint32_t LineRva = 0;
    std::uint32_t ProcedureFirstLine = 0;
  };

  // Empty when the bytes are not a table of this layout.
  static std::optional<TSymbolTable> Parse(std::string_view bytes);
  std::uint32_t TimeDateStamp() const { return timeDateStamp_; }
  std::uint32_t SizeOfImage() const { return sizeOfImage_; }
  // The procedure that holds the code at rva (and its line, when known).
  std::optional<TFound> Lookup(std::uint32_t rva) const;

 private:
  std::uint32_t timeDateStamp_ = 0;
  std::uint32_t sizeOfImage_ = 0;
  std::vector<TProcedure> procedures_;
  std::vector<TLine> lines_;
  std::vector<std::uint32_t> files_;
  std::string strings_;

  std::string Text(std::uint32_t offset) const;
  const TLine* LineAt(std::uint32_t rva) const;
};

}  // namespace kelto

#include "crashreport/SymbolTable.h"

#include <algorithm>
#include <cstring>

namespace kelto {

namespace {

class TReader {
 public:
  explicit TReader(std::string_view bytes) : bytes_(bytes) {}
  bool U32(std::uint32_t& value) {
    if (bytes_.size() - position_ < 4) return false;
    const auto* p = reinterpret_cast<const unsigned char*>(bytes_.data() + position_);
    value = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    position_ += 4;
    return true;
  }
  bool Skip(std::string_view expected) {
    if (bytes_.substr(position_, expected.size()) != expected) return false;
    position_ += expected.size();
    return true;
  }
  bool Rest(std::uint32_t size, std::string& text) {
    if (bytes_.size() - position_ != size) return false;
    text = std::string(bytes_.substr(position_));
    return true;
  }
  size_t Left() const { return bytes_.size() - position_; }

 private:
  std::string_view bytes_;
  size_t position_ = 0;
};

}  // namespace

std::optional<TSymbolTable> TSymbolTable::Parse(std::string_view bytes) {
  TReader reader(bytes);
  TSymbolTable table;
  std::uint32_t procedures = 0, lines = 0, files = 0, strings = 0;
  if (!reader.Skip("KSYMTAB1") || !reader.U32(table.timeDateStamp_) || !reader.U32(table.sizeOfImage_) ||
      !reader.U32(procedures) || !reader.U32(lines) || !reader.U32(files) || !reader.U32(strings))
    return std::nullopt;
  if (reader.Left() / 8 < procedures) return std::nullopt;
  table.procedures_.resize(procedures);
  for (auto& p : table.procedures_)
    if (!reader.U32(p.Rva) || !reader.U32(p.Name)) return std::nullopt;
  if (reader.Left() / 12 < lines) return std::nullopt;
  table.lines_.resize(lines);
  for (auto& l : table.lines_)
    if (!reader.U32(l.Rva) || !reader.U32(l.Line) || !reader.U32(l.File)) return std::nullopt;
  if (reader.Left() / 4 < files) return std::nullopt;
  table.files_.resize(files);
  for (auto& f : table.files_)
    if (!reader.U32(f)) return std::nullopt;
  if (!reader.Rest(strings, table.strings_)) return std::nullopt;
  for (const auto& p : table.procedures_)
    if (p.Name >= strings) return std::nullopt;
  for (const auto& f : table.files_)
    if (f >= strings) return std::nullopt;
  for (const auto& l : table.lines_)
    if (l.File >= files) return std::nullopt;
  const auto byRva = [](const auto& a, const auto& b) { return a.Rva < b.Rva; };
  if (!std::is_sorted(table.procedures_.begin(), table.procedures_.end(), byRva) ||
      !std::is_sorted(table.lines_.begin(), table.lines_.end(), byRva))
    return std::nullopt;
  return table;
}

std::string TSymbolTable::Text(std::uint32_t offset) const {
  return std::string(strings_.c_str() + offset);
}

const TSymbolTable::TLine* TSymbolTable::LineAt(std::uint32_t rva) const {
  auto it = std::upper_bound(lines_.begin(), lines_.end(), rva,
                             [](std::uint32_t value, const TLine& line) { return value < line.Rva; });
  if (it == lines_.begin()) return nullptr;
  --it;
  return it->Line == 0 ? nullptr : &*it;
}

std::optional<TSymbolTable::TFound> TSymbolTable::Lookup(std::uint32_t rva) const {
  auto it = std::upper_bound(procedures_.begin(), procedures_.end(), rva,
                             [](std::uint32_t value, const TProcedure& p) { return value < p.Rva; });
  if (it == procedures_.begin()) return std::nullopt;
  const TProcedure& procedure = *std::prev(it);
  TFound found;
  found.Procedure = Text(procedure.Name);
  found.ProcedureRva = procedure.Rva;
  if (const TLine* line = LineAt(rva); line != nullptr && line->Rva >= procedure.Rva) {
    found.SourceName = Text(files_[line->File]);
    found.Line = line->Line;
    found.LineRva = line->Rva;
    if (const TLine* first = LineAt(procedure.Rva); first != nullptr && first->Rva == procedure.Rva)
      found.ProcedureFirstLine = first->Line;
  }
  return found;
}

}  // namespace kelto

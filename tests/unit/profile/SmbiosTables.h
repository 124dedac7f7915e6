#pragma once

#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

// Synthetic SMBIOS tables in the RawSMBIOSData layout, for the walk's tests, the dmidecode cross-check and the fuzz
// corpus.
namespace kelto::smbios_tables {

// One structure: the formatted area (Formatted holds the bytes after the 4-byte header) and its string set.
inline std::string Structure(std::uint8_t Type, std::uint16_t Handle, std::vector<std::uint8_t> Formatted,
                             std::initializer_list<std::string> Strings) {
  std::string s;
  s += static_cast<char>(Type);
  s += static_cast<char>(4 + Formatted.size());
  s += static_cast<char>(Handle & 0xFF);
  s += static_cast<char>(Handle >> 8);
  s.append(Formatted.begin(), Formatted.end());
  for (const std::string& text : Strings) s += text + '\0';
  if (Strings.size() == 0) s += '\0';
  s += '\0';
  return s;
}

// The formatted area after the header, zero-filled to Length - 4 bytes, with string numbers at the given offsets.
inline std::vector<std::uint8_t> Fields(std::uint8_t Length, std::initializer_list<std::pair<int, int>> Numbers) {
  std::vector<std::uint8_t> bytes(Length - 4, 0);
  for (const auto& [offset, number] : Numbers) bytes[offset - 4] = static_cast<std::uint8_t>(number);
  return bytes;
}

inline std::string Table(std::initializer_list<std::string> Structures, std::uint8_t Major = 2,
                         std::uint8_t Minor = 7) {
  std::string data;
  for (const std::string& s : Structures) data += s;
  std::string table{'\0', static_cast<char>(Major), static_cast<char>(Minor), '\0'};
  const auto length = static_cast<std::uint32_t>(data.size());
  for (int i = 0; i < 4; ++i) table += static_cast<char>((length >> (8 * i)) & 0xFF);
  return table + data;
}

inline std::string EndOfTable(std::uint16_t Handle) {
  return Structure(127, Handle, {}, {});
}

// A small, well-formed machine: BIOS, system, baseboard, chassis, two processors (the second without serial).
inline std::string TwoProcessors() {
  return Table({
      Structure(0, 0, Fields(0x18, {{0x04, 1}, {0x05, 2}, {0x08, 3}}), {"Kelto BIOS Inc.", "1.02", "03/14/2024"}),
      Structure(1, 1, Fields(0x1B, {{0x04, 1}, {0x05, 2}, {0x06, 3}, {0x07, 4}, {0x19, 5}, {0x1A, 6}}),
                {"Kelto", "K-100", "Rev A", "SN-0001", "SKU-9", "Desktops"}),
      Structure(2, 2, Fields(0x0F, {{0x04, 1}, {0x05, 2}, {0x06, 3}, {0x07, 4}, {0x08, 5}, {0x0A, 6}}),
                {"Board Co", "B-1", "v2", "BSN-7", "Tag 2", "Slot 0"}),
      Structure(3, 3, Fields(0x15, {{0x04, 1}, {0x06, 2}, {0x07, 3}, {0x08, 4}}),
                {"Chassis Co", "C1", "CSN-3", "Tag 3"}),
      Structure(4, 4, Fields(0x28, {{0x04, 1}, {0x07, 2}, {0x10, 3}, {0x20, 4}, {0x21, 5}, {0x22, 6}}),
                {"CPU0", "GenuineKelto", "Kelto 9000", "PSN-0", "PAT-0", "PN-0"}),
      Structure(4, 5, Fields(0x28, {{0x04, 1}, {0x07, 2}, {0x10, 3}, {0x21, 4}, {0x22, 5}}),
                {"CPU1", "GenuineKelto", "Kelto 9001", "PAT-1", "PN-1"}),
      Structure(32, 6, Fields(0x0B, {}), {}),
      EndOfTable(7),
  });
}

// A system structure of SMBIOS 2.3: formatted length 0x19, so no SKU number or family.
inline std::string Smbios23System() {
  return Table(
      {Structure(1, 1, Fields(0x19, {{0x04, 1}, {0x05, 2}, {0x06, 3}, {0x07, 4}}), {"Old Co", "Old Box", "1", "OSN"}),
       EndOfTable(2)},
      2, 3);
}

// Strings with high bytes and control characters, and one made only of them.
inline std::string DirtyStrings() {
  return Table({Structure(0, 0, Fields(0x12, {{0x04, 1}, {0x05, 2}, {0x08, 3}}),
                          {"Caf\xE9 BIOS\x01", "\x80\x81\xFF\x1F", "12/31/99\x7F"}),
                EndOfTable(1)});
}

// String numbers one and far past the last string.
inline std::string NumbersPastTheEnd() {
  return Table(
      {Structure(2, 0, Fields(0x0F, {{0x04, 1}, {0x05, 2}, {0x06, 3}, {0x07, 200}, {0x08, 255}}), {"Board Co", "B-1"}),
       Structure(3, 1, Fields(0x15, {{0x04, 1}}), {}), EndOfTable(2)});
}

// Structures after the end-of-table structure are walked too.
inline std::string AfterEndOfTable() {
  return Table({Structure(0, 0, Fields(0x12, {{0x04, 1}}), {"First"}), EndOfTable(1),
                Structure(1, 2, Fields(0x1B, {{0x04, 1}, {0x05, 2}}), {"Late Co", "Late Box"})});
}

}  // namespace kelto::smbios_tables

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "profile/FirmwareFacts.h"
#include "protocol/XmlRpc.h"
#include "unit/profile/Members.h"
#include "unit/profile/SmbiosTables.h"

namespace kelto {
namespace {

using testing_members::Member;
using testing_members::MembersOf;
using testing_members::ValueOf;
namespace t = smbios_tables;

// One structure as dmidecode decodes it: type, formatted area (header included) and the raw bytes of each string.
struct DecodedStructure {
  int Type = 0;
  std::vector<std::uint8_t> Formatted;
  std::vector<std::string> Strings;
};

// A dmidecode dump: a 32-byte SMBIOS 2.x entry point at 0 whose table address is 32, then the table data. The
// structure count 0 lets dmidecode walk the whole length, past the end-of-table structure as our walk does.
std::string DumpOf(std::string_view table) {
  const std::string_view data = table.size() > 8 ? table.substr(8) : std::string_view();
  std::string ep(32, '\0');
  ep.replace(0, 4, "_SM_");
  ep[5] = 0x1F;
  ep[6] = table.size() > 2 && table[1] ? table[1] : 2;
  ep[7] = table.size() > 2 ? table[2] : 0;
  ep.replace(0x10, 5, "_DMI_");
  ep[0x16] = static_cast<char>(data.size() & 0xFF);
  ep[0x17] = static_cast<char>(data.size() >> 8);
  ep[0x18] = 32;
  ep[0x1E] = static_cast<char>((ep[6] << 4) | (ep[7] & 0x0F));
  const auto checksum = [&](size_t from, size_t length) {
    unsigned sum = 0;
    for (size_t i = from; i < from + length; ++i) sum += static_cast<std::uint8_t>(ep[i]);
    return static_cast<char>((0x100 - (sum & 0xFF)) & 0xFF);
  };
  ep[0x15] = checksum(0x10, 0x0F);
  ep[0x04] = checksum(0, 0x1F);
  return ep + std::string(data);
}

std::vector<std::uint8_t> HexBytes(const std::string& line) {
  std::vector<std::uint8_t> bytes;
  std::istringstream in(line);
  std::string item;
  while (in >> item) bytes.push_back(static_cast<std::uint8_t>(std::stoul(item, nullptr, 16)));
  return bytes;
}

std::string Trim(const std::string& line) {
  const size_t first = line.find_first_not_of(" \t");
  return first == std::string::npos ? "" : line.substr(first);
}

// Runs dmidecode -u (raw dump of every structure) on the table and parses its output.
std::vector<DecodedStructure> Dmidecode(std::string_view table, const std::string& name) {
  const auto path = std::filesystem::temp_directory_path() / ("kelto-dmi-" + name + ".bin");
  {
    std::ofstream file(path, std::ios::binary);
    const std::string dump = DumpOf(table);
    file.write(dump.data(), static_cast<std::streamsize>(dump.size()));
  }
  const std::string command = std::string(DMIDECODE) + " -u --from-dump '" + path.string() + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) output.append(buffer, n);
  pclose(pipe);
  std::filesystem::remove(path);

  std::vector<DecodedStructure> structures;
  std::istringstream lines(output);
  std::string line;
  enum { None, Data, Strings } section = None;
  std::string pending;  // hex rows of the string being read
  while (std::getline(lines, line)) {
    const std::string text = Trim(line);
    if (line.rfind("Handle 0x", 0) == 0) {
      structures.push_back({std::stoi(text.substr(text.find("DMI type ") + 9)), {}, {}});
      section = None;
    } else if (text == "Header and Data:") {
      section = Data;
    } else if (text == "Strings:") {
      section = Strings;
    } else if (section == Data && !text.empty()) {
      const auto bytes = HexBytes(text);
      structures.back().Formatted.insert(structures.back().Formatted.end(), bytes.begin(), bytes.end());
    } else if (section == Strings && !text.empty()) {
      // Each string: hex rows of 16 bytes ending with its NUL, then the string as text (skipped).
      if (pending == "\n") {
        pending.clear();
        continue;
      }
      for (std::uint8_t b : HexBytes(text)) pending += static_cast<char>(b);
      if (!pending.empty() && pending.back() == '\0') {
        pending.pop_back();
        structures.back().Strings.push_back(pending);
        pending = "\n";
      }
    }
  }
  return structures;
}

// The members our table of string fields yields for structures as dmidecode decoded them.
std::vector<Member> ExpectedMembers(const std::vector<DecodedStructure>& structures) {
  struct Field {
    int Type, Offset;
    const char* Member;
  };
  static const Field fields[] = {
      {0, 0x04, "BIOSVendor"},       {0, 0x05, "BIOSVersion"},       {0, 0x08, "BIOSReleaseDate"},
      {1, 0x04, "Manufacturer"},     {1, 0x05, "ProductName"},       {1, 0x06, "Version"},
      {1, 0x07, "SerialNumber"},     {1, 0x19, "SKUNumber"},         {1, 0x1A, "Family"},
      {2, 0x04, "Manufacturer2"},    {2, 0x05, "ProductName2"},      {2, 0x06, "Version2"},
      {2, 0x07, "SerialNumber2"},    {2, 0x08, "AssetTag2"},         {2, 0x0A, "LocationInChassis"},
      {3, 0x04, "Manufacturer3"},    {3, 0x06, "Version3"},          {3, 0x07, "SerialNumber3"},
      {3, 0x08, "AssetTag3"},        {4, 0x04, "SocketDesignation"}, {4, 0x07, "ProcessorManufacturer"},
      {4, 0x10, "ProcessorVersion"}, {4, 0x20, "SerialNumber4"},     {4, 0x21, "AssetTagNumber"},
      {4, 0x22, "PartNumber"},
  };
  std::vector<Member> members;
  for (const DecodedStructure& s : structures)
    for (const Field& f : fields) {
      if (f.Type != s.Type) continue;
      const size_t number = static_cast<size_t>(f.Offset) < s.Formatted.size() ? s.Formatted[f.Offset] : 0;
      const std::string text = number >= 1 && number <= s.Strings.size() ? s.Strings[number - 1] : "";
      members.push_back({f.Member, "string", UTF8Safe(text)});
    }
  return members;
}

std::vector<Member> OurMembers(std::string_view table) {
  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddSysInfoOf(Struct, table);
  auto members = MembersOf(ValueOf(Struct, "sysInfo"));
  EXPECT_EQ(members.at(0), (Member{"SMBiosData", "base64", Base64Encode(table)}));
  members.erase(members.begin());
  return members;
}

std::string ReadFixture(const std::string& name) {
  std::ifstream file(std::string(KELTO_PROFILE_FIXTURES) + "/" + name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), {});
}

struct Fixture {
  const char* name;
  std::string table;
  size_t structures;  // as dmidecode counts them
};

TEST(DmidecodeCrossCheck, OurStringsAreDmidecodesStrings) {
  const Fixture fixtures[] = {
      {"two-processors", t::TwoProcessors(), 8},       {"smbios23-system", t::Smbios23System(), 2},
      {"dirty-strings", t::DirtyStrings(), 2},         {"numbers-past-the-end", t::NumbersPastTheEnd(), 3},
      {"after-end-of-table", t::AfterEndOfTable(), 3}, {"wine-rsmb", ReadFixture("wine-rsmb.bin"), 6},
  };
  for (const Fixture& f : fixtures) {
    ASSERT_FALSE(f.table.empty()) << f.name;
    const auto decoded = Dmidecode(f.table, f.name);
    EXPECT_EQ(decoded.size(), f.structures) << f.name;
    const auto expected = ExpectedMembers(decoded);
    EXPECT_FALSE(expected.empty()) << f.name;
    EXPECT_EQ(OurMembers(f.table), expected) << f.name;
  }
}

TEST(DmidecodeCrossCheck, EmptyTableHasNoStructures) {
  EXPECT_TRUE(Dmidecode(t::Table({}), "empty").empty());
  EXPECT_TRUE(OurMembers("").empty());
}

}  // namespace
}  // namespace kelto

/*
 * Reads a machine fixture file into class, device and driver keys. It then either loads those keys
 * into the fake device installer and fake registry, or writes them as a UTF-16LE .reg file. While
 * parsing, a "[kind path]" line opens a key and each following "Name=type:data" line adds a value
 * to that key. Blank lines and lines starting with '#' are skipped. The file's UTF-8 texts become
 * Latin-1 bytes. TFixtureProfile supplies fixed system, firmware and drive facts that every
 * fixture report shares.
 */
#include "fakes/MachineFixture.h"

#include <fstream>
#include <map>
#include <stdexcept>

#include "ports/Settings.h"
#include "devices/GuidText.h"

namespace kelto::test {
namespace {

// The device key values the installer reads for each property code.
const std::map<std::string, std::uint32_t>& PropertyCodes() {
  // Built once, on the first call. A device value whose name is missing here makes InstallMachine
  // throw.
  static const std::map<std::string, std::uint32_t> codes = {
      {"DeviceDesc", spdrp::DeviceDesc},
      {"HardwareID", spdrp::HardwareId},
      {"CompatibleIDs", spdrp::CompatibleIds},
      {"Service", spdrp::Service},
      {"Class", spdrp::Class},
      {"ClassGUID", spdrp::ClassGuid},
      {"Driver", spdrp::Driver},
      {"ConfigFlags", spdrp::ConfigFlags},
      {"Mfg", spdrp::Mfg},
      {"FriendlyName", spdrp::FriendlyName},
      {"LocationInformation", spdrp::LocationInformation},
      {"Capabilities", spdrp::Capabilities},
      {"UINumber", spdrp::UiNumber},
      {"UpperFilters", spdrp::UpperFilters},
      {"LowerFilters", spdrp::LowerFilters},
  };
  return codes;
}

// UTF-8 of the fixture file to Latin-1 bytes (the agent's ANSI texts).
std::string Latin1(const std::string& utf8, int line) {
  std::string out;
  for (size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < utf8.size()) {
      // A two-byte sequence keeps the lead's low two bits as the top bits and the continuation's
      // low six. For example, C3 A9 gives (0x03<<6)|0x29 = 0xE9.
      out += static_cast<char>(((c & 0x03) << 6) | (utf8[++i] & 0x3F));
    } else {
      // Any other byte is rejected with the line number, as is a lone 0xC2 or 0xC3 at the end.
      throw std::runtime_error("fixture line " + std::to_string(line) + ": only Latin-1 texts");
    }
  }
  return out;
}

// Empty fields are kept: "a||b" gives "a", "" and "b", and an empty text gives one empty item.
std::vector<std::string> Split(const std::string& text, char separator) {
  std::vector<std::string> items;
  size_t start = 0;
  for (size_t bar; (bar = text.find(separator, start)) != std::string::npos; start = bar + 1)
    items.push_back(text.substr(start, bar - start));
  items.push_back(text.substr(start));
  return items;
}

fakes::FakeValue FakeOf(const TFixtureValue& value) {
  switch (value.Type) {
    case kRegDword:
      return fakes::FakeValue::Dword(value.Dword);
    // Each item is followed by a NUL, and a last NUL closes the list: {"a","b"} becomes
    // "a\0b\0\0".
    case kRegMultiSz: {
      std::string bytes;
      for (const std::string& item : value.Texts) bytes += item + '\0';
      return {kRegMultiSz, bytes + '\0'};
    }
    default:
      return fakes::FakeValue::Sz(value.Texts.at(0));
  }
}

// Latin-1 bytes as UTF-16 code units, .reg-escaped when Quoted.
std::u16string Wide(const std::string& text, bool Quoted = false) {
  std::u16string out;
  for (unsigned char c : text) {
    if (Quoted && (c == '\\' || c == '"')) out += u'\\';
    out += static_cast<char16_t>(c);
  }
  return out;
}

std::u16string RegValue(const TFixtureValue& value) {
  std::u16string line = u"\"" + Wide(value.Name, true) + u"\"=";
  char hex[16];
  switch (value.Type) {
    case kRegDword:
      // "dword:" plus eight digits plus the terminator fits the 16-byte buffer; 0x1A is written as
      // dword:0000001a.
      std::snprintf(hex, sizeof hex, "dword:%08x", static_cast<unsigned>(value.Dword));
      return line + Wide(hex);
    case kRegMultiSz: {
      std::u16string units;
      for (const std::string& item : value.Texts) units += Wide(item) + u'\0';
      units += u'\0';
      std::string bytes = "hex(7):";
      for (char16_t unit : units) {
        // Each UTF-16 unit is written as two bytes, low byte first. A single item "A" gives
        // hex(7):41,00,00,00,00,00.
        std::snprintf(hex, sizeof hex, "%02x,%02x,", unit & 0xFF, unit >> 8);
        bytes += hex;
      }
      // Drops the comma left after the last byte.
      bytes.pop_back();
      return line + Wide(bytes);
    }
    default:
      return line + u"\"" + Wide(value.Texts.at(0), true) + u"\"";
  }
}

}  // namespace

// Linear search that returns the first value with the name, or nullptr.
const TFixtureValue* TFixtureKey::Find(const std::string& name) const {
  for (const TFixtureValue& value : Values)
    if (value.Name == name) return &value;
  return nullptr;
}

TMachineFixture LoadMachineFixture(const std::string& Path) {
  std::ifstream file(Path, std::ios::binary);
  if (!file) throw std::runtime_error("cannot open " + Path);
  TMachineFixture machine;
  TFixtureKey* key = nullptr;
  std::string text;
  for (int line = 1; std::getline(file, text); ++line) {
    // Accepts files with CRLF line endings.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty() || text[0] == '#') continue;
    const auto fail = [&](const char* why) {
      return std::runtime_error(Path + ":" + std::to_string(line) + ": " + why);
    };
    if (text[0] == '[') {
      const size_t blank = text.find(' ');
      if (text.back() != ']' || blank == std::string::npos) throw fail("a section is [kind path]");
      const std::string kind = text.substr(1, blank - 1);
      // The vector is chosen before the kind is checked. An unknown kind throws on the next line,
      // before anything is added.
      auto& keys = kind == "class" ? machine.Classes : kind == "device" ? machine.Devices : machine.Drivers;
      if (kind != "class" && kind != "device" && kind != "driver") throw fail("unknown section kind");
      // key points at the newest key, so every value line belongs to the last section above it.
      key = &keys.emplace_back();
      // The path lies between the first blank and the closing bracket: "[device PCI\X]" gives
      // "PCI\X".
      key->Path = Latin1(text.substr(blank + 1, text.size() - blank - 2), line);
      continue;
    }
    const size_t equals = text.find('=');
    // The colon is searched for after '=', so the data itself may contain colons.
    const size_t colon = text.find(':', equals);
    // A value line before any section is rejected, as is one without '=' or ':'.
    if (!key || equals == std::string::npos || colon == std::string::npos) throw fail("a value is Name=type:data");
    TFixtureValue value;
    value.Name = text.substr(0, equals);
    const std::string type = text.substr(equals + 1, colon - equals - 1);
    const std::string data = Latin1(text.substr(colon + 1), line);
    if (type == "sz") {
      // sz keeps the default type, kRegSz.
      value.Texts = {data};
    } else if (type == "multi") {
      value.Type = kRegMultiSz;
      value.Texts = Split(data, '|');
    } else if (type == "dword") {
      value.Type = kRegDword;
      // The data is read as hexadecimal: "1A" stores 26.
      value.Dword = static_cast<std::uint32_t>(std::stoul(data, nullptr, 16));
    } else {
      throw fail("types are sz, multi and dword");
    }
    key->Values.push_back(std::move(value));
  }
  return machine;
}

TMachineFixture LoadNamedFixture(const std::string& Name) {
  // The fixture folder comes from the KELTO_MACHINE_FIXTURES macro.
  return LoadMachineFixture(std::string(KELTO_MACHINE_FIXTURES) + "/" + Name);
}

void InstallMachine(const TMachineFixture& Machine, fakes::FakeDeviceInstaller& Installer,
                    fakes::FakeRegistry& Registry) {
  // Image indexes follow class order: 0, 1, 2 and so on.
  int image = 0;
  for (const TFixtureKey& key : Machine.Classes) {
    // Round-tripping the path through StringToGuid and GuidToString keys the class maps by
    // GuidToString's text, whatever spelling the fixture used.
    const std::string guid = GuidToString(StringToGuid(key.Path));
    if (const TFixtureValue* name = key.Find("Class")) Installer.ClassNames[guid] = name->Texts.at(0);
    Installer.ClassImages[guid] = image++;
  }
  for (const TFixtureKey& key : Machine.Devices) {
    fakes::FakeDevice device;
    // Numbers devices 1, 2, 3 and so on, in fixture order.
    device.DevInst = static_cast<std::uint32_t>(Installer.Devices.size() + 1);
    for (const TFixtureValue& value : key.Values) {
      const auto code = PropertyCodes().find(value.Name);
      if (code == PropertyCodes().end()) throw std::runtime_error("no property code for " + value.Name);
      device.Properties[code->second] = FakeOf(value);
    }
    // Besides the property value, the class GUID is also kept in parsed form.
    if (const TFixtureValue* guid = key.Find("ClassGUID")) device.ClassGuid = StringToGuid(guid->Texts.at(0));
    Installer.Devices.push_back(std::move(device));
  }
  for (const TFixtureKey& key : Machine.Drivers) {
    const std::string path = DriverKeyPath(key.Path);
    // operator[] creates the key even when the section has no values.
    Registry.Keys[{TRegistryRoot::LocalMachine, path}];
    for (const TFixtureValue& value : key.Values) {
      // Only dword values are stored as integers. Any other type is stored as a string holding its
      // first text, so a multi keeps only its first item.
      if (value.Type == kRegDword)
        Registry.SetInteger(TRegistryRoot::LocalMachine, path, value.Name, value.Dword);
      else
        Registry.SetString(TRegistryRoot::LocalMachine, path, value.Name, value.Texts.at(0));
    }
  }
}

std::string RegFileBytes(const TMachineFixture& Machine) {
  std::u16string reg = u"Windows Registry Editor Version 5.00\r\n\r\n";
  const auto section = [&](const std::string& path, const std::vector<TFixtureValue>& values) {
    // Every section lies under HKLM\System\CurrentControlSet.
    reg += u"[HKEY_LOCAL_MACHINE\\System\\CurrentControlSet\\" + Wide(path) + u"]\r\n";
    for (const TFixtureValue& value : values) reg += RegValue(value) + u"\r\n";
    reg += u"\r\n";
  };
  for (const TFixtureKey& key : Machine.Classes) section("Control\\Class\\" + key.Path, key.Values);
  for (const TFixtureKey& key : Machine.Devices) section("Enum\\" + key.Path, key.Values);
  // Driver keys sit under Control\Class, just as classes do.
  for (const TFixtureKey& key : Machine.Drivers) section("Control\\Class\\" + key.Path, key.Values);
  // Byte order mark for UTF-16LE.
  std::string bytes = "\xFF\xFE";
  // Each unit is written low byte first.
  for (char16_t unit : reg) bytes += {static_cast<char>(unit & 0xFF), static_cast<char>(unit >> 8)};
  return bytes;
}

TFixtureProfile::TFixtureProfile() {
  System.HostName = "OFFICE-PC";
  // 8 GiB minus 300 MiB: 8589934592 - 314572800 = 8275361792 bytes.
  System.TotalPhys = 8ull * 1024 * 1024 * 1024 - 300ull * 1024 * 1024;
  System.SystemLangId = 0x0407;
  System.UserLangId = 0x0407;
  System.Major = 6;
  System.Minor = 1;
  System.Wow64 = TWow64Answer::Wow64;
  System.TrueMajor = 6;  // Windows 7 SP1 x64 tells its version as it is
  System.TrueMinor = 1;
  System.TrueBuild = 7601;
  System.SuiteMask = 0x0100;
  System.NativeMachine = std::nullopt;  // Windows 7 has no IsWow64Process2
  System.NativeProcessorArchitecture = kProcessorArchitectureAmd64;
  // SMBIOS 2.7: BIOS, system and the end of the table.
  const std::string structures = std::string("\x00\x18\x00\x00\x01\x02\x00\xF0\x03\x7F\x80\x98\x8B\x7F\x01\x00", 16) +
                                 std::string(8, '\0') + "American Megatrends Inc." + '\0' + "F8" + '\0' + "03/14/2014" +
                                 '\0' + '\0' + std::string("\x01\x1B\x01\x00\x01\x02\x00\x00", 8) +
                                 std::string(19, '\0') + "Gigabyte Technology Co., Ltd." + '\0' + "Z87-D3HP" + '\0' +
                                 '\0' + std::string("\x7F\x04\x02\x00\x00\x00", 6);
  std::string table = std::string("\x00\x02\x07\x00", 4);
  const auto length = static_cast<std::uint32_t>(structures.size());
  // The table is the four header bytes, then the structures' length as four little-endian bytes,
  // then the structures themselves.
  for (int i = 0; i < 4; ++i) table += static_cast<char>((length >> (8 * i)) & 0xFF);
  Firmware.Table = table + structures;
  Drives.Drives[0].Geometry = TDiskGeometry{121601, 12, 255, 63, 512};
}

}  // namespace kelto::test

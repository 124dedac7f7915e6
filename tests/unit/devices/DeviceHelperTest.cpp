/*
 * Exercises TDeviceHelper and the free routines beside it against a FakeDeviceInstaller that holds
 * one device. Each fixture test calls Give before reading. Give replaces the installer's device
 * list and points the helper's set and record at the new device, so every case starts from a fresh
 * device. The tables of cases run in loops, with the case text streamed into the failure message.
 * The checks fix how raw property values become text: joined multi-strings, texts cut at a NUL,
 * flag and enumeration names, and GUIDs. They also fix the zero or empty result a missing or
 * mismatched value gives.
 */
#include "devices/DeviceHelper.h"

#include <gtest/gtest.h>

#include "devices/GuidText.h"
#include "fakes/FakeDeviceInstaller.h"
#include "ports/KeltoException.h"

namespace kelto {
namespace {

using fakes::FakeDeviceInstaller;
using fakes::FakeValue;

// Any property code serves for the cases that depend only on the stored type; DeviceDesc is simply
// the one stored and read back.
constexpr std::uint32_t kProp = spdrp::DeviceDesc;

// One device with the given properties, the helper pointed at it.
class DeviceHelperTest : public ::testing::Test {
 protected:
  // Reassigns the helper's set and record after every replacement so its reads reach the new
  // device; an empty map gives a device with no properties at all.
  void Give(std::map<std::uint32_t, FakeValue> properties) {
    installer.Devices = {{StringToGuid("{4D36E968-E325-11CE-BFC1-08002BE10318}"), 1, std::move(properties)}};
    helper.DeviceInfoSet = installer.Set();
    helper.DeviceInfoData = installer.RecordOf(0);
  }
  FakeDeviceInstaller installer;
  // The helper is built on a reference to the installer, which is declared first and so already
  // exists when the helper is initialised.
  TDeviceHelper helper{installer};
};

TEST(DeviceHelperRoutines, HasFlagNeedsEveryBit) {
  // Every bit of the mask must be set: 0x204 is bits 2 and 9, both in 0x2A4, while 0x206 adds bit
  // 1, which 0x2A4 lacks; an empty mask always counts as present.
  EXPECT_TRUE(HasFlag(0x2A4, 0x204));
  EXPECT_FALSE(HasFlag(0x2A4, 0x206));
  EXPECT_TRUE(HasFlag(0, 0));
}

TEST(DeviceHelperRoutines, AddToResultJoinsWithCommaBlank) {
  std::string text;
  // The first append adds no separator; each later one adds ", " in front.
  AddToResult(text, "A");
  EXPECT_EQ(text, "A");
  AddToResult(text, "B");
  EXPECT_EQ(text, "A, B");
}

TEST(DeviceHelperRoutines, ExtractMultiStringAppendsUpToTheEmptyString) {
  struct Case {
    std::string data, before, expected;
  } cases[] = {
      {std::string("A\0B\0C\0\0", 7), "", "A, B, C"},
      {std::string("A\0\0", 3), "", "A"},
      {std::string("\0", 1), "", ""},
      {std::string("A\0B\0", 4), "X", "X, A, B"},  // Text is not cleared first
      {std::string("A\0\0B\0\0", 6), "", "A"},     // stops at the first empty string
      {std::string("A\0B", 3), "", "A, B"},        // unterminated data ends at its end
      {"", "", ""},
  };
  // Each case starts from its own prefix text, so a separator before the first extracted string
  // appears only when that prefix is not empty, as in "X, A, B".
  for (const Case& c : cases) {
    std::string text = c.before;
    ExtractMultiString(c.data, text);
    EXPECT_EQ(text, c.expected) << c.expected;
  }
}

TEST(DeviceHelperRoutines, UnknownNameIsEightUpperCaseHexDigits) {
  // The value is zero-padded to eight digits and printed in upper case even when written in lower
  // case, so 0xabcdef gives 00ABCDEF.
  EXPECT_EQ(UnknownName(0x11), "unknown 0x00000011");
  EXPECT_EQ(UnknownName(0xFFFFFFFE), "unknown 0xFFFFFFFE");
  EXPECT_EQ(UnknownName(0xabcdef), "unknown 0x00ABCDEF");
}

// Only text types produce text: a multi-string is joined with ", ", a plain text stops at its
// first NUL, and a word or binary value gives "" even when its bytes are printable; a missing
// property also gives "".
TEST_F(DeviceHelperTest, GetStringReadsTextsAndNothingElse) {
  struct Case {
    const char* what;
    FakeValue value;
    std::string expected;
  } cases[] = {
      {"multi-string of three", FakeValue::MultiSz({"A", "B", "C"}), "A, B, C"},
      {"multi-string of one", FakeValue::MultiSz({"PCI\\VEN_8086"}), "PCI\\VEN_8086"},
      {"empty multi-string", FakeValue::MultiSz({}), ""},
      {"text with a NUL inside", {kRegSz, std::string("Disk\0drive\0", 11)}, "Disk"},
      {"text", FakeValue::Sz("Standard disk drive"), "Standard disk drive"},
      {"word", FakeValue::Dword(0x41414141), ""},
      {"binary", {kRegBinary, "AAAA"}, ""},
  };
  for (const Case& c : cases) {
    Give({{kProp, c.value}});
    EXPECT_EQ(helper.GetString(kProp), c.expected) << c.what;
  }
  Give({});
  EXPECT_EQ(helper.GetString(kProp), "");
}

// One call for a usual value; a value beyond the reused buffer is read again at the size the first call reported,
// and a short value read after it still comes back whole and alone.
TEST_F(DeviceHelperTest, GetStringReadsOnceUnlessTheValueIsLarge) {
  // The 5000-character value exceeds the helper's reused buffer, while the 1023-character one
  // still fits it in a single read.
  const std::string large(5000, 'L');
  const struct {
    std::string text;
    size_t reads;
  } cases[] = {{"Mouse", 1}, {large, 2}, {"Mouse", 1}, {std::string(1023, 'e'), 1}};
  for (const auto& c : cases) {
    Give({{kProp, FakeValue::Sz(c.text)}});
    // Cleared after Give so that only the reads made by GetString are counted.
    installer.PropertyReads.clear();
    EXPECT_EQ(helper.GetString(kProp), c.text);
    EXPECT_EQ(installer.PropertyReads.size(), c.reads) << c.text.size();
  }
}

TEST_F(DeviceHelperTest, GetStringTrustsTheLastErrorOfTheProbeOnly) {
  // A stale ERROR_INSUFFICIENT_BUFFER from an earlier call does not survive a probe that sets its own error.
  Give({});
  // The property is missing and the stale code would ask for a second, larger read; getting ""
  // shows that the probe's own failure decides the result.
  installer.LastError = kErrorInsufficientBuffer;
  EXPECT_EQ(helper.GetString(kProp), "");
}

TEST_F(DeviceHelperTest, MissingValuesReadAlikeWhetherOrNotTheTypeWordIsCleared) {
  // Both fake modes must agree, and a missing value reads as zero: the install-state and bus-type
  // names here are the names these readers give for value 0.
  for (bool wine : {false, true}) {
    installer.WineMissingType = wine;
    Give({});
    EXPECT_EQ(helper.GetString(spdrp::FriendlyName), "") << wine;
    EXPECT_EQ(helper.GetGuid(spdrp::ClassGuid), TGuid{}) << wine;
    EXPECT_EQ(helper.GetDWORD(spdrp::UiNumber), 0u) << wine;
    EXPECT_EQ(helper.InstallState(), "CM_INSTALL_STATE_INSTALLED") << wine;
    EXPECT_EQ(helper.LegacyBusType(), "Internal") << wine;
    EXPECT_EQ(helper.PowerData(), "") << wine;
  }
}

TEST_F(DeviceHelperTest, GetDwordAndGetBinary) {
  const std::uint32_t word = 0x12345678;
  // Address is stored as 4 raw bytes and BusNumber as 8, to probe size handling apart from type.
  Give({{spdrp::UiNumber, FakeValue::Dword(7)},
        {spdrp::Address, FakeValue::Binary(&word, 4)},
        {spdrp::BusNumber, FakeValue::Binary("12345678", 8)}});
  EXPECT_EQ(helper.GetDWORD(spdrp::UiNumber), 7u);
  EXPECT_EQ(helper.GetDWORD(spdrp::Address), 0x12345678u);  // the stored type is not looked at
  EXPECT_EQ(helper.GetDWORD(spdrp::BusNumber), 0u);         // too large: the read fails
  EXPECT_EQ(helper.GetDWORD(spdrp::Service), 0u);           // missing

  // GetBinary succeeds only when the buffer is at least the stored size: 8 bytes fit, 7 fail, and
  // a missing property fails.
  char buffer[8] = {};
  EXPECT_TRUE(helper.GetBinary(spdrp::BusNumber, buffer, 8));
  EXPECT_EQ(std::string(buffer, 8), "12345678");
  EXPECT_FALSE(helper.GetBinary(spdrp::BusNumber, buffer, 7));
  EXPECT_FALSE(helper.GetBinary(spdrp::Service, buffer, 8));
}

TEST_F(DeviceHelperTest, NamesOfSetBits) {
  struct Case {
    std::uint32_t prop, value;
    // A pointer to member lets one loop cover both flag readers.
    std::string (TDeviceHelper::*read)();
    std::string expected;
  } cases[] = {
      {spdrp::Capabilities, 0x2A4, &TDeviceHelper::Capabilities,
       "CM_DEVCAP_REMOVABLE, CM_DEVCAP_SILENTINSTALL, CM_DEVCAP_SURPRISEREMOVALOK, CM_DEVCAP_NONDYNAMIC"},
      {spdrp::Capabilities, 0x400, &TDeviceHelper::Capabilities, ""},
      {spdrp::Capabilities, 0, &TDeviceHelper::Capabilities, ""},
      {spdrp::ConfigFlags, 0x8401, &TDeviceHelper::ConfigFlags,
       "CONFIGFLAG_DISABLED, CONFIGFLAG_FINISH_INSTALL, CONFIGFLAG_VERIFY_HARDWARE"},
  };
  for (const Case& c : cases) {
    Give({{c.prop, FakeValue::Dword(c.value)}});
    EXPECT_EQ((helper.*c.read)(), c.expected) << std::hex << c.value;
  }
  Give({});
  EXPECT_EQ(helper.Capabilities(), "");
  EXPECT_EQ(helper.ConfigFlags(), "");
}

TEST_F(DeviceHelperTest, EnumerationNames) {
  struct Case {
    std::uint32_t prop;
    std::int64_t value;  // -1: property absent
    std::string (TDeviceHelper::*read)();
    std::string expected;
  } cases[] = {
      {spdrp::LegacyBusType, 5, &TDeviceHelper::LegacyBusType, "PCIBus"},
      {spdrp::LegacyBusType, 17, &TDeviceHelper::LegacyBusType, "unknown 0x00000011"},
      {spdrp::LegacyBusType, 0xFFFFFFFF, &TDeviceHelper::LegacyBusType, "InterfaceTypeUndefined"},
      {spdrp::LegacyBusType, 0xFFFFFFFE, &TDeviceHelper::LegacyBusType, "unknown 0xFFFFFFFE"},
      {spdrp::LegacyBusType, 16, &TDeviceHelper::LegacyBusType, "MaximumInterfaceType"},
      {spdrp::LegacyBusType, -1, &TDeviceHelper::LegacyBusType, "Internal"},
      {spdrp::InstallState, 3, &TDeviceHelper::InstallState, "CM_INSTALL_STATE_FINISH_INSTALL"},
      {spdrp::InstallState, 7, &TDeviceHelper::InstallState, "unknown 0x00000007"},
      {spdrp::InstallState, -1, &TDeviceHelper::InstallState, "CM_INSTALL_STATE_INSTALLED"},
  };
  for (const Case& c : cases) {
    // A negative value marks the absent property, which gives the same name as value 0.
    if (c.value < 0)
      Give({});
    else
      Give({{c.prop, FakeValue::Dword(static_cast<std::uint32_t>(c.value))}});
    EXPECT_EQ((helper.*c.read)(), c.expected) << c.value;
  }
}

TEST_F(DeviceHelperTest, RemovalPolicyNames) {
  // Unlike the enumerations, value 0 has no name here and gives "", and the first value past the
  // table, 4, is formatted by UnknownName.
  const std::pair<std::uint32_t, std::string> cases[] = {
      {0, ""},
      {1, "CM_REMOVAL_POLICY_EXPECT_NO_REMOVAL"},
      {2, "CM_REMOVAL_POLICY_EXPECT_ORDERLY_REMOVAL"},
      {3, "CM_REMOVAL_POLICY_EXPECT_SURPRISE_REMOVAL"},
      {4, "unknown 0x00000004"},
  };
  for (const auto& [value, expected] : cases) {
    Give({{spdrp::RemovalPolicyOverride, FakeValue::Dword(value)}});
    EXPECT_EQ(helper.GetPolicy(spdrp::RemovalPolicyOverride), expected) << value;
  }
  Give({});
  // A missing removal policy reads as "", the same as value 0, here through another of the policy
  // properties.
  EXPECT_EQ(helper.GetPolicy(spdrp::RemovalPolicy), "");
}

// Every name of every table, in order: all bits set gives the whole joined text, every value its own name.
TEST_F(DeviceHelperTest, WholeNameTables) {
  // All 32 bits set shows each table name once, in table order; bits without a name add nothing.
  Give({{spdrp::Capabilities, FakeValue::Dword(0xFFFFFFFF)}});
  EXPECT_EQ(helper.Capabilities(),
            "CM_DEVCAP_LOCKSUPPORTED, CM_DEVCAP_EJECTSUPPORTED, CM_DEVCAP_REMOVABLE, CM_DEVCAP_DOCKDEVICE, "
            "CM_DEVCAP_UNIQUEID, CM_DEVCAP_SILENTINSTALL, CM_DEVCAP_RAWDEVICEOK, CM_DEVCAP_SURPRISEREMOVALOK, "
            "CM_DEVCAP_HARDWAREDISABLED, CM_DEVCAP_NONDYNAMIC");
  Give({{spdrp::ConfigFlags, FakeValue::Dword(0xFFFFFFFF)}});
  EXPECT_EQ(helper.ConfigFlags(),
            "CONFIGFLAG_DISABLED, CONFIGFLAG_REMOVED, CONFIGFLAG_MANUAL_INSTALL, CONFIGFLAG_IGNORE_BOOT_LC, "
            "CONFIGFLAG_NET_BOOT, CONFIGFLAG_REINSTALL, CONFIGFLAG_FAILEDINSTALL, CONFIGFLAG_CANTSTOPACHILD, "
            "CONFIGFLAG_OKREMOVEROM, CONFIGFLAG_NOREMOVEEXIT, CONFIGFLAG_FINISH_INSTALL, "
            "CONFIGFLAG_NEEDS_FORCED_CONFIG, CONFIGFLAG_NETBOOT_CARD, CONFIGFLAG_PARTIAL_LOG_CONF, "
            "CONFIGFLAG_SUPPRESS_SURPRISE, CONFIGFLAG_VERIFY_HARDWARE");
  // PD_Size matches the record and the record is stored at exactly that size, which the reader
  // requires.
  TCmPowerData data{};
  data.PD_Size = sizeof data;
  data.PD_Capabilities = 0xFFFFFFFF;
  Give({{spdrp::DevicePowerData, FakeValue::Binary(&data, sizeof data)}});
  EXPECT_EQ(helper.PowerData(),
            "PDCAP_D0_SUPPORTED, PDCAP_D1_SUPPORTED, PDCAP_D2_SUPPORTED, PDCAP_D3_SUPPORTED, "
            "PDCAP_WAKE_FROM_D0_SUPPORTED, PDCAP_WAKE_FROM_D1_SUPPORTED, PDCAP_WAKE_FROM_D2_SUPPORTED, "
            "PDCAP_WAKE_FROM_D3_SUPPORTED, PDCAP_WARM_EJECT_SUPPORTED");

  // namesOf stores each value from "from" to "to" inclusive as a fresh device, reads it with the
  // given reader and joins the results with ", ".
  auto namesOf = [this](std::uint32_t prop, std::uint32_t from, std::uint32_t to, auto read) {
    std::string names;
    for (std::uint32_t value = from; value <= to; ++value) {
      Give({{prop, FakeValue::Dword(value)}});
      names += (names.empty() ? "" : ", ") + read();
    }
    return names;
  };
  // Values 0 to 16 each have a name, and 17 is the first that UnknownName formats.
  EXPECT_EQ(namesOf(spdrp::LegacyBusType, 0, 17, [this] { return helper.LegacyBusType(); }),
            "Internal, Isa, Eisa, MicroChannel, TurboChannel, PCIBus, VMEBus, NuBus, PCMCIABus, CBus, MPIBus, "
            "MPSABus, ProcessorInternal, InternalPowerBus, PNPISABus, PNPBus, MaximumInterfaceType, "
            "unknown 0x00000011");
  EXPECT_EQ(namesOf(spdrp::InstallState, 0, 4, [this] { return helper.InstallState(); }),
            "CM_INSTALL_STATE_INSTALLED, CM_INSTALL_STATE_NEEDS_REINSTALL, CM_INSTALL_STATE_FAILED_INSTALL, "
            "CM_INSTALL_STATE_FINISH_INSTALL, unknown 0x00000004");
  // All three removal-policy properties share one name table.
  for (std::uint32_t prop : {spdrp::RemovalPolicy, spdrp::RemovalPolicyHwDefault, spdrp::RemovalPolicyOverride})
    EXPECT_EQ(namesOf(prop, 1, 4, [this, prop] { return helper.GetPolicy(prop); }),
              "CM_REMOVAL_POLICY_EXPECT_NO_REMOVAL, CM_REMOVAL_POLICY_EXPECT_ORDERLY_REMOVAL, "
              "CM_REMOVAL_POLICY_EXPECT_SURPRISE_REMOVAL, unknown 0x00000004")
        << prop;
}

TEST_F(DeviceHelperTest, PowerDataNamesTheCapabilitiesOfAFullRecord) {
  TCmPowerData data{};
  data.PD_Size = sizeof data;
  // 0x109 sets bits 0, 3 and 8, the first, fourth and ninth names of the power table; the all-ones
  // latency shows that only PD_Capabilities feeds the names.
  data.PD_Capabilities = 0x109;
  data.PD_D1Latency = 0xFFFFFFFF;
  Give({{spdrp::DevicePowerData, FakeValue::Binary(&data, sizeof data)}});
  EXPECT_EQ(helper.PowerData(), "PDCAP_D0_SUPPORTED, PDCAP_D3_SUPPORTED, PDCAP_WARM_EJECT_SUPPORTED");

  // Four bytes more than the record is rejected just like a missing value, so PowerData needs the
  // exact size.
  std::string longer(reinterpret_cast<const char*>(&data), sizeof data);
  longer += "XXXX";
  Give({{spdrp::DevicePowerData, {kRegBinary, longer}}});
  EXPECT_EQ(helper.PowerData(), "");
  Give({});
  EXPECT_EQ(helper.PowerData(), "");
}

TEST_F(DeviceHelperTest, GetGuidFromTextOrRawBytes) {
  const TGuid bus = StringToGuid("{C8EBDFB0-B510-11D0-80E5-00A0C92542E3}");
  // The text form is read regardless of case and must match the GUID parsed from upper-case text;
  // the binary form is the raw 16-byte GUID.
  Give({{spdrp::ClassGuid, FakeValue::Sz("{c8ebdfb0-b510-11d0-80e5-00a0c92542e3}")},
        {spdrp::BusTypeGuid, FakeValue::Binary(&bus, sizeof bus)}});
  EXPECT_EQ(helper.GetGuid(spdrp::ClassGuid), bus);
  EXPECT_EQ(helper.GetGuid(spdrp::BusTypeGuid), bus);
  EXPECT_EQ(helper.GetGuid(spdrp::Service), TGuid{});

  std::string longer(reinterpret_cast<const char*>(&bus), sizeof bus);
  // Binary of the wrong size, 18 or 4 bytes, gives the zero GUID without raising, unlike malformed
  // text.
  Give({{spdrp::BusTypeGuid, {kRegBinary, longer + "XX"}}, {spdrp::ClassGuid, {kRegBinary, longer.substr(0, 4)}}});
  EXPECT_EQ(helper.GetGuid(spdrp::BusTypeGuid), TGuid{});
  EXPECT_EQ(helper.GetGuid(spdrp::ClassGuid), TGuid{});
}

TEST_F(DeviceHelperTest, GetGuidRaisesForTextInAnotherForm) {
  // Text without braces, without dashes, with a non-hex digit, or with a plain word each raises
  // EConvertError.
  for (const char* text : {"C8EBDFB0-B510-11D0-80E5-00A0C92542E3", "{C8EBDFB0B51011D080E500A0C92542E3}",
                           "{C8EBDFB0-B510-11D0-80E5-00A0C92542EG}", "Ports"}) {
    Give({{spdrp::ClassGuid, FakeValue::Sz(text)}});
    EXPECT_THROW(helper.GetGuid(spdrp::ClassGuid), EConvertError) << text;
  }
}

TEST_F(DeviceHelperTest, DeviceClassNameProbesThenReads) {
  const TGuid ports = StringToGuid("{4D36E978-E325-11CE-BFC1-08002BE10318}");
  // Class names are looked up by the GUID's upper-case braced text.
  installer.ClassNames[GuidToString(ports)] = "Ports";
  Give({});
  EXPECT_EQ(helper.DeviceClassName(ports), "Ports");
  // The zero GUID has no entry and gives "".
  EXPECT_EQ(helper.DeviceClassName(TGuid{}), "");
}

TEST(GuidText, RoundTripsTheRegistryForm) {
  // Lower-case input is accepted, and GuidToString writes it back in upper case with braces.
  const TGuid guid = StringToGuid("{4d36e978-e325-11ce-bfc1-08002be10318}");
  EXPECT_EQ(guid.Data1, 0x4D36E978u);
  EXPECT_EQ(guid.Data2, 0xE325);
  EXPECT_EQ(guid.Data4[0], 0xBF);
  EXPECT_EQ(guid.Data4[7], 0x18);
  EXPECT_EQ(GuidToString(guid), "{4D36E978-E325-11CE-BFC1-08002BE10318}");
}

}  // namespace
}  // namespace kelto

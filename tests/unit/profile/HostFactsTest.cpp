#include "profile/HostFacts.h"

#include <gtest/gtest.h>

#include "Members.h"
#include "fakes/FakeSystemProfile.h"

namespace kelto {
namespace {

using fakes::FakeSystemInfo;
using testing_members::Member;
using testing_members::MembersOf;
using testing_members::ValueOf;

TEST(GetSystemShortName, WholeTable) {
  constexpr std::uint8_t W = 1, S = 3;  // workstation, server
  using A = TWow64Answer;
  struct Case {
    std::uint32_t major, minor;
    std::uint8_t product;
    TWow64Answer wow64;
    std::string expected;
    int queries;
  } cases[] = {
      {5, 0, W, A::Wow64, "2000", 0},      {5, 0, S, A::Wow64, "2000", 0},    {5, 1, W, A::NotWow64, "XP", 1},
      {5, 1, W, A::Wow64, "XP64", 1},      {5, 2, W, A::Wow64, "XP64", 1},    {5, 2, S, A::NotWow64, "W2k3", 1},
      {5, 2, S, A::Wow64, "W2k3x64", 1},   {6, 0, W, A::Wow64, "Vista64", 1}, {6, 0, W, A::NoEntryPoint, "Vista", 1},
      {6, 0, S, A::Wow64, "W2k8x64", 1},   {6, 1, W, A::NotWow64, "W7", 1},   {6, 1, W, A::Wow64, "W7x64", 1},
      {6, 1, S, A::Wow64, "W2k8R2x64", 1}, {6, 2, W, A::Wow64, "W8x64", 1},   {6, 2, S, A::NotWow64, "W2012", 1},
      {6, 2, S, A::Wow64, "W2012x64", 1},  {6, 3, W, A::Wow64, "Unknown", 0}, {10, 0, W, A::Wow64, "Unknown", 0},
      {0, 0, W, A::Wow64, "Unknown", 0},
  };
  for (const Case& c : cases) {
    FakeSystemInfo system;
    system.Major = c.major;
    system.Minor = c.minor;
    system.ProductType = c.product;
    system.Wow64 = c.wow64;
    EXPECT_EQ(GetSystemShortName(system), c.expected) << c.major << "." << c.minor << " type " << int(c.product);
    EXPECT_EQ(system.Wow64Queries, c.queries) << c.expected;
  }
}

TEST(GetSystemShortName, FailedVersionCallIsUnknown) {
  FakeSystemInfo system;
  system.VersionFails = true;
  EXPECT_EQ(GetSystemShortName(system), "Unknown");
}

TEST(IsWow64, RaisesWhenTheSystemCannotAnswer) {
  FakeSystemInfo system;
  system.Wow64 = TWow64Answer::Failed;
  try {
    IsWow64(system);
    FAIL() << "no exception";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "IsWow64: bad process handle");
  }
  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddLocale(Struct, system);
  EXPECT_THROW(AddOSVersion(Struct, system), std::runtime_error);
  EXPECT_EQ(Struct.Members().size(), 2u);  // what was appended before stays
}

TEST(HostFacts, MembersInOrder) {
  FakeSystemInfo system;
  system.HostName = "KELTO-PC";
  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddOSVersion(Struct, system);
  AddHostName(Struct, system);
  AddLocale(Struct, system);
  AddMemorySize(Struct, system);
  EXPECT_EQ(MembersOf(Struct), (std::vector<Member>{{"osVersion", "string", "W7x64"},
                                                    {"hostName", "string", "KELTO-PC"},
                                                    {"systemLCID", "i4", "1033"},
                                                    {"userLCID", "i4", "1049"},
                                                    {"memorySize", "i4", "4095"}}));
}

TEST(HostFacts, HostNameIsUtf8OrNil) {
  struct Case {
    std::string name;
    bool fails;
    Member expected;
  } cases[] = {
      {"M\xFCller-PC", false, {"hostName", "string", "M\xC3\xBCller-PC"}},  // Windows-1252 ü
      {"", false, {"hostName", "nil", ""}},
      {"ok", true, {"hostName", "nil", ""}},
      {std::string(254, 'h'), false, {"hostName", "string", std::string(254, 'h')}},
      {std::string(255, 'h'), false, {"hostName", "nil", ""}},  // does not fit the 255-byte buffer
  };
  for (const Case& c : cases) {
    FakeSystemInfo system;
    system.HostName = c.name;
    system.HostNameFails = c.fails;
    XmlDocument document;
    XmlElement& Struct = document.SetDocumentElement("struct");
    AddHostName(Struct, system);
    EXPECT_EQ(MembersOf(Struct), std::vector<Member>{c.expected}) << c.name;
  }
}

TEST(HostFacts, MemoryInWholeMebibytes) {
  const std::pair<std::uint64_t, std::string> cases[] = {
      {4294901760ull, "4095"}, {1048575, "0"}, {1048576, "1"}, {0x20000000000ull, "2097152"}};
  for (const auto& [bytes, expected] : cases) {
    FakeSystemInfo system;
    system.TotalPhys = bytes;
    XmlDocument document;
    XmlElement& Struct = document.SetDocumentElement("struct");
    AddMemorySize(Struct, system);
    EXPECT_EQ(MembersOf(Struct), (std::vector<Member>{{"memorySize", "i4", expected}})) << bytes;
  }
}

TEST(HostFacts, LanguageIdentifiersAreUnsigned) {
  FakeSystemInfo system;
  system.SystemLangId = 0xFFFF;
  system.UserLangId = 0x0419;
  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddLocale(Struct, system);
  EXPECT_EQ(MembersOf(Struct), (std::vector<Member>{{"systemLCID", "i4", "65535"}, {"userLCID", "i4", "1049"}}));
}

TEST(OSInfo, TheTrueVersionBesideTheShortNameTheManifestLowers) {
  FakeSystemInfo system;  // Windows 10 build 19045 x64, which tells GetVersionExA 6.1 under the manifest
  system.Major = 6;
  system.Minor = 1;
  system.TrueMajor = 10;
  system.TrueMinor = 0;
  system.TrueBuild = 19045;
  system.SuiteMask = 0x0110;
  system.ProductType = 3;
  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddOSVersion(Struct, system);
  AddOSInfo(Struct, system);
  EXPECT_EQ(MembersOf(Struct), (std::vector<Member>{{"osVersion", "string", "W2k8R2x64"}, {"osInfo", "struct", ""}}));
  EXPECT_EQ(MembersOf(ValueOf(Struct, "osInfo")), (std::vector<Member>{{"majorVersion", "i4", "10"},
                                                                       {"minorVersion", "i4", "0"},
                                                                       {"buildNumber", "i4", "19045"},
                                                                       {"productType", "i4", "3"},
                                                                       {"suiteMask", "i4", "272"},
                                                                       {"architecture", "string", "amd64"}}));
}

TEST(OSInfo, NilWhenTheVersionCannotBeRead) {
  FakeSystemInfo system;
  system.RtlVersionFails = true;
  XmlDocument document;
  XmlElement& Struct = document.SetDocumentElement("struct");
  AddOSInfo(Struct, system);
  EXPECT_EQ(MembersOf(Struct), (std::vector<Member>{{"osInfo", "nil", ""}}));
}

TEST(OSInfo, NativeArchitectureFromIsWow64Process2ElseGetNativeSystemInfo) {
  struct Case {
    std::optional<std::uint16_t> nativeMachine;  // absent: Windows before 10 1511
    std::uint16_t processorArchitecture;
    std::string expected;
  } cases[] = {
      {kImageFileMachineAmd64, kProcessorArchitectureAmd64, "amd64"},
      // The x86 agent emulated on ARM64: GetNativeSystemInfo names the emulated processor, IsWow64Process2 the machine.
      {kImageFileMachineArm64, kProcessorArchitectureIntel, "arm64"},
      {kImageFileMachineI386, kProcessorArchitectureIntel, "x86"},
      {kImageFileMachineArmNt, kProcessorArchitectureArm, "arm"},
      {kImageFileMachineIa64, kProcessorArchitectureIa64, "ia64"},
      {0x5064, kProcessorArchitectureAmd64, "unknown 0x00005064"},
      {std::nullopt, kProcessorArchitectureAmd64, "amd64"},
      {std::nullopt, kProcessorArchitectureIntel, "x86"},
      {std::nullopt, kProcessorArchitectureArm64, "arm64"},
      {std::nullopt, 0xFFFF, "unknown 0x0000FFFF"},
  };
  for (const Case& c : cases) {
    FakeSystemInfo system;
    system.NativeMachine = c.nativeMachine;
    system.NativeProcessorArchitecture = c.processorArchitecture;
    EXPECT_EQ(GetNativeArchitecture(system), c.expected)
        << c.nativeMachine.value_or(0) << " " << c.processorArchitecture;
  }
}

}  // namespace
}  // namespace kelto

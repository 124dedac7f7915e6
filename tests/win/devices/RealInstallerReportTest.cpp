// The real device installer and registry under Wine over the office machine fixture give the same report and the
// same tree as the fake installer and registry over the same fixture.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "unit/devices/DeviceTreeRig.h"
#include "unit/devices/TreeDump.h"
#include "win/support/WineMachine.h"
#include "platform/win32/devices/Win32DeviceInstaller.h"
#include "platform/win32/app/Win32Registry.h"

namespace kelto::test {
namespace {

// An element and everything below it as one line of text.
std::string Flatten(const XmlElement& element) {
  std::string text = "<";
  text.append(element.Name()).append(">").append(element.Text());
  for (const auto& child : element.Children()) text += Flatten(*child);
  return text.append("</").append(element.Name()).append(">");
}

const XmlElement& TopStruct(const XmlDocument& document) {
  return document.DocumentElement()
      ->RequiredChild("params")
      .RequiredChild("param")
      .RequiredChild("value")
      .RequiredChild("struct");
}

// The hardware entries as (hardwareIds, flattened entry), in report order.
std::vector<std::pair<std::string, std::string>> HardwareEntries(const XmlDocument& document) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (const XmlElement* member : TopStruct(document).Members()) {
    if (member->RequiredChild("name").Text() != "hardware") continue;
    for (const auto& value : member->RequiredChild("value").RequiredChild("array").RequiredChild("data").Children()) {
      const XmlElement& device =
          value->RequiredChild("struct").Members().front()->RequiredChild("value").RequiredChild("struct");
      entries.emplace_back(device.Members()[1]->RequiredChild("value").RequiredChild("string").Text(), Flatten(*value));
    }
  }
  return entries;
}

// Wine's device installer lists no device without a class GUID; Windows does. The fixture's one such device is
// left out of the comparison.
constexpr char kNoClassGuidIds[] = "ACPI\\INT33A0, *INT33A0";

class RealInstaller : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { ImportIntoWineRegistry(LoadNamedFixture("office-pc.machine")); }

  void SetUp() override {
    ASSERT_TRUE(installer.LoadSetupApi());
    InstallMachine(LoadNamedFixture("office-pc.machine"), fakeInstaller, fakeRegistry);
    real = std::make_unique<TDeviceTreeRig>(installer, registry);
    fake = std::make_unique<TDeviceTreeRig>(fakeInstaller, fakeRegistry);
    real->Start();
    fake->Start();
  }

  win32::TWin32DeviceInstaller installer;
  win32::TWin32Registry registry;
  fakes::FakeDeviceInstaller fakeInstaller;
  fakes::FakeRegistry fakeRegistry;
  std::unique_ptr<TDeviceTreeRig> real, fake;
};

TEST_F(RealInstaller, ReportHoldsTheFixtureDevicesAsTheFakePathDoes) {
  const XmlDocument realReport = XmlDocument::Load(real->ReportText());
  const XmlDocument fakeReport = XmlDocument::Load(fake->ReportText());

  // Every member but the hardware array is the same machine profile.
  const auto realMembers = TopStruct(realReport).Members();
  const auto fakeMembers = TopStruct(fakeReport).Members();
  ASSERT_EQ(realMembers.size(), fakeMembers.size());
  for (size_t i = 0; i < fakeMembers.size(); ++i) {
    if (fakeMembers[i]->RequiredChild("name").Text() != "hardware") {
      EXPECT_EQ(Flatten(*realMembers[i]), Flatten(*fakeMembers[i]));
    }
  }

  auto expected = HardwareEntries(fakeReport);
  expected.erase(
      std::remove_if(expected.begin(), expected.end(), [](const auto& e) { return e.first == kNoClassGuidIds; }),
      expected.end());
  std::map<std::string, std::string> fixtureIds(expected.begin(), expected.end());
  std::vector<std::pair<std::string, std::string>> listed;
  for (const auto& entry : HardwareEntries(realReport)) {
    EXPECT_NE(entry.first, kNoClassGuidIds);
    if (fixtureIds.count(entry.first)) listed.push_back(entry);
  }
  ASSERT_EQ(listed.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(listed[i].first, expected[i].first) << "enumeration order, entry " << i;
    EXPECT_EQ(listed[i].second, expected[i].second) << expected[i].first;
  }
}

// Wine has no class image list: the real tree has no images, and otherwise holds the fixture's classes and devices
// as the fake tree does (Wine's own devices stand beside them).
TEST_F(RealInstaller, TreeHoldsTheFixtureDevicesWithoutImages) {
  EXPECT_EQ(real->treeModel.ImageList(), nullptr);
  for (const TTreeNode* fakeClass : fake->treeModel.Roots()) {
    const auto& roots = real->treeModel.Roots();
    const auto realClass =
        std::find_if(roots.begin(), roots.end(), [&](const TTreeNode* node) { return node->Text == fakeClass->Text; });
    ASSERT_NE(realClass, roots.end()) << fakeClass->Text;
    EXPECT_EQ((*realClass)->ImageIndex, -1);
    auto next = (*realClass)->Children.begin();
    for (const TTreeNode* device : fakeClass->Children) {
      if (device->Text == "Unknown device") continue;  // the device without a class GUID
      next = std::find_if(next, (*realClass)->Children.end(),
                          [&](const TTreeNode* node) { return node->Text == device->Text; });
      ASSERT_NE(next, (*realClass)->Children.end()) << device->Text << " under " << fakeClass->Text;
      EXPECT_EQ((*next)->ImageIndex, -1);
      EXPECT_GE((*next)->StateIndex, 0);
    }
  }
  EXPECT_EQ(
      real->statusBar.PanelText(1),
      "Devices Count: " + std::to_string(real->treeModel.Count() - static_cast<int>(real->treeModel.Roots().size())));
}

TEST_F(RealInstaller, DetailsOfARealDeviceComeFromTheInstallerAndTheDriverKey) {
  const TTreeNode* disk = nullptr;
  for (const TTreeNode* root : real->treeModel.Roots())
    for (const TTreeNode* child : root->Children)
      if (child->Text == "ST1000DM003-1CH162") disk = child;
  ASSERT_NE(disk, nullptr);
  real->treeModel.Select(disk);
  real->details.DevicesTreeViewChange();
  std::map<std::string, std::string> rows;
  for (const TListRow& row : real->list.Rows()) rows[row.Caption] = row.Value();
  EXPECT_EQ(rows["Friendly Description"], "ST1000DM003-1CH162");
  EXPECT_EQ(rows["Hardware IDs"], "SCSI\\DiskST1000DM003-1CH162____CC47, SCSI\\DiskST1000DM003-1CH162____, GenDisk");
  EXPECT_EQ(rows["Device GUID"], "{4D36E967-E325-11CE-BFC1-08002BE10318}");
  EXPECT_EQ(rows["ProviderName"], "Microsoft");
  EXPECT_EQ(rows["DriverVersion"], "6.1.7600.16385");
  EXPECT_EQ(real->statusBar.PanelText(2).rfind("Devices Count in DeviceClass \"DiskDrive\": ", 0), 0u);
}

}  // namespace
}  // namespace kelto::test

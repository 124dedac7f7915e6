/*
 * Drives TDeviceTree through TDeviceTreeRig, which wires the tree, the report and the details view
 * over FakeDeviceInstaller and FakeRegistry. Start runs the start-up steps in order: helper, image
 * list, device set, then fill; tests that stop partway call those steps themselves. DumpTree
 * renders each class node and its devices, so whole trees compare as text. The status bar panels,
 * the report text and the fake's records of created sets, destroyed sets and property reads show
 * what each step touched. The OfficeMachine fixture loads a named machine, and the other tests
 * build devices with Device.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "DeviceTreeRig.h"
#include "TreeDump.h"
#include "ports/OSError.h"
#include "ports/KeltoException.h"

namespace kelto::test {
namespace {

using fakes::FakeDevice;
using fakes::FakeDeviceInstaller;
using fakes::FakeRegistry;
using fakes::FakeValue;

constexpr char kDisplayGuid[] = "{4D36E968-E325-11CE-BFC1-08002BE10318}";

// Builds a fake device with a description, and a hardware id or class GUID only when that argument
// is not empty.
FakeDevice Device(const std::string& description, const std::string& hardwareId,
                  const std::string& classGuid = kDisplayGuid) {
  FakeDevice device;
  device.Properties[spdrp::DeviceDesc] = FakeValue::Sz(description);
  if (!hardwareId.empty()) device.Properties[spdrp::HardwareId] = FakeValue::MultiSz({hardwareId});
  if (!classGuid.empty()) {
    device.Properties[spdrp::ClassGuid] = FakeValue::Sz(classGuid);
    // Only text that begins with a brace becomes the record's ClassGuid, so text such as "not a
    // guid" stays only as the property, whose read raises later.
    if (classGuid.front() == '{') device.ClassGuid = StringToGuid(classGuid);
  }
  return device;
}

class OfficeMachine : public ::testing::Test {
 protected:
  // Each test gets the office machine loaded afresh into both fakes.
  void SetUp() override { InstallMachine(LoadNamedFixture("office-pc.machine"), installer, registry); }
  FakeDeviceInstaller installer;
  FakeRegistry registry;
};

TEST_F(OfficeMachine, TreeGroupsDevicesUnderSortedClassNodes) {
  TDeviceTreeRig rig(installer, registry);
  rig.Start();
  // Class nodes carry index -1 and are sorted; devices whose class has no name go under "Other
  // devices". Devices sort with ASCII case folded, which puts "USB Composite Device" before "usb
  // Root Hub".
  EXPECT_EQ(DumpTree(rig.treeModel),
            "DiskDrive [3] -1\n"
            "  ST1000DM003-1CH162 [3] 7\n"
            "Display [0] -1\n"
            "  Intel(R) HD Graphics 4600 [0] 3\n"
            "MEDIA [4] -1\n"
            "  Realtek\xAE High Definition Audio [4] 1\n"
            "Net [1] -1\n"
            "  Realtek PCIe GBE Family Controller [1] 2\n"
            "Other devices [-1] -1\n"
            "  PCI Simple Communications Controller [-1] 5\n"
            "  Unknown device [-1] 0\n"
            "System [5] -1\n"
            "  Plug and Play Software Device Enumerator [5] 6\n"
            "USB [2] -1\n"
            "  Intel(R) 8 Series/C220 Series USB eXtensible Host Controller - 8C31 [2] 4\n"
            "  USB Composite Device [2] 9\n"
            "  usb Root Hub [2] 8\n");
  // The counters give 7 class nodes and 10 devices.
  EXPECT_EQ(rig.statusBar.PanelText(0), "DeviceClasses Count: 7");
  EXPECT_EQ(rig.statusBar.PanelText(1), "Devices Count: 10");
  EXPECT_EQ(rig.treeModel.ImageList(), rig.inventory.FClassImageList.ImageList);
  // At start a single set is created, covering all classes and present devices only.
  EXPECT_EQ(installer.CreateFlags, std::vector<std::uint32_t>{kDigcfAllClasses | kDigcfPresent});
}

// Without the installer's class image list the tree shows no images; nothing else changes.
TEST_F(OfficeMachine, MissingClassImageListLeavesOnlyTheImagesOut) {
  // The failing image list is the only difference: the fixture's devices, class names and images
  // are copied into the bare installer.
  struct NoImageList : FakeDeviceInstaller {
    bool GetClassImageList(TClassImageListData&) override { return false; }
  } bare;
  bare.Devices = installer.Devices;
  bare.ClassNames = installer.ClassNames;
  bare.ClassImages = installer.ClassImages;
  TDeviceTreeRig withImages(installer, registry), without(bare, registry);
  withImages.Start();
  without.Start();

  std::string expected = DumpTree(withImages.treeModel);
  // Turns every image index 0 to 5 in the expected dump into -1, repeating until none is left; a
  // written "[-1]" cannot match again because "-" follows its bracket.
  for (const char* image : {"[0]", "[1]", "[2]", "[3]", "[4]", "[5]"})
    for (size_t at; (at = expected.find(image)) != std::string::npos;) expected.replace(at, 3, "[-1]");
  EXPECT_EQ(DumpTree(without.treeModel), expected);
  EXPECT_EQ(without.treeModel.ImageList(), nullptr);
  EXPECT_EQ(without.ReportText(), withImages.ReportText());
  for (int panel : {0, 1}) EXPECT_EQ(without.statusBar.PanelText(panel), withImages.statusBar.PanelText(panel));
  // Closing releases only a list the installer gave.
  EXPECT_NO_THROW(without.tree.ReleaseImageList());
  EXPECT_NO_THROW(withImages.tree.ReleaseImageList());
}

TEST_F(OfficeMachine, ImageListThatCannotBeReleasedRaisesTheLastError) {
  struct NoRelease : FakeDeviceInstaller {
    // LastError is set before failing so that the raised EOSError can carry it.
    bool DestroyClassImageList(TClassImageListData&) override {
      LastError = kErrorInvalidUserBuffer;
      return false;
    }
  } installer;
  FakeRegistry registry;
  TDeviceTreeRig rig(installer, registry);
  // InitImageList alone provides a list to release.
  rig.tree.InitImageList();
  try {
    rig.tree.ReleaseImageList();
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode, FakeDeviceInstaller::kErrorInvalidUserBuffer);
  }
}

TEST_F(OfficeMachine, ShowHiddenRebuildsSetTreeAndReport) {
  TDeviceTreeRig rig(installer, registry);
  rig.Start();
  // Holding the shared report pointer keeps the old document alive, so the rebuild has to make a
  // new one.
  const auto firstReport = rig.state.FRequestDocument;
  const std::string tree = DumpTree(rig.treeModel);
  rig.showHidden = true;
  rig.tree.ShowHiddenComboBoxClick();
  // The second set drops the present-only flag because showHidden is now true, and the first set
  // is destroyed.
  EXPECT_EQ(installer.CreateFlags, (std::vector<std::uint32_t>{kDigcfAllClasses | kDigcfPresent, kDigcfAllClasses}));
  EXPECT_EQ(installer.SetsDestroyed, 1);
  EXPECT_EQ(rig.inventory.FDeviceHelper->DeviceInfoSet, rig.inventory.FDeviceInfoSet);
  EXPECT_NE(rig.state.FRequestDocument, firstReport);
  EXPECT_EQ(rig.ReportText(), firstReport->Save());
  EXPECT_EQ(DumpTree(rig.treeModel), tree);
}

TEST_F(OfficeMachine, ARebuildReadsEachPropertyOnceAndReusesTheDocumentNobodyHolds) {
  TDeviceTreeRig rig(installer, registry);
  rig.Start();
  const std::string firstText = rig.ReportText();
  // Only a raw pointer is kept, so nobody else holds the document and the rebuild reuses it.
  const XmlDocument* const firstDocument = rig.state.FRequestDocument.get();
  installer.PropertyReads.clear();
  rig.tree.ShowHiddenComboBoxClick();
  EXPECT_EQ(rig.state.FRequestDocument.get(), firstDocument);
  EXPECT_EQ(rig.ReportText(), firstText);
  const auto reads = [&](std::uint32_t property) {
    return std::count(installer.PropertyReads.begin(), installer.PropertyReads.end(), property);
  };
  // Each of these properties is read exactly once per device during the rebuild.
  for (const std::uint32_t property : {spdrp::DeviceDesc, spdrp::HardwareId, spdrp::FriendlyName})
    EXPECT_EQ(reads(property), static_cast<std::ptrdiff_t>(installer.Devices.size())) << property;
}

TEST(DeviceTree, SetThatCannotBeCreatedRaisesTheLastError) {
  FakeDeviceInstaller installer;
  // With set creation failing, InitDeviceList raises EOSError that carries the installer's error
  // code in its message.
  installer.CreateSetSucceeds = false;
  FakeRegistry registry;
  TDeviceTreeRig rig(installer, registry);
  rig.tree.CreateDeviceHelper();
  try {
    rig.tree.InitDeviceList();
    FAIL() << "no error";
  } catch (const EOSError& error) {
    EXPECT_EQ(error.ErrorCode, FakeDeviceInstaller::kErrorInvalidHandle);
    EXPECT_STREQ(error.what(), "System Error.  Code: 6.");
  }
}

TEST(DeviceTree, OtherDevicesCountersAndReportFilter) {
  FakeDeviceInstaller installer;
  installer.ClassNames[kDisplayGuid] = "Display";
  // These cover a named class, a class GUID with no name, no class at all, and no hardware id.
  installer.Devices = {
      Device("Display one", "PCI\\VEN_1&DEV_2"),
      Device("Nameless class", "PCI\\VEN_3&DEV_4", "{00000000-1111-2222-3333-444444444444}"),
      Device("No class at all", "PCI\\VEN_5&DEV_6", ""),
      Device("Display two", ""),
  };
  installer.Devices[0].Properties[spdrp::HardwareId] = FakeValue::MultiSz({"PCI\\VEN_1&DEV_2", "PCI\\VEN_1"});
  FakeRegistry registry;
  TDeviceTreeRig rig(installer, registry);
  rig.Start();
  // Both the unnamed and the classless device fall under "Other devices"; no class images are
  // given, so every image index is -1.
  EXPECT_EQ(DumpTree(rig.treeModel),
            "Display [-1] -1\n  Display one [-1] 0\n  Display two [-1] 3\n"
            "Other devices [-1] -1\n  Nameless class [-1] 1\n  No class at all [-1] 2\n");
  EXPECT_EQ(rig.statusBar.PanelText(0), "DeviceClasses Count: 2");
  EXPECT_EQ(rig.statusBar.PanelText(1), "Devices Count: 4");
  const std::string text = rig.ReportText();
  // A device's hardware ids are joined with ", ", and the ampersand is escaped in the XML.
  EXPECT_NE(text.find("<string>PCI\\VEN_1&amp;DEV_2, PCI\\VEN_1</string>"), std::string::npos);
  // A device without a hardware id is left out of the report.
  EXPECT_EQ(text.find("Display two"), std::string::npos);
  // The first and last positions are equal, so the classless device appears exactly once.
  EXPECT_EQ(text.find("No class at all"), text.rfind("No class at all"));
}

TEST(DeviceTree, NoReportedDeviceLeavesAnEmptyHardwareArray) {
  FakeDeviceInstaller installer;
  installer.Devices = {Device("Without ids", "")};
  FakeRegistry registry;
  TDeviceTreeRig rig(installer, registry);
  rig.Start();
  const std::string text = rig.ReportText();
  EXPECT_NE(text.find("<name>hardware</name>\r\n\t\t\t\t\t\t<value>\r\n\t\t\t\t\t\t\t<array>\r\n"
                      "\t\t\t\t\t\t\t\t<data/>\r\n\t\t\t\t\t\t\t</array>"),
            std::string::npos)
      << text;
  // One class node plus its single device.
  EXPECT_EQ(rig.treeModel.Count(), 2);
}

// A class GUID stored as text that is no GUID ends the fill: the nodes so far stay, drawing resumes, the details
// view is refreshed and the counters are not shown.
TEST(DeviceTree, ErrorMidFillKeepsThePartialTree) {
  FakeDeviceInstaller installer;
  installer.ClassNames[kDisplayGuid] = "Display";
  installer.Devices = {Device("First", "PCI\\VEN_1"), Device("Broken", "PCI\\VEN_2", "not a guid"),
                       Device("Never read", "PCI\\VEN_3")};
  FakeRegistry registry;
  TDeviceTreeRig rig(installer, registry);
  rig.tree.CreateDeviceHelper();
  rig.tree.InitImageList();
  rig.tree.InitDeviceList();
  // The stale row shows that the details view is refreshed, which clears the list even though the
  // fill failed.
  rig.list.AddRow("stale row", "", -1);
  EXPECT_THROW(rig.tree.FillDeviceList(), EConvertError);
  EXPECT_EQ(DumpTree(rig.treeModel), "Display [-1] -1\n  First [-1] 0\n");
  EXPECT_TRUE(rig.list.Rows().empty());
  EXPECT_EQ(rig.statusBar.PanelText(0), "");
  EXPECT_EQ(rig.statusBar.PanelText(1), "");
  const std::string partial = rig.ReportText();
  EXPECT_NE(partial.find("PCI\\VEN_1"), std::string::npos);
  EXPECT_EQ(partial.find("PCI\\VEN_2"), std::string::npos);
}

TEST(DeviceTree, CompareFoldsOnlyAsciiLetters) {
  struct Case {
    const char* left;
    const char* right;
    int sign;
  };
  // Letters fold to upper case: 'Z' is 0x5A and sorts before '_' at 0x5F. Accented bytes are not
  // folded, so 0xE9 sorts after 0xC9. A space at 0x20 sorts before 'N'.
  for (const Case& c : {Case{"USB Composite Device", "usb Root Hub", -1}, Case{"usb", "USB", 0},
                        Case{"Zeta", "_alpha", -1}, Case{"a", "B", -1}, Case{"\xE9t\xE9", "\xC9T\xC9", 1},
                        Case{"Disk", "Disk drives", -1}, Case{"UI Number", "UINumberDecription", -1}}) {
    TTreeNode left, right;
    left.Text = c.left;
    right.Text = c.right;
    const int result = TDeviceTree::DevicesTreeViewCompare(left, right);
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.left << " / " << c.right;
  }
}

TEST(DeviceTree, FindRootNodeMatchesTopLevelCaptionsExactly) {
  FakeDeviceInstaller installer;
  installer.ClassNames[kDisplayGuid] = "USB";
  installer.Devices = {Device("Display", "PCI\\VEN_1")};
  FakeRegistry registry;
  TDeviceTreeRig rig(installer, registry);
  rig.Start();
  // Only top-level captions are searched, and the match is exact and case-sensitive, so a device
  // caption or a different case finds nothing.
  EXPECT_EQ(rig.tree.FindRootNode("USB"), rig.treeModel.Roots().front());
  EXPECT_EQ(rig.tree.FindRootNode("usb"), nullptr);
  EXPECT_EQ(rig.tree.FindRootNode("Display"), nullptr);  // a device caption, not a class
}

}  // namespace
}  // namespace kelto::test

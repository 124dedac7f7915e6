#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "DetailsDevices.h"
#include "DeviceTreeRig.h"
#include "ports/KeltoException.h"

namespace kelto::test {
namespace {

using fakes::FakeDeviceInstaller;
using fakes::FakeRegistry;
using fakes::FakeValue;

std::vector<std::string> Captions(const std::vector<TListRow>& rows) {
  std::vector<std::string> captions;
  for (const TListRow& row : rows) captions.push_back(row.Caption);
  return captions;
}

class DetailsView : public ::testing::Test {
 protected:
  void Start(TShortDateSettings format = {}) {
    installer.ClassNames[kNetGuid] = "Net";
    rig = std::make_unique<TDeviceTreeRig>(installer, registry, std::move(format));
    rig->list.SetView(&recorder);
    rig->Start();
  }
  const TTreeNode& Node(const std::string& caption) {
    for (const TTreeNode* root : rig->treeModel.Roots()) {
      if (root->Text == caption) return *root;
      for (const TTreeNode* child : root->Children)
        if (child->Text == caption) return *child;
    }
    throw std::runtime_error("no node " + caption);
  }
  void Select(const std::string& caption) {
    rig->treeModel.Select(&Node(caption));
    rig->details.DevicesTreeViewChange();
  }

  FakeDeviceInstaller installer;
  FakeRegistry registry;
  TRecordingListView recorder;
  std::unique_ptr<TDeviceTreeRig> rig;
};

TEST_F(DetailsView, DeviceShowsEveryRowSortedInItsGroup) {
  installer.Devices = {EveryPropertyDevice(registry), SmallAdapter(registry)};
  Start();
  Select("Ethernet");
  const auto groups = rig->list.VisibleGroups();
  ASSERT_EQ(groups.size(), 2u);
  EXPECT_EQ(groups[0].first.Header, "Driver Info");
  EXPECT_EQ(groups[1].first.Header, "Device Info");
  EXPECT_EQ(Captions(groups[1].second), (std::vector<std::string>{"Bus Number",
                                                                  "Bus Type GUID",
                                                                  "Capabilities",
                                                                  "Class name",
                                                                  "Compatible IDs",
                                                                  "ConfigFlags",
                                                                  "Device Address",
                                                                  "Device CreateFile Name",
                                                                  "Device Description",
                                                                  "Device GUID",
                                                                  "Driver",
                                                                  "Enumerator",
                                                                  "Friendly Description",
                                                                  "Hardware IDs",
                                                                  "InstallState",
                                                                  "LegacyBusType",
                                                                  "Location Information",
                                                                  "LowerFilters",
                                                                  "Manufacturer",
                                                                  "PowerData",
                                                                  "RemovalPolicy",
                                                                  "RemovalPolicyHWDefault",
                                                                  "RemovalPolicyOverride",
                                                                  "Service",
                                                                  "UI Number",
                                                                  "UINumberDecription",
                                                                  "UpperFilters"}));
  EXPECT_EQ(Captions(groups[0].second), (std::vector<std::string>{"Description", "DriverDate", "DriverVersion",
                                                                  "MatchingDeviceId", "ProviderName"}));
  // Every row with the property it shows; the device's values are all distinct.
  std::map<std::string, std::string> values;
  for (const TListRow& row : rig->list.Rows()) values[row.Caption] = row.Value();
  const std::map<std::string, std::string> expected = {
      {"Device Description", "Intel(R) Ethernet Connection I217-V"},
      {"Hardware IDs", "PCI\\VEN_8086&DEV_153B, PCI\\VEN_8086"},
      {"Compatible IDs", "PCI\\CC_0200"},
      {"Driver", std::string(kNetGuid) + "\\0001"},
      {"Class name", "Net"},
      {"Manufacturer", "Intel"},
      {"Friendly Description", "Ethernet"},
      {"Location Information", "PCI bus 0, device 25, function 0"},
      {"Device CreateFile Name", "\\Device\\NTPNP_PCI0003"},
      {"Capabilities",
       "CM_DEVCAP_REMOVABLE, CM_DEVCAP_SILENTINSTALL, CM_DEVCAP_SURPRISEREMOVALOK, CM_DEVCAP_NONDYNAMIC"},
      {"Service", "e1dexpress"},
      {"ConfigFlags", "CONFIGFLAG_DISABLED, CONFIGFLAG_FINISH_INSTALL, CONFIGFLAG_VERIFY_HARDWARE"},
      {"UpperFilters", "upper"},
      {"LowerFilters", "lower1, lower2"},
      {"LegacyBusType", "PCIBus"},
      {"Enumerator", "PCI"},
      {"UINumberDecription", "Slot %u"},
      {"PowerData", "PDCAP_D0_SUPPORTED, PDCAP_D3_SUPPORTED, PDCAP_WAKE_FROM_D0_SUPPORTED"},
      {"RemovalPolicy", "CM_REMOVAL_POLICY_EXPECT_ORDERLY_REMOVAL"},
      {"RemovalPolicyHWDefault", "CM_REMOVAL_POLICY_EXPECT_SURPRISE_REMOVAL"},
      {"RemovalPolicyOverride", "unknown 0x00000004"},
      {"InstallState", "unknown 0x00000007"},
      {"Device GUID", kNetGuid},
      {"Bus Type GUID", kBusGuid},
      {"UI Number", "9"},
      {"Bus Number", "2"},
      {"Device Address", "200"},
      {"Description", "Intel(R) I217-V driver"},
      {"ProviderName", "Intel Corporation"},
      {"DriverDate", "6/21/2006"},
      {"DriverVersion", "12.12.50.6"},
      {"MatchingDeviceId", "PCI\\VEN_8086&DEV_153B"},
  };
  EXPECT_EQ(values, expected);
  EXPECT_EQ(rig->statusBar.PanelText(2), "Devices Count in DeviceClass \"Net\": 2");
}

TEST_F(DetailsView, ListViewHearsTheGroupsAndRowsInOrder) {
  installer.Devices = {SmallAdapter(registry)};
  Start();
  recorder.Calls.clear();
  Select("Kelto Test Adapter");
  EXPECT_EQ(recorder.Calls, SmallAdapterTraffic());
}

TEST_F(DetailsView, ClassNodeShowsThePlaceholder) {
  installer.Devices = {SmallAdapter(registry), EveryPropertyDevice(registry)};
  Start();
  recorder.Calls.clear();
  Select("Net");
  ASSERT_EQ(rig->list.Rows().size(), 1u);
  EXPECT_EQ(rig->list.Rows()[0].Caption, "");
  EXPECT_EQ(rig->list.Rows()[0].Value(), "Please select device to show details");
  EXPECT_EQ(rig->list.Rows()[0].GroupId, 255);
  EXPECT_EQ(recorder.Calls,
            (std::vector<std::string>{"group view", GroupLine("No information available", 255), RowLine(0, 255)}));
  EXPECT_EQ(rig->statusBar.PanelText(2), "Devices Count in DeviceClass \"Net\": 2");
}

TEST_F(DetailsView, SecondSelectionShowsOnlyItsRowsUnderTheSameGroups) {
  installer.Devices = {EveryPropertyDevice(registry), SmallAdapter(registry)};
  Start();
  Select("Ethernet");
  Select("Net");
  Select("Kelto Test Adapter");
  EXPECT_EQ(Captions(rig->list.Rows()),
            (std::vector<std::string>{"Description", "Device Description", "Device GUID", "Driver", "DriverVersion",
                                      "Hardware IDs", "InstallState", "LegacyBusType", "Manufacturer"}));
  ASSERT_EQ(rig->list.Groups().size(), 3u);
  EXPECT_EQ(rig->list.Groups()[0].Header, "No information available");
  EXPECT_EQ(rig->list.Groups()[1].Header, "Driver Info");
  EXPECT_EQ(rig->list.Groups()[2].Header, "Device Info");
  EXPECT_EQ(rig->list.VisibleGroups().size(), 2u);
}

TEST_F(DetailsView, ZeroNumbersAndEmptyGuidsGiveNoRows) {
  fakes::FakeDevice device;
  device.Properties[spdrp::DeviceDesc] = FakeValue::Sz("Bare");
  device.Properties[spdrp::UiNumber] = FakeValue::Dword(0);
  device.Properties[spdrp::Characteristics] = FakeValue::Dword(0x40);
  installer.Devices = {device};
  Start();
  Select("Bare");
  EXPECT_EQ(Captions(rig->list.Rows()),
            (std::vector<std::string>{"Device Description", "InstallState", "LegacyBusType"}));
  EXPECT_EQ(rig->statusBar.PanelText(2), "Devices Count in DeviceClass \"Other devices\": 1");
}

TEST_F(DetailsView, NoSelectionEmptiesTheListAndKeepsThePanel) {
  installer.Devices = {SmallAdapter(registry)};
  Start();
  Select("Kelto Test Adapter");
  rig->treeModel.Select(nullptr);
  rig->details.DevicesTreeViewChange();
  EXPECT_TRUE(rig->list.Rows().empty());
  EXPECT_EQ(rig->statusBar.PanelText(2), "Devices Count in DeviceClass \"Net\": 1");
}

TEST_F(DetailsView, DriverRowsAreGuardedOneByOne) {
  installer.Devices = {SmallAdapter(registry)};
  const std::string path = DriverKeyPath(std::string(kNetGuid) + "\\0002");
  registry.SetInteger(TRegistryRoot::LocalMachine, path, "ProviderName", 1);
  registry.SetString(TRegistryRoot::LocalMachine, path, "DriverDate", "2006-06-21");
  registry.SetString(TRegistryRoot::LocalMachine, path, "MatchingDeviceId", "PCI\\VEN_1");
  Start();
  Select("Kelto Test Adapter");
  std::vector<std::string> driverRows;
  for (const TListRow& row : rig->list.Rows())
    if (row.GroupId == 1) driverRows.push_back(row.Caption);
  EXPECT_EQ(driverRows, (std::vector<std::string>{"Description", "DriverVersion", "MatchingDeviceId"}));
}

// A bus type GUID stored as text that is no GUID ends the fill: the rows so far stay, the panel is not set.
TEST_F(DetailsView, ReaderErrorEndsTheFill) {
  installer.Devices = {SmallAdapter(registry)};
  installer.Devices[0].Properties[spdrp::BusTypeGuid] = FakeValue::Sz("PCI");
  Start();
  rig->treeModel.Select(&Node("Kelto Test Adapter"));
  EXPECT_THROW(rig->details.DevicesTreeViewChange(), EConvertError);
  EXPECT_EQ(rig->list.Rows().size(), 7u);
  EXPECT_EQ(rig->statusBar.PanelText(2), "");
}

TEST_F(DetailsView, EnumerationFailureShowsNoRowsButCountsTheClass) {
  installer.Devices = {SmallAdapter(registry)};
  Start();
  TTreeNode stale;
  stale.Text = "Gone";
  stale.StateIndex = 5;
  stale.Parent = const_cast<TTreeNode*>(&Node("Net"));
  rig->treeModel.Select(&stale);
  rig->details.DevicesTreeViewChange();
  EXPECT_TRUE(rig->list.Rows().empty());
  EXPECT_EQ(rig->statusBar.PanelText(2), "Devices Count in DeviceClass \"Net\": 1");
}

TEST(DriverDate, ShownInTheUsersShortDateFormat) {
  struct Case {
    const char* picture;
    const char* separator;
    const char* text;
    const char* shown;
  };
  for (const Case& c :
       {Case{"dd.MM.yyyy", ".", "6-21-2006", "21.06.2006"}, Case{"M/d/yyyy", "/", "6-21-2006", "6/21/2006"},
        Case{"d/M/yy", "-", "12-1-2005", "1-12-05"}, Case{"yyyy-MM-dd", "-", "06-01-2006", "2006-06-01"},
        Case{"dddd, d MMMM yyyy", "/", "6-21-2006", "Wednesday, 21 June 2006"},
        Case{"d 'de' MMM", "/", "6-21-2006", "21 de Jun"}}) {
    TShortDateSettings settings;
    settings.ShortDateFormat = c.picture;
    settings.DateSeparator = c.separator;
    EXPECT_EQ(FormatDriverDate(c.text, settings), c.shown) << c.picture;
  }
  EXPECT_THROW(FormatDriverDate("2006-06-21", TShortDateSettings{}), EConvertError);
  EXPECT_THROW(FormatDriverDate("", TShortDateSettings{}), EConvertError);
}

TEST_F(DetailsView, DriverDateRowFollowsTheUserFormat) {
  installer.Devices = {EveryPropertyDevice(registry)};
  TShortDateSettings german;
  german.ShortDateFormat = "dd.MM.yyyy";
  german.DateSeparator = ".";
  Start(german);
  Select("Ethernet");
  const auto& rows = rig->list.Rows();
  const auto date =
      std::find_if(rows.begin(), rows.end(), [](const TListRow& row) { return row.Caption == "DriverDate"; });
  ASSERT_NE(date, rows.end());
  EXPECT_EQ(date->Value(), "21.06.2006");
}

TEST(DetailsList, MultiLineValueShowsItsFirstLine) {
  TDetailsListModel list(&TDeviceDetails::AdvancedInfoListViewCompare);
  list.AddRow("Name", "first\r\nsecond\nthird\r", 0);
  ASSERT_EQ(list.Rows().size(), 1u);
  EXPECT_EQ(list.Rows()[0].SubItems, (std::vector<std::string>{"first", "second", "third"}));
  EXPECT_EQ(list.Rows()[0].Value(), "first");
}

// Groups go in front of the existing ones, an existing id is not created again, and rows keep their group.
TEST(DetailsList, ModelBuildsGroupsAsTheControlDoes) {
  TDetailsListModel list([](const TListRow& a, const TListRow& b) { return a.Caption.compare(b.Caption); });
  TRecordingListView view;
  list.SetView(&view);
  EXPECT_FALSE(list.GroupViewEnabled());
  list.EnableGroupView();
  EXPECT_TRUE(list.GroupViewEnabled());
  list.InsertGroup("First", 0, TGroupAlign::Left);
  list.InsertGroup("Second", 1, TGroupAlign::Center);
  list.InsertGroup("First again", 0, TGroupAlign::Right);
  list.AddRow("b", "2", 0);
  list.AddRow("a", "1", 1);
  ASSERT_EQ(list.Groups().size(), 2u);
  EXPECT_EQ(list.Groups()[0].Header, "Second");
  EXPECT_EQ(list.Groups()[0].Align, TGroupAlign::Center);
  EXPECT_EQ(list.Groups()[1].Header, "First");
  ASSERT_EQ(list.Rows().size(), 2u);
  EXPECT_EQ(list.Rows()[0].Caption, "a");
  EXPECT_EQ(list.Rows()[0].GroupId, 1);
  EXPECT_EQ(list.Rows()[1].GroupId, 0);
  // The view hears every call; the control, like the model, keeps the first group of an id.
  EXPECT_EQ(view.Calls,
            (std::vector<std::string>{"group view", GroupLine("First", 0), GroupLine("Second", 1, TGroupAlign::Center),
                                      GroupLine("First again", 0, TGroupAlign::Right), RowLine(0, 0), RowLine(0, 1)}));
  list.Clear();
  EXPECT_EQ(list.Groups().size(), 2u);
  EXPECT_TRUE(list.VisibleGroups().empty());
}

}  // namespace
}  // namespace kelto::test

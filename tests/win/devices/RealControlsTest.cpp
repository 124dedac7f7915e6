// The real tree, list and status bar of the main window hold what the models hold, read back with TVM_, LVM_ and
// SB_ messages; the list receives exactly the group-view messages and records (Wine 8 drops them, so they are
// recorded by subclassing the control).
#include <windows.h>

#include <commctrl.h>
#include <gtest/gtest.h>

#include "GroupMessages.h"
#include "unit/devices/DetailsDevices.h"
#include "unit/devices/DeviceTreeRig.h"
#include "unit/devices/TreeDump.h"
#include "ports/Application.h"
#include "platform/win32/devices/Win32DetailsListView.h"
#include "platform/win32/devices/Win32DeviceInstaller.h"
#include "platform/win32/devices/Win32DeviceTreeView.h"
#include "platform/win32/devices/Win32StatusBarView.h"
#include "platform/win32/app/Win32MainWindow.h"
#include "platform/win32/app/Win32Registry.h"

namespace kelto::test {
namespace {

using win32::TMainControl;

// The fake installer with a real image list, so that the tree control can be given it.
struct TImageListInstaller : fakes::FakeDeviceInstaller {
  TImageListInstaller() : images(ImageList_Create(16, 16, ILC_COLOR32, 8, 0)) {}
  ~TImageListInstaller() override { ImageList_Destroy(images); }
  bool GetClassImageList(TClassImageListData& Data) override {
    Data.ImageList = images;
    return true;
  }
  bool GetClassImageIndex(const TClassImageListData& Data, const TGuid& ClassGuid, int* ImageIndex) override {
    const auto found = ClassImages.find(GuidToString(ClassGuid));
    if (Data.ImageList != images || found == ClassImages.end()) return false;
    *ImageIndex = found->second;
    return true;
  }
  bool DestroyClassImageList(TClassImageListData& Data) override { return Data.ImageList == images; }
  HIMAGELIST images;
};

// Forwards the tree's selection change, as TMainForm does; nothing else is needed here.
struct TTreeEvents : IMainWindowEvents {
  explicit TTreeEvents(TDeviceDetails& details) : details_(details) {}
  void FormClose() override {}
  int WmCheck() override { return 0; }
  void TrayIconDblClick() override {}
  std::vector<TTrayMenuItem> TrayMenu() const override { return {}; }
  void TrayMenuClick(TTrayCommand) override {}
  void KeltoImageClick() override {}
  void CheckDriversImageClick() override {}
  void ShowHiddenComboBoxClick() override {}
  void DevicesTreeViewChange() override { details_.DevicesTreeViewChange(); }
  TDeviceDetails& details_;
};

std::vector<std::string>* recorded = nullptr;

LRESULT CALLBACK RecordGroupMessages(HWND list, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR) {
  if (recorded && IsGroupMessage(message)) recorded->push_back(DescribeGroupMessage(message, wParam, lParam));
  return DefSubclassProc(list, message, wParam, lParam);
}

std::string ItemText(HWND tree, HTREEITEM item, TVITEMA& data) {
  char text[512] = {};
  data = TVITEMA{};
  data.mask = TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE | TVIF_PARAM | TVIF_HANDLE;
  data.hItem = item;
  data.pszText = text;
  data.cchTextMax = sizeof text;
  SendMessageA(tree, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&data));
  return text;
}

// The real tree in DumpTree's form (I_IMAGENONE shown as the model's -1); selected images must equal the images.
std::string DumpRealTree(HWND tree) {
  std::string text;
  const auto next = [&](HTREEITEM item, WPARAM how) {
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
  };
  const auto line = [&](HTREEITEM item, const char* indent) {
    TVITEMA data;
    const std::string caption = ItemText(tree, item, data);
    const int image = data.iImage == I_IMAGENONE ? -1 : data.iImage;
    text += indent + caption + " [" + std::to_string(image) + "] " + std::to_string(data.lParam) + "\n";
    if (data.iSelectedImage != data.iImage) text += "  (selected image differs)\n";
  };
  for (HTREEITEM root = next(nullptr, TVGN_ROOT); root; root = next(root, TVGN_NEXT)) {
    line(root, "");
    for (HTREEITEM child = next(root, TVGN_CHILD); child; child = next(child, TVGN_NEXT)) line(child, "  ");
  }
  return text;
}

HTREEITEM FindItem(HWND tree, const std::string& caption) {
  const auto next = [&](HTREEITEM item, WPARAM how) {
    return reinterpret_cast<HTREEITEM>(SendMessageA(tree, TVM_GETNEXTITEM, how, reinterpret_cast<LPARAM>(item)));
  };
  TVITEMA data;
  for (HTREEITEM root = next(nullptr, TVGN_ROOT); root; root = next(root, TVGN_NEXT)) {
    if (ItemText(tree, root, data) == caption) return root;
    for (HTREEITEM child = next(root, TVGN_CHILD); child; child = next(child, TVGN_NEXT))
      if (ItemText(tree, child, data) == caption) return child;
  }
  return nullptr;
}

std::string PanelText(HWND statusBar, int panel) {
  char text[512] = {};
  SendMessageA(statusBar, SB_GETTEXTA, panel, reinterpret_cast<LPARAM>(text));
  return text;
}

// The real list's rows as "name=value" lines.
std::vector<std::string> RealRows(HWND list) {
  std::vector<std::string> rows;
  const int count = static_cast<int>(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    std::string row;
    for (int column : {0, 1}) {
      char text[512] = {};
      LVITEMA item{};
      item.iSubItem = column;
      item.pszText = text;
      item.cchTextMax = sizeof text;
      SendMessageA(list, LVM_GETITEMTEXTA, i, reinterpret_cast<LPARAM>(&item));
      row += column == 0 ? std::string(text) + "=" : std::string(text);
    }
    rows.push_back(row);
  }
  return rows;
}

std::vector<std::string> ModelRows(const TDetailsListModel& list) {
  std::vector<std::string> rows;
  for (const TListRow& row : list.Rows()) rows.push_back(row.Caption + "=" + row.Value());
  return rows;
}

// The main window with the rig's models mirrored into its controls.
class RealControls : public ::testing::Test {
 protected:
  void Attach(IDeviceInstaller& installer, IRegistry& registry) {
    rig = std::make_unique<TDeviceTreeRig>(installer, registry);
    window = std::make_unique<win32::TWin32MainWindow>(GetModuleHandleA(nullptr), application);
    events = std::make_unique<TTreeEvents>(rig->details);
    window->SetEvents(events.get());
    application.OnException = [this](std::exception_ptr) { ++errors; };
    tree = window->Control(TMainControl::DevicesTreeView);
    list = window->Control(TMainControl::AdvancedInfoListView);
    statusBar = window->Control(TMainControl::StatusBar);
    treeView = std::make_unique<win32::TWin32DeviceTreeView>(tree, rig->treeModel);
    listView = std::make_unique<win32::TWin32DetailsListView>(list, rig->list);
    statusView = std::make_unique<win32::TWin32StatusBarView>(statusBar, rig->statusBar);
  }
  void TearDown() override {
    recorded = nullptr;
    if (window) window->SetEvents(nullptr);
    statusView.reset();
    listView.reset();
    treeView.reset();
    window.reset();
  }
  // Selects the real item as a user would; the window forwards the change to the details view.
  void SelectReal(const std::string& caption) {
    const HTREEITEM item = FindItem(tree, caption);
    ASSERT_NE(item, nullptr) << caption;
    SendMessageA(tree, TVM_SELECTITEM, TVGN_CARET, reinterpret_cast<LPARAM>(item));
  }

  TApplication application;
  int errors = 0;
  std::unique_ptr<TDeviceTreeRig> rig;
  std::unique_ptr<win32::TWin32MainWindow> window;
  std::unique_ptr<TTreeEvents> events;
  HWND tree = nullptr, list = nullptr, statusBar = nullptr;
  std::unique_ptr<win32::TWin32DeviceTreeView> treeView;
  std::unique_ptr<win32::TWin32DetailsListView> listView;
  std::unique_ptr<win32::TWin32StatusBarView> statusView;
};

TEST_F(RealControls, TreeListAndStatusBarHoldWhatTheModelsHold) {
  TImageListInstaller installer;
  fakes::FakeRegistry registry;
  InstallMachine(LoadNamedFixture("office-pc.machine"), installer, registry);
  Attach(installer, registry);
  rig->Start();

  EXPECT_EQ(DumpRealTree(tree), DumpTree(rig->treeModel));
  EXPECT_EQ(reinterpret_cast<HIMAGELIST>(SendMessageA(tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0)), installer.images);
  for (int panel : {0, 1}) EXPECT_EQ(PanelText(statusBar, panel), rig->statusBar.PanelText(panel));
  EXPECT_EQ(PanelText(statusBar, 0), "DeviceClasses Count: 7");
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 0);

  SelectReal("Realtek PCIe GBE Family Controller");
  EXPECT_EQ(rig->treeModel.Selected()->StateIndex, 2);
  EXPECT_EQ(RealRows(list), ModelRows(rig->list));
  EXPECT_GT(rig->list.Rows().size(), 5u);
  EXPECT_EQ(PanelText(statusBar, 2), "Devices Count in DeviceClass \"Net\": 1");

  SelectReal("USB");
  EXPECT_EQ(RealRows(list), (std::vector<std::string>{"=Please select device to show details"}));
  EXPECT_EQ(PanelText(statusBar, 2), "Devices Count in DeviceClass \"USB\": 3");
  EXPECT_EQ(errors, 0);

  // A rebuild from the hidden-devices switch leaves the real tree as the model again.
  rig->showHidden = true;
  rig->tree.ShowHiddenComboBoxClick();
  EXPECT_EQ(DumpRealTree(tree), DumpTree(rig->treeModel));
  EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 0);
}

TEST_F(RealControls, ListReceivesExactlyTheGroupMessagesAndRecords) {
  TImageListInstaller installer;
  fakes::FakeRegistry registry;
  installer.ClassNames[kNetGuid] = "Net";
  installer.Devices = {SmallAdapter(registry)};
  Attach(installer, registry);
  rig->Start();
  std::vector<std::string> messages;
  recorded = &messages;
  ASSERT_TRUE(SetWindowSubclass(list, &RecordGroupMessages, 1, 0));
  SelectReal("Kelto Test Adapter");
  RemoveWindowSubclass(list, &RecordGroupMessages, 1);
  EXPECT_EQ(messages, SmallAdapterMessages());
  EXPECT_EQ(RealRows(list), ModelRows(rig->list));
}

// A group's caption goes to the control in UTF-16, its alignment as the header flag.
TEST(RealDetailsList, GroupCaptionAndAlignmentReachTheControl) {
  INITCOMMONCONTROLSEX classes{sizeof classes, ICC_LISTVIEW_CLASSES};
  InitCommonControlsEx(&classes);
  HWND list = CreateWindowExA(0, WC_LISTVIEWA, "", WS_POPUP | LVS_REPORT, 0, 0, 200, 100, nullptr, nullptr,
                              GetModuleHandleA(nullptr), nullptr);
  ASSERT_NE(list, nullptr);
  TDetailsListModel model(&TDeviceDetails::AdvancedInfoListViewCompare);
  std::vector<std::string> messages;
  {
    win32::TWin32DetailsListView view(list, model);
    recorded = &messages;
    ASSERT_TRUE(SetWindowSubclass(list, &RecordGroupMessages, 1, 0));
    for (TGroupAlign align : {TGroupAlign::Left, TGroupAlign::Right, TGroupAlign::Center})
      model.InsertGroup("Caf\xE9", 7, align);
    RemoveWindowSubclass(list, &RecordGroupMessages, 1);
    recorded = nullptr;
  }
  DestroyWindow(list);
  // The length is the caption's in ANSI characters.
  const std::string head = "INSERTGROUP w=0 {size=" + std::to_string(LVGROUP_V5_SIZE) +
                           " mask=27 header='Caf\xC3\xA9'/4 footer=''/0 id=7 stateMask=0 state=0 align=";
  EXPECT_EQ(messages, (std::vector<std::string>{head + std::to_string(LVGA_HEADER_LEFT) + "}",
                                                head + std::to_string(LVGA_HEADER_RIGHT) + "}",
                                                head + std::to_string(LVGA_HEADER_CENTER) + "}"}));
}

// Under Wine the installer has no class image list: the real tree gets none and shows no images; the captions,
// order, device indexes and counters are those of the model.
TEST_F(RealControls, MissingClassImageListLeavesTheRealTreeWithoutImages) {
  win32::TWin32DeviceInstaller installer;
  ASSERT_TRUE(installer.LoadSetupApi());
  win32::TWin32Registry registry;
  Attach(installer, registry);
  rig->Start();
  EXPECT_EQ(SendMessageA(tree, TVM_GETIMAGELIST, TVSIL_NORMAL, 0), 0);
  const std::string real = DumpRealTree(tree);
  EXPECT_EQ(real, DumpTree(rig->treeModel));
  for (size_t at = 0; (at = real.find('[', at)) != std::string::npos; ++at) EXPECT_EQ(real.compare(at, 4, "[-1]"), 0);
  for (int panel : {0, 1}) EXPECT_EQ(PanelText(statusBar, panel), rig->statusBar.PanelText(panel));
  EXPECT_NO_THROW(rig->tree.ReleaseImageList());
}

}  // namespace
}  // namespace kelto::test

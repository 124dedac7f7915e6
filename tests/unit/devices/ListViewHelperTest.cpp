/*
 * Checks the ListView_* group helpers twice: once as the group messages a recording window
 * receives, and once as their effect on the groups and rows of TDetailsListModel.
 */
#include <gtest/gtest.h>

#include "GroupTraffic.h"

namespace kelto::test {
namespace {

TEST(ListViewHelper, InsertGroupAlignsTheHeaderAsAsked) {
  TRecordingListView window;
  // Alignments 0, 1 and 2 arrive in the message as 1, 4 and 2, and the header byte 0xE9 arrives
  // UTF-8 encoded, with its length given as 4.
  for (int align : {0, 1, 2}) ListView_InsertGroup(window, "Caf\xE9", 7, align);
  const std::string head = "INSERTGROUP w=0 {size=" + std::to_string(sizeof(TLvGroup)) +
                           " mask=27 header='Caf\xC3\xA9'/4 footer=''/0 id=7 stateMask=0 state=0 align=";
  EXPECT_EQ(window.Messages, (std::vector<std::string>{head + "1}", head + "4}", head + "2}"}));
}

// Groups go in front of the existing ones, an existing id is not created again, and rows keep their group.
TEST(ListViewHelper, ModelBuildsGroupsAsTheControlDoes) {
  TDetailsListModel list([](const TListRow& a, const TListRow& b) { return a.Caption.compare(b.Caption); });
  EXPECT_FALSE(list.GroupViewEnabled());
  ListView_EnableGroupView(list, -1);
  EXPECT_TRUE(list.GroupViewEnabled());
  ListView_InsertGroup(list, "First", 0, 0);
  ListView_InsertGroup(list, "Second", 1, 0);
  // Id 0 already exists, so this call is ignored and the header stays "First".
  ListView_InsertGroup(list, "First again", 0, 0);
  ListView_AddItemsInGroup(list, "b", "2", 0);
  ListView_AddItemsInGroup(list, "a", "1", 1);
  ASSERT_EQ(list.Groups().size(), 2u);
  EXPECT_EQ(list.Groups()[0].Header, "Second");
  EXPECT_EQ(list.Groups()[1].Header, "First");
  ASSERT_EQ(list.Rows().size(), 2u);
  // Rows are ordered by the caption compare, so "a" comes first although it was added second.
  EXPECT_EQ(list.Rows()[0].Caption, "a");
  EXPECT_EQ(list.Rows()[0].GroupId, 1);
  EXPECT_EQ(list.Rows()[1].GroupId, 0);
  // Clear removes the rows but keeps the groups defined; a group with no rows is not visible.
  list.Clear();
  EXPECT_EQ(list.Groups().size(), 2u);
  EXPECT_TRUE(list.VisibleGroups().empty());
}

}  // namespace
}  // namespace kelto::test

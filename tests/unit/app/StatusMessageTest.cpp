/*
 * Checks ShowStatusMessage against a fake tray: the kind byte picks the balloon title, the icon is
 * always Information, the balloon text is capped while the hint keeps the full text, and a tray
 * that is not present gets only the hint.
 */
#include <gtest/gtest.h>

#include "app/StatusMessage.h"
#include "fakes/FakeTrayView.h"

namespace kelto {
namespace {

TEST(StatusMessage, TitleByKindInformationIconAndHintRule) {
  struct Case {
    unsigned char Kind;
    const char* Title;
    bool SetsHint;
  };
  for (const Case& c : {Case{0, "About...", false}, Case{1, "Error", true}, Case{2, "Information", true},
                        Case{3, "Warning", true}, Case{7, "", true}}) {
    fakes::FakeTrayView tray;
    ShowStatusMessage(tray, "Hello", 2000, c.Kind);
    ASSERT_EQ(tray.Balloons.size(), 1u) << int(c.Kind);
    EXPECT_EQ(tray.Balloons[0].Title, c.Title);
    EXPECT_EQ(tray.Balloons[0].Text, "Hello");
    EXPECT_EQ(tray.Balloons[0].Icon, TBalloonIcon::Information);
    EXPECT_EQ(tray.Balloons[0].TimeoutMs, 2000);
    EXPECT_EQ(tray.CurrentHint, c.SetsHint ? "Hello" : "Double click the icon to update drivers") << int(c.Kind);
  }
}

TEST(StatusMessage, ReplacesTheShownBalloonFirst) {
  fakes::FakeTrayView tray;
  ShowStatusMessage(tray, "A", 100, 2);
  // The shown balloon is hidden before the new one appears, and the hint is set last.
  EXPECT_EQ(tray.Calls, (std::vector<std::string>{"HideBalloon", "ShowBalloon", "SetHint"}));
}

TEST(StatusMessage, BalloonTextIsCutToWhatTheTrayHolds) {
  fakes::FakeTrayView tray;
  const std::string text(300, 'x');
  ShowStatusMessage(tray, text, 100, 2);
  // The 300 characters are cut to 255 in the balloon, but the hint gets all 300.
  EXPECT_EQ(tray.Balloons[0].Text, std::string(255, 'x'));
  EXPECT_EQ(tray.CurrentHint, text);
}

TEST(StatusMessage, NoTrayShowsNothingButKeepsTheHint) {
  fakes::FakeTrayView tray;
  tray.Present = false;
  ShowStatusMessage(tray, "Hello", 2000, 2);
  EXPECT_TRUE(tray.Balloons.empty());
  // With no tray, neither hide nor show is called.
  EXPECT_EQ(tray.Calls, (std::vector<std::string>{"SetHint"}));
}

}  // namespace
}  // namespace kelto

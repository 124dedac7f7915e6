// The user's short date settings as the agent takes them render a driver date exactly as Windows' own short date
// formatting does.
#include <windows.h>

#include <gtest/gtest.h>

#include "devices/DeviceDetailsDateFormat.h"
#include "platform/win32/devices/Win32ShortDateSettings.h"

namespace kelto::test {
namespace {

TEST(UserDateFormat, DriverDateMatchesTheSystemShortDate) {
  const TShortDateSettings settings = win32::ReadUserShortDateSettings();
  for (const auto& [text, year, month, day] :
       {std::tuple{"6-21-2006", 2006, 6, 21}, std::tuple{"12-1-2005", 2005, 12, 1},
        std::tuple{"02-29-2012", 2012, 2, 29}}) {
    SYSTEMTIME date{};
    date.wYear = static_cast<WORD>(year);
    date.wMonth = static_cast<WORD>(month);
    date.wDay = static_cast<WORD>(day);
    char expected[128] = {};
    ASSERT_GT(GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &date, nullptr, expected, sizeof expected), 0);
    EXPECT_EQ(FormatDriverDate(text, settings), expected) << settings.ShortDateFormat;
  }
}

}  // namespace
}  // namespace kelto::test

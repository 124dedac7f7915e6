#include "platform/win32/devices/Win32ShortDateSettings.h"

#include <windows.h>

namespace kelto::win32 {
namespace {

// Keeps Value when the locale has no text for Type.
void ReadLocaleText(LCTYPE Type, std::string& Value) {
  char text[128];
  if (GetLocaleInfoA(LOCALE_USER_DEFAULT, Type, text, sizeof text) > 1) Value = text;
}

}  // namespace

TShortDateSettings ReadUserShortDateSettings() {
  TShortDateSettings settings;
  ReadLocaleText(LOCALE_SSHORTDATE, settings.ShortDateFormat);
  ReadLocaleText(LOCALE_SDATE, settings.DateSeparator);
  for (int month = 0; month < 12; ++month) {
    ReadLocaleText(LOCALE_SABBREVMONTHNAME1 + month, settings.ShortMonthNames[month]);
    ReadLocaleText(LOCALE_SMONTHNAME1 + month, settings.LongMonthNames[month]);
  }
  // The locale counts days from Monday; the settings from Sunday.
  for (int day = 0; day < 7; ++day) {
    ReadLocaleText(LOCALE_SABBREVDAYNAME1 + day, settings.ShortDayNames[(day + 1) % 7]);
    ReadLocaleText(LOCALE_SDAYNAME1 + day, settings.LongDayNames[(day + 1) % 7]);
  }
  return settings;
}

}  // namespace kelto::win32

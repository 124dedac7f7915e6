#pragma once

#include <array>
#include <string>

namespace kelto {

// The user's short date format as the agent takes it at start-up: the Windows picture (d, dd, ddd, dddd, M, MM,
// MMM, MMMM, y..yyyy, quoted literals; "/" stands for the date separator) and the names it may use.
struct TShortDateSettings {
  std::string ShortDateFormat = "M/d/yyyy";
  std::string DateSeparator = "/";
  std::array<std::string, 12> ShortMonthNames = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::array<std::string, 12> LongMonthNames = {"January", "February", "March",     "April",   "May",      "June",
                                                "July",    "August",   "September", "October", "November", "December"};
  std::array<std::string, 7> ShortDayNames = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};  // Sunday first
  std::array<std::string, 7> LongDayNames = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                             "Thursday", "Friday", "Saturday"};
};

// The date written with the short date format of Settings.
std::string FormatShortDate(int Year, int Month, int Day, const TShortDateSettings& Settings);

// A registry driver date ("M-d-yyyy") written in the user's short date format; raises EConvertError when Text is
// not such a date.
std::string FormatDriverDate(const std::string& Text, const TShortDateSettings& Settings);

}  // namespace kelto

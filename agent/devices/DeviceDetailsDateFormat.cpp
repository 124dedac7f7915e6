/*
 * Writes a year, month and day through a Windows short date picture, scanning the picture in runs
 * of one repeated character. Driver dates are cut into their digits after FormatXMLRPCDate.
 */
#include "devices/DeviceDetailsDateFormat.h"

#include <chrono>

#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

std::string Padded(int Value, size_t Width) {
  std::string digits = std::to_string(Value);
  if (digits.size() < Width) digits.insert(0, Width - digits.size(), '0');
  return digits;
}

int DayOfWeek(int Year, int Month, int Day) {
  const std::chrono::sys_days date{std::chrono::year{Year} / Month / Day};
  return static_cast<int>(std::chrono::weekday{date}.c_encoding());
}

}  // namespace

std::string FormatShortDate(int Year, int Month, int Day, const TShortDateSettings& Settings) {
  const std::string& picture = Settings.ShortDateFormat;
  std::string out;
  for (size_t i = 0; i < picture.size();) {
    const char c = picture[i];
    // run counts the identical characters starting at i, so "dd" is handled once with run 2 rather
    // than as two single d's.
    size_t run = 1;
    while (i + run < picture.size() && picture[i + run] == c) ++run;
    switch (c) {
      // One or two d's give the day number, three give the short weekday name and four or more the
      // long one, indexed Sunday first as c_encoding counts.
      case 'd':
        if (run == 1)
          out += std::to_string(Day);
        else if (run == 2)
          out += Padded(Day, 2);
        else if (run == 3)
          out += Settings.ShortDayNames[DayOfWeek(Year, Month, Day)];
        else
          out += Settings.LongDayNames[DayOfWeek(Year, Month, Day)];
        break;
      case 'M':
        if (run == 1)
          out += std::to_string(Month);
        else if (run == 2)
          out += Padded(Month, 2);
        else if (run == 3)
          out += Settings.ShortMonthNames[Month - 1];
        else
          out += Settings.LongMonthNames[Month - 1];
        break;
      case 'y':
        // One or two y's give two digits, more give four: 2005 becomes "05" or "2005".
        out += run <= 2 ? Padded(Year % 100, 2) : Padded(Year, 4);
        break;
      case 'g':
        break;  // era: the Gregorian calendar needs none
      case '/':
        for (size_t k = 0; k < run; ++k) out += Settings.DateSeparator;
        break;
      case '\'': {
        // A quoted literal; two quotes in a row stand for one.
        const size_t close = picture.find('\'', i + 1);
        // close == i+1 means two quotes in a row, written as one. Otherwise the text up to the
        // closing quote is copied, or up to the end when nothing closes it, and i is moved here
        // instead of by run.
        if (close == i + 1) {
          out += '\'';
          i += 2;
        } else {
          out.append(picture, i + 1, (close == std::string::npos ? picture.size() : close) - i - 1);
          i = close == std::string::npos ? picture.size() : close + 1;
        }
        continue;
      }
      default:
        out.append(run, c);
        break;
    }
    i += run;
  }
  return out;
}

std::string FormatDriverDate(const std::string& Text, const TShortDateSettings& Settings) {
  // One parser for driver dates: the XML-RPC form "yyyymmddT00:00:00" carries the checked date.
  const std::string date = FormatXMLRPCDate(Text);
  return FormatShortDate(std::stoi(date.substr(0, 4)), std::stoi(date.substr(4, 2)), std::stoi(date.substr(6, 2)),
                         Settings);
}

}  // namespace kelto

#include <chrono>

#include "ports/KeltoException.h"
#include "protocol/XmlRpc.h"

namespace kelto {
namespace {

constexpr int kTwoDigitYearCenturyWindow = 50;

class DateScanner {
 public:
  explicit DateScanner(std::string_view text) : text_(text) {}

  void SkipBlanks() {
    while (pos_ < text_.size() && text_[pos_] == ' ') ++pos_;
  }

  // Digits after optional blanks; stops once the value reaches four digits' worth, so leading zeros are free.
  bool Number(int& value, size_t& digits) {
    SkipBlanks();
    const size_t start = pos_;
    value = 0;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9' && value < 1000)
      value = value * 10 + (text_[pos_++] - '0');
    digits = pos_ - start;
    return digits > 0;
  }

  bool Separator() {
    SkipBlanks();
    if (pos_ >= text_.size() || text_[pos_] != '-') return false;
    ++pos_;
    return true;
  }

  bool AtEnd() {
    SkipBlanks();
    return pos_ == text_.size();
  }

 private:
  std::string_view text_;
  size_t pos_ = 0;
};

bool IsLeapYear(int year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int DaysInMonth(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

int ThisYear() {
  const auto today = std::chrono::floor<std::chrono::days>(std::chrono::system_clock::now());
  return static_cast<int>(std::chrono::year_month_day(today).year());
}

void AppendPadded(std::string& out, int value, size_t width) {
  const std::string digits = std::to_string(value);
  if (digits.size() < width) out.append(width - digits.size(), '0');
  out.append(digits);
}

}  // namespace

std::string FormatXMLRPCDate(std::string_view Text) {
  return FormatXMLRPCDate(Text, ThisYear());
}

std::string FormatXMLRPCDate(std::string_view Text, int CurrentYear) {
  DateScanner scanner(Text);
  int month, day, year;
  size_t digits, yearDigits;
  const bool scanned = scanner.Number(month, digits) && scanner.Separator() && scanner.Number(day, digits) &&
                       scanner.Separator() && scanner.Number(year, yearDigits) && scanner.AtEnd();
  if (scanned && yearDigits <= 2) {
    // A two-digit year falls in the century window that starts 50 years before the current year.
    const int centuryBase = CurrentYear - kTwoDigitYearCenturyWindow;
    year += centuryBase / 100 * 100;
    if (year < centuryBase) year += 100;
  }
  if (!scanned || year < 1 || year > 9999 || month < 1 || month > 12 || day < 1 || day > DaysInMonth(year, month))
    throw EConvertError("'" + std::string(Text) + "' is not a valid date");
  std::string result;
  AppendPadded(result, year, 4);
  AppendPadded(result, month, 2);
  AppendPadded(result, day, 2);
  result.append("T00:00:00");
  return result;
}

}  // namespace kelto

// Local date-times as days since 30 Dec 1899 (the fraction is the time of
// day), with the fixed formats the log files use.
#pragma once

#include <cstdint>
#include <string>

namespace tl {

using TDateTime = double;

struct DateTimeParts {
  int year, month, day, hour, minute, second, millisecond;
};

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond);
// Rounds to the nearest millisecond.
DateTimeParts DecodeDateTime(TDateTime t);
// The current local time.
TDateTime Now();
// ISO 8601 week number (1..53) of the date.
int IsoWeekOfYear(int year, int month, int day);

// Formats with the tokens yyyy, yy, mm, dd, hh, nn, ss, zzz; other characters
// stand as they are.
std::string FormatDateTime(const std::string& format, TDateTime t);

}  // namespace tl

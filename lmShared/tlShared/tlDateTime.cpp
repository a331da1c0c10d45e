// Date arithmetic on the proleptic Gregorian calendar. Now() caches the local
// time offset per thread and second so that log producers stay cheap.
#include "tlDateTime.h"

#include <time.h>

#include <cmath>

namespace tl {

namespace {
// Days from 1 Jan 1970 to the civil date (Howard Hinnant's algorithm).
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years start in March here, so January and February belong to the year before and a leap day
  // comes last.
  y -= m <= 2;
  // Rounds down for negative years too: -1 falls in era -1 as year 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 moves day 0 to 1 January 1970: that date gives
  // 4 * 146097 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days, so the last day of an era stays in year 399.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

// The value is negative, so encoding subtracts it and decoding adds it: 1 January 1970 is 25569.
constexpr int64_t kDelphiEpochFrom1970 = -25569;  // 30 Dec 1899 in days from 1970
constexpr int64_t kMsPerDay = 86400000;

void Put2(std::string& out, int v) {
  out += static_cast<char>('0' + (v / 10) % 10);
  out += static_cast<char>('0' + v % 10);
}
}  // namespace

TDateTime EncodeDateTime(int year, int month, int day, int hour, int minute, int second,
                         int millisecond) {
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) -
                 kDelphiEpochFrom1970;
  int64_t ms = ((hour * 60 + minute) * 60 + second) * 1000 + millisecond;
  return static_cast<double>(days) + static_cast<double>(ms) / kMsPerDay;
}

DateTimeParts DecodeDateTime(TDateTime t) {
  // Rounds to whole milliseconds before splitting, so a time just short of midnight carries into
  // the next day instead of showing as hour 24.
  int64_t total = std::llround(t * kMsPerDay);
  int64_t days = total / kMsPerDay;
  int64_t ms = total % kMsPerDay;
  // Keeps the time of day positive before the epoch: -0.75 becomes day -1 plus 0.25, which is 29
  // December 1899, 06:00.
  if (ms < 0) {
    ms += kMsPerDay;
    --days;
  }
  DateTimeParts p{};
  CivilFromDays(days + kDelphiEpochFrom1970, p.year, p.month, p.day);
  p.millisecond = static_cast<int>(ms % 1000);
  p.second = static_cast<int>(ms / 1000 % 60);
  p.minute = static_cast<int>(ms / 60000 % 60);
  p.hour = static_cast<int>(ms / 3600000);
  return p;
}

TDateTime Now() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  thread_local time_t cached_sec = -1;
  thread_local long cached_offset = 0;
  if (ts.tv_sec != cached_sec) {
    tm local{};
    localtime_r(&ts.tv_sec, &local);
    // Seconds east of UTC, daylight saving included.
    cached_offset = local.tm_gmtoff;
    cached_sec = ts.tv_sec;
  }
  int64_t local_ms =
      (static_cast<int64_t>(ts.tv_sec) + cached_offset) * 1000 + ts.tv_nsec / 1000000;
  int64_t days = local_ms / kMsPerDay;
  int64_t ms = local_ms % kMsPerDay;
  return static_cast<double>(days - kDelphiEpochFrom1970) + static_cast<double>(ms) / kMsPerDay;
}

int IsoWeekOfYear(int year, int month, int day) {
  int64_t days = DaysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day));
  int weekday =
      static_cast<int>(((days % 7) + 7 + 3) % 7) + 1;  // 1 = Monday; 1 Jan 1970 was a Thursday
  // An ISO week belongs to the year of its Thursday. Friday 1 January 2021 maps to 31 December
  // 2020, 365 days after 1 January, so the result is 365 / 7 + 1 = 53.
  int64_t thursday = days + (4 - weekday);
  int ty, tm_, td;
  CivilFromDays(thursday, ty, tm_, td);
  int64_t jan1 = DaysFromCivil(ty, 1, 1);
  return static_cast<int>((thursday - jan1) / 7 + 1);
}

// Tokens are lower case and anything else is copied as it stands. Minutes are "nn" because "mm" is
// the month.
std::string FormatDateTime(const std::string& format, TDateTime t) {
  DateTimeParts p = DecodeDateTime(t);
  std::string out;
  for (size_t i = 0; i < format.size();) {
    auto at = [&](const char* tok) {
      return format.compare(i, std::char_traits<char>::length(tok), tok) == 0;
    };
    // Tested before "yy", which would otherwise match twice and print 2021 as "2121".
    if (at("yyyy")) {
      Put2(out, p.year / 100);
      Put2(out, p.year % 100);
      i += 4;
    } else if (at("yy")) {
      Put2(out, p.year % 100);
      i += 2;
    } else if (at("mm")) {
      Put2(out, p.month);
      i += 2;
    } else if (at("dd")) {
      Put2(out, p.day);
      i += 2;
    } else if (at("hh")) {
      Put2(out, p.hour);
      i += 2;
    } else if (at("nn")) {
      Put2(out, p.minute);
      i += 2;
    } else if (at("ss")) {
      Put2(out, p.second);
      i += 2;
    } else if (at("zzz")) {
      out += static_cast<char>('0' + p.millisecond / 100);
      Put2(out, p.millisecond % 100);
      i += 3;
    } else {
      out += format[i++];
    }
  }
  return out;
}

}  // namespace tl

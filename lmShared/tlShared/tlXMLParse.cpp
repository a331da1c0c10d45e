/*
 * Turns UTF-16 text into integers, floating-point numbers, date-times and GUIDs. The four integer
 * routines share ParseWhole, which yields an unsigned bit pattern that they cast to the signed
 * result type. Date and time parsing passes one index through small helpers that move it forward,
 * and the public routine then checks that nothing is left over. Results are built in locals and
 * stored in Value after the last check, so a failed call leaves the caller's variable alone.
 */
#include "tlXMLParse.h"

#include <charconv>
#include <cmath>
#include <string>

namespace tl {

namespace {

constexpr char16_t kBlank = u' ';
constexpr int kYearDigits = 4;
constexpr size_t kGUIDLength = 38;

int DigitValue(char16_t c, int Base) {
  int d = -1;
  if (c >= u'0' && c <= u'9')
    d = c - u'0';
  else if (c >= u'a' && c <= u'f')
    d = c - u'a' + 10;
  else if (c >= u'A' && c <= u'F')
    d = c - u'A' + 10;
  return d < Base ? d : -1;
}

// The grammar of XMLTryStrToInt for a width of Bits (32 or 64).
bool ParseWhole(std::u16string_view t, int Bits, uint64_t& Pattern) {
  size_t i = 0;
  while (i < t.size() && t[i] == kBlank) ++i;
  bool negative = false;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) negative = t[i++] == u'-';
  int base = 10;
  if (i < t.size() && (t[i] == u'$' || t[i] == u'x' || t[i] == u'X')) {
    base = 16;
    ++i;
  } else if (i + 1 < t.size() && t[i] == u'0' && (t[i + 1] == u'x' || t[i + 1] == u'X')) {
    base = 16;
    i += 2;
  }
  if (i == t.size()) return false;
  // The decimal limit is the magnitude allowed for the sign: for 32 bits 2147483647 or, after a
  // minus, 2147483648. The 64-bit case stands apart because shifting a 64-bit value by 64 is
  // undefined.
  const uint64_t width_max = Bits == 64 ? ~uint64_t{0} : (uint64_t{1} << Bits) - 1;
  // Decimal: the signed range; hexadecimal: every pattern of the width.
  const uint64_t limit = base == 16 ? width_max : (width_max >> 1) + (negative ? 1 : 0);
  uint64_t v = 0;
  for (; i < t.size(); ++i) {
    const int d = DigitValue(t[i], base);
    if (d < 0) return false;
    // Tests before multiplying, so v cannot wrap. With limit 2147483647 and v 214748364, a digit 7
    // gives 2147483640 / 10 = 214748364 and passes, while 8 gives 214748363 and is refused.
    if (v > (limit - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return false;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
  }
  // Negation is done modulo 2^64 and cut to the width: "-1" as 32 bits becomes 0xFFFFFFFF, which
  // the callers' casts turn back into -1.
  Pattern = (negative ? uint64_t{0} - v : v) & width_max;
  return true;
}

bool ParseHexOnly(std::u16string_view t, int Bits, uint64_t& Pattern) {
  // With "$" already in place, ParseWhole takes whatever follows as digits, so a blank, a sign or
  // a second prefix in t fails, and empty t fails for lack of digits.
  std::u16string prefixed = u"$";
  prefixed += t;
  return ParseWhole(prefixed, Bits, Pattern);
}

bool IsDigit(char16_t c) {
  return c >= u'0' && c <= u'9';
}

// Reads MinDigits..MaxDigits decimal digits at i.
bool ReadNumber(std::u16string_view t, size_t& i, size_t MinDigits, size_t MaxDigits, int& Value) {
  size_t start = i;
  Value = 0;
  while (i < t.size() && IsDigit(t[i]) && i - start < MaxDigits)
    Value = Value * 10 + (t[i++] - u'0');
  // A digit left after MaxDigits is a failure, not a stop: "123" read with at most 2 digits is
  // refused. i has moved even then, so callers give up on false instead of retrying.
  return i - start >= MinDigits && (i == t.size() || !IsDigit(t[i]));
}

bool Expect(std::u16string_view t, size_t& i, char16_t c) {
  if (i >= t.size() || t[i] != c) return false;
  ++i;
  return true;
}

int DaysInMonth(int Year, int Month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (Year % 4 == 0 && Year % 100 != 0) || Year % 400 == 0;
  return Month == 2 && leap ? 29 : kDays[Month - 1];
}

bool ParseDate(std::u16string_view t, size_t& i, int& y, int& m, int& d) {
  if (!ReadNumber(t, i, 1, 2, d) || !Expect(t, i, u'-') || !ReadNumber(t, i, 1, 2, m) ||
      !Expect(t, i, u'-') || !ReadNumber(t, i, kYearDigits, kYearDigits, y))
    return false;
  // DaysInMonth indexes its table with Month - 1, so the month range must be tested before it is
  // called.
  return y >= 1 && m >= 1 && m <= 12 && d >= 1 && d <= DaysInMonth(y, m);
}

bool ParseTime(std::u16string_view t, size_t& i, int& h, int& n, int& s, int& ms) {
  s = ms = 0;
  if (!ReadNumber(t, i, 1, 2, h) || !Expect(t, i, u':') || !ReadNumber(t, i, 1, 2, n)) return false;
  if (i < t.size() && t[i] == u':') {
    ++i;
    if (!ReadNumber(t, i, 1, 2, s)) return false;
    if (i < t.size() && t[i] == u'.') {
      ++i;
      if (!ReadNumber(t, i, 1, 3, ms)) return false;
    }
  }
  return h < 24 && n < 60 && s < 60;
}

}  // namespace

std::u16string_view XMLTrim(std::u16string_view Text) {
  size_t b = 0, e = Text.size();
  while (b < e && Text[b] <= kBlank) ++b;
  while (e > b && Text[e - 1] <= kBlank) --e;
  return Text.substr(b, e - b);
}

bool XMLTryStrToInt(std::u16string_view Text, int32_t& Value) {
  uint64_t p;
  if (!ParseWhole(Text, 32, p)) return false;
  Value = static_cast<int32_t>(static_cast<uint32_t>(p));
  return true;
}

bool XMLTryStrToInt64(std::u16string_view Text, int64_t& Value) {
  uint64_t p;
  if (!ParseWhole(Text, 64, p)) return false;
  Value = static_cast<int64_t>(p);
  return true;
}

bool XMLTryHexToInt(std::u16string_view Text, int32_t& Value) {
  uint64_t p;
  if (!ParseHexOnly(Text, 32, p)) return false;
  Value = static_cast<int32_t>(static_cast<uint32_t>(p));
  return true;
}

bool XMLTryHexToInt64(std::u16string_view Text, int64_t& Value) {
  uint64_t p;
  if (!ParseHexOnly(Text, 64, p)) return false;
  Value = static_cast<int64_t>(p);
  return true;
}

bool XMLTryStrToFloat(std::u16string_view Text, double& Value) {
  std::u16string_view t = XMLTrim(Text);
  // Checked here so that no other form (inf, nan, hexadecimal floats) passes.
  size_t i = 0;
  std::string ascii;
  if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) {
    // std::from_chars accepts a minus but no leading plus, so the plus is dropped here.
    if (t[i] == u'-') ascii += '-';
    ++i;
  }
  size_t mantissa_digits = 0;
  for (; i < t.size() && IsDigit(t[i]); ++i, ++mantissa_digits) ascii += static_cast<char>(t[i]);
  if (i < t.size() && t[i] == u'.') {
    ascii += '.';
    for (++i; i < t.size() && IsDigit(t[i]); ++i, ++mantissa_digits)
      ascii += static_cast<char>(t[i]);
  }
  // Digits may stand on either side of the point, so "5." and ".5" pass while "." alone does not.
  if (mantissa_digits == 0) return false;
  if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
    ascii += 'e';
    ++i;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ascii += static_cast<char>(t[i++]);
    size_t exp_digits = 0;
    for (; i < t.size() && IsDigit(t[i]); ++i, ++exp_digits) ascii += static_cast<char>(t[i]);
    if (exp_digits == 0) return false;
  }
  if (i != t.size()) return false;
  double v;
  auto r = std::from_chars(ascii.data(), ascii.data() + ascii.size(), v);
  if (r.ec != std::errc() || r.ptr != ascii.data() + ascii.size() || !std::isfinite(v))
    return false;
  Value = v;
  return true;
}

bool XMLTryStrToDateTime(std::u16string_view Text, TDateTime& Value) {
  std::u16string_view t = XMLTrim(Text);
  size_t i = 0;
  int y = 0, m = 0, d = 0, h = 0, n = 0, s = 0, ms = 0;
  const bool time_only = t.find(u'-') == std::u16string_view::npos;
  if (time_only) {
    if (!ParseTime(t, i, h, n, s, ms) || i != t.size()) return false;
    // A time alone becomes a fraction of a day: "06:00" gives 21600000 / 86400000 = 0.25.
    Value = (((h * 60.0 + n) * 60.0 + s) * 1000.0 + ms) / 86400000.0;
    return true;
  }
  if (!ParseDate(t, i, y, m, d)) return false;
  if (i < t.size()) {
    if (t[i] != kBlank) return false;
    while (i < t.size() && t[i] == kBlank) ++i;
    if (!ParseTime(t, i, h, n, s, ms) || i != t.size()) return false;
  }
  Value = EncodeDateTime(y, m, d, h, n, s, ms);
  return true;
}

bool XMLTryStrToGUID(std::u16string_view Text, TGUID& Value) {
  // The 38 characters are 32 digits, 4 dashes and 2 braces. With the length fixed here, the index
  // below runs from 1 to 36 and needs no bounds checks.
  if (Text.size() != kGUIDLength || Text.front() != u'{' || Text.back() != u'}') return false;
  // Hexadecimal digit count of each group; the groups sit between "-".
  static constexpr int kGroups[] = {8, 4, 4, 4, 12};
  uint64_t parts[5] = {};
  size_t i = 1;
  for (int g = 0; g < 5; ++g) {
    if (g > 0 && Text[i++] != u'-') return false;
    for (int k = 0; k < kGroups[g]; ++k) {
      const int d = DigitValue(Text[i++], 16);
      if (d < 0) return false;
      parts[g] = parts[g] << 4 | static_cast<uint64_t>(d);
    }
  }
  TGUID g;
  g.D1 = static_cast<uint32_t>(parts[0]);
  g.D2 = static_cast<uint16_t>(parts[1]);
  g.D3 = static_cast<uint16_t>(parts[2]);
  g.D4[0] = static_cast<uint8_t>(parts[3] >> 8);
  g.D4[1] = static_cast<uint8_t>(parts[3]);
  // Takes the 12 digits as 6 bytes, highest first: k = 0 shifts by 40, k = 5 by 0.
  for (int k = 0; k < 6; ++k) g.D4[2 + k] = static_cast<uint8_t>(parts[4] >> (8 * (5 - k)));
  Value = g;
  return true;
}

}  // namespace tl

// Reading values: integer grammar with its prefixes and widths, plain
// hexadecimal, floats, date-times and GUIDs.
#include "tlXMLParse.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

#include "tlXMLFormat.h"
#include "tl_codepage.h"

using namespace tl;

namespace {
std::string U8(std::u16string_view s) {
  return win32::Utf16ToUtf8(s);
}

// Turns a parser that returns bool and fills an out parameter into an optional, so one table
// column can hold both a value and a refusal. Whatever a failing parser left in v is dropped here.
template <typename T, bool (*Try)(std::u16string_view, T&)>
std::optional<T> Read(std::u16string_view text) {
  T v{};
  if (!Try(text, v)) return std::nullopt;
  return v;
}
}  // namespace

TEST(TlXMLParse, TrimRemovesControlsAndBlanksAtBothEnds) {
  // The control character \x01 goes along with the blanks, while the blank between a and b stays.
  EXPECT_EQ(XMLTrim(u" \t\r\n a b \x01"), u"a b");
  EXPECT_EQ(XMLTrim(u"   "), u"");
  EXPECT_EQ(XMLTrim(u"\u00A0x\u00A0"), u"\u00A0x\u00A0");  // only up to U+0020
}

// The order is leading spaces, sign, prefix ($, x or 0x in either case), then digits to the very
// end. So "-$10" is -16, but a leading tab, a trailing space, a blank after the sign or a prefix
// without digits is refused.
TEST(TlXMLParse, WholeNumbersWithSignsPrefixesAndWidths) {
  std::optional<int32_t> none;
  struct {
    std::u16string_view text;
    std::optional<int32_t> v32;
    std::optional<int64_t> v64;
  } cases[] = {
      {u"12", 12, 12},
      {u"  12", 12, 12},
      {u"12 ", none, std::nullopt},
      {u"\t12", none, std::nullopt},
      {u"-12", -12, -12},
      {u"+7", 7, 7},
      {u"$1A", 26, 26},
      {u"x1a", 26, 26},
      {u"X1A", 26, 26},
      {u"0x1A", 26, 26},
      {u"0X1a", 26, 26},
      {u"-$10", -16, -16},
      {u"1A", none, std::nullopt},
      {u"", none, std::nullopt},
      {u"-", none, std::nullopt},
      {u"$", none, std::nullopt},
      {u"0x", none, std::nullopt},
      {u"1 2", none, std::nullopt},
      {u"- 1", none, std::nullopt},
      {u"2147483647", 2147483647, 2147483647},
      {u"2147483648", none, 2147483648},
      {u"-2147483648", INT32_MIN, -2147483648LL},
      {u"-2147483649", none, -2147483649LL},
      {u"$FFFFFFFF", -1, 0xFFFFFFFFLL},
      {u"$100000000", none, 0x100000000LL},
      {u"9223372036854775807", none, INT64_MAX},
      {u"9223372036854775808", none, std::nullopt},
      {u"-9223372036854775808", none, INT64_MIN},
      {u"$FFFFFFFFFFFFFFFF", none, -1},
      {u"$10000000000000000", none, std::nullopt},
      {u"\uFF11", none, std::nullopt},  // a full-width digit is no digit
  };
  // Both widths read the same text, because the limits differ. Decimal numbers must fit the signed
  // range, whereas prefixed hexadecimal may fill all the bits: $FFFFFFFF is -1 in 32 bits but
  // 4294967295 in 64. One digit more than the width holds is refused, not cut.
  for (auto& c : cases) {
    // The extra parentheses keep the macro from splitting its arguments at the comma in the
    // template list.
    EXPECT_EQ((Read<int32_t, XMLTryStrToInt>(c.text)), c.v32) << U8(c.text);
    EXPECT_EQ((Read<int64_t, XMLTryStrToInt64>(c.text)), c.v64) << U8(c.text);
  }
}

// Signs, prefixes and blanks are all refused here, unlike in the whole-number grammar. Eight
// digits fill 32 bits, so FFFFFFFF is -1, and a ninth digit is an error.
TEST(TlXMLParse, PlainHexadecimalTakesDigitsOnly) {
  struct {
    std::u16string_view text;
    std::optional<int32_t> v;
  } cases[] = {{u"1A", 26},
               {u"ff", 255},
               {u"FFFFFFFF", -1},
               {u"0", 0},
               {u"100000000", std::nullopt},
               {u"-1", std::nullopt},
               {u" 1", std::nullopt},
               {u"$1", std::nullopt},
               {u"x1", std::nullopt},
               {u"", std::nullopt},
               {u"1G", std::nullopt}};
  for (auto& c : cases) EXPECT_EQ((Read<int32_t, XMLTryHexToInt>(c.text)), c.v) << U8(c.text);
  // The nine digits refused above fit the 64-bit reader.
  EXPECT_EQ((Read<int64_t, XMLTryHexToInt64>(u"100000000")), 0x100000000LL);
}

// Blanks are accepted at both ends, which the integer parsers do not allow. Digits may be missing
// on one side of the point but not on both, so ".5" and "5." are read and "." is not. Forms that
// strtod would take, such as "inf", "nan" and "0x10", are refused, and 1e400 fails instead of
// becoming infinity.
TEST(TlXMLParse, FloatsUseAPointAndAnOptionalExponent) {
  struct {
    std::u16string_view text;
    std::optional<double> v;
  } cases[] = {{u"0.5", 0.5},
               {u"-1.5e3", -1500},
               {u"1E-2", 0.01},
               {u" 2.5 ", 2.5},
               {u".5", 0.5},
               {u"5.", 5},
               {u"+3", 3},
               {u"12", 12},
               {u"1,5", std::nullopt},
               {u"abc", std::nullopt},
               {u"", std::nullopt},
               {u"inf", std::nullopt},
               {u"nan", std::nullopt},
               {u"1e", std::nullopt},
               {u"1e400", std::nullopt},
               {u"0x10", std::nullopt},
               {u".", std::nullopt},
               {u"1.5.2", std::nullopt},
               {u"- 1", std::nullopt}};
  for (auto& c : cases) EXPECT_EQ((Read<double, XMLTryStrToFloat>(c.text)), c.v) << U8(c.text);
  // Every general form reads back as the value it was written from, to its
  // 15 significant digits.
  for (double v : {0.1, -2.25, 1.0 / 3, 1e15, 1.5e-7, 123456789012345.0, 1e300}) {
    double back = 0;
    ASSERT_TRUE(XMLTryStrToFloat(XMLFloatToStr(v), back)) << v;
    // The tolerance is relative, so 1e300 and 1.5e-7 are held to the same standard. Rounding to 15
    // significant digits can shift a value by up to 5e-15 of its size, which 1e-14 covers.
    EXPECT_NEAR(back, v, std::fabs(v) * 1e-14) << v;
  }
}

// Either half may stand alone: a date without a time means midnight, and a time without a date is
// a fraction of a day, 12:30:15 being 45015 / 86400, about 0.521. Seconds may be left out but
// minutes may not, and the year needs four digits. Days are checked against the calendar, so 29
// February passes in 2020 and fails in 2021.
TEST(TlXMLParse, DateTimesInDayMonthYearOrder) {
  const auto noon = EncodeDateTime(2021, 2, 1, 12, 0, 0, 0);
  struct {
    std::u16string_view text;
    std::optional<TDateTime> v;
  } cases[] = {
      {u"01-02-2021 12:00:00", noon},
      {u" 1-2-2021 12:00 ", noon},
      {u"01-02-2021", EncodeDateTime(2021, 2, 1, 0, 0, 0, 0)},
      {u"29-02-2020 23:59:59.250", EncodeDateTime(2020, 2, 29, 23, 59, 59, 250)},
      {u"12:30:15", (12 * 3600 + 30 * 60 + 15) / 86400.0},
      {u"29-02-2021", std::nullopt},
      {u"31-04-2021", std::nullopt},
      {u"01-13-2021", std::nullopt},
      {u"00-01-2021", std::nullopt},
      {u"01-02-21", std::nullopt},
      {u"01/02/2021", std::nullopt},
      {u"01-02-2021T12:00:00", std::nullopt},
      {u"01-02-2021 24:00:00", std::nullopt},
      {u"01-02-2021 12:60", std::nullopt},
      {u"01-02-2021 12", std::nullopt},
      {u"01-02-2021 12:00:00 x", std::nullopt},
      {u"", std::nullopt},
  };
  for (auto& c : cases) {
    auto got = Read<TDateTime, XMLTryStrToDateTime>(c.text);
    // Must stop the test on a mismatch, since the comparison below would otherwise dereference an
    // empty expected value.
    ASSERT_EQ(got.has_value(), c.v.has_value()) << U8(c.text);
    if (got) {
      // Values count days, so 1e-9 is about 0.09 milliseconds, fine enough to check the .250 case.
      EXPECT_NEAR(*got, *c.v, 1e-9) << U8(c.text);
    }
  }
  TDateTime back = 0;
  // The writer's output has to be readable by this parser, so the two must change together.
  ASSERT_TRUE(XMLTryStrToDateTime(XMLDateTimeToStr(noon), back));
  EXPECT_NEAR(back, noon, 1e-9);
}

TEST(TlXMLParse, GuidsInBracesWithEitherCase) {
  TGUID g{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  TGUID back;
  ASSERT_TRUE(XMLTryStrToGUID(XMLGUIDToStr(g), back));
  // Compared through the text form, which covers all the fields at once.
  EXPECT_EQ(XMLGUIDToStr(back), XMLGUIDToStr(g));
  ASSERT_TRUE(XMLTryStrToGUID(u"{0123abcd-4567-89ef-fedc-ba9876543210}", back));
  // Lower-case input comes back in upper case, since the writer has just one form.
  EXPECT_EQ(XMLGUIDToStr(back), XMLGUIDToStr(g));
  // The refused texts lack the braces, lack the last dash, end in a non-hexadecimal digit, use a
  // wrong separator, start with a blank or hold no digits. Blanks are not trimmed here, unlike for
  // floats and date-times.
  for (std::u16string_view bad :
       {u"0123ABCD-4567-89EF-FEDC-BA9876543210", u"{0123ABCD-4567-89EF-FEDCBA9876543210}",
        u"{0123ABCD-4567-89EF-FEDC-BA987654321G}", u"{0123ABCD+4567-89EF-FEDC-BA9876543210}",
        u" {0123ABCD-4567-89EF-FEDC-BA9876543210}", u"{}", u""}) {
    TGUID untouched = g;
    EXPECT_FALSE(XMLTryStrToGUID(bad, untouched)) << U8(bad);
    EXPECT_EQ(untouched.D1, g.D1);
  }
}

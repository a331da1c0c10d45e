// Text forms of typed values: floats general and fixed, hexadecimal, GUIDs,
// colours and date-times.
#include "tlXMLFormat.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tl_codepage.h"

using namespace tl;

namespace {
// Gives UTF-8 so that results compare with plain char literals and a failing case prints as
// readable text.
std::string U8(const std::u16string& s) {
  return win32::Utf16ToUtf8(s);
}
}  // namespace

// Plain notation covers values from 0.00001 up to 15 integer digits, and the exponent takes over
// outside that range: 1e14 is written out, 1e15 becomes "1E15" and 0.000001 becomes "1E-6".
// Rounding to 15 significant digits comes before the choice of form, so 999999999999999.9 ends up
// on the exponent side. Negative zero loses its sign.
TEST(TlXMLFormat, FloatGeneralFormHasFifteenDigitsAndAnExponentOnlyWhereNeeded) {
  struct {
    double v;
    const char* text;
  } cases[] = {
      {0.5, "0.5"},
      {0, "0"},
      {-0.0, "0"},
      {1, "1"},
      {-2.25, "-2.25"},
      {100, "100"},
      {12345.678, "12345.678"},
      {0.1, "0.1"},
      {1.0 / 3, "0.333333333333333"},
      {2.0 / 3, "0.666666666666667"},
      {3.14159265358979, "3.14159265358979"},
      {1e14, "100000000000000"},
      {123456789012345, "123456789012345"},
      {1e15, "1E15"},
      {1234567890123456, "1.23456789012346E15"},
      {999999999999999.9, "1E15"},  // rounds up to 16 integer digits
      {0.00001, "0.00001"},
      {0.000012345, "0.000012345"},
      {0.000001, "1E-6"},
      {-1.5e-7, "-1.5E-7"},
      {1e300, "1E300"},
      {std::numeric_limits<double>::quiet_NaN(), "NAN"},
      {std::numeric_limits<double>::infinity(), "INF"},
      {-std::numeric_limits<double>::infinity(), "-INF"},
  };
  for (auto c : cases) EXPECT_EQ(U8(XMLFloatToStr(c.v)), c.text) << c.text;
}

// The digit count is clamped to 0..18, so 25 gives 18 decimals and -3 turns 1.5 into "2". A
// negative value that rounds to zero drops its minus. The literal 123456789012345678.0 has no
// exact double; the nearest is 123456789012345680, so the expected text shows the stored value.
// With 19 integer digits, 1e18 switches to the exponent form and the digit count no longer
// matters.
TEST(TlXMLFormat, FloatFixedFormHasExactlyTheDigitsAsked) {
  struct {
    double v;
    int digits;
    const char* text;
  } cases[] = {
      {0.5, 2, "0.50"},
      {3.14159, 3, "3.142"},
      {-7.126, 2, "-7.13"},
      {123, 0, "123"},
      {-0.0004, 2, "0.00"},
      {1.5, 25, "1.500000000000000000"},  // at most 18 digits
      {1.5, -3, "2"},                     // no fewer than none
      {123456789012345678.0, 1, "123456789012345680.0"},
      {1e18, 2, "1E18"},  // more than 18 integer digits
  };
  for (auto c : cases) EXPECT_EQ(U8(XMLFloatToStrFixed(c.v, c.digits)), c.text) << c.text;
}

TEST(TlXMLFormat, HexGuidColourBoolAndIntegers) {
  EXPECT_EQ(XMLIntToHex(0), u"0");
  // The second argument is a minimum width: 255 is padded to four digits, while 0xABCDEF below
  // keeps its six digits although two were asked for.
  EXPECT_EQ(XMLIntToHex(255, 4), u"00FF");
  EXPECT_EQ(XMLIntToHex(0xABCDEF, 2), u"ABCDEF");
  EXPECT_EQ(XMLIntToHex(static_cast<uint32_t>(-1)), u"FFFFFFFF");
  EXPECT_EQ(XMLIntToHex(static_cast<uint64_t>(int64_t{-2})), u"FFFFFFFFFFFFFFFE");
  // The lowest byte is written first and the top byte is dropped: 0xFFEFCDAB gives AB, CD, EF.
  EXPECT_EQ(XMLColorToStr(0xFFEFCDAB), u"ABCDEF");
  EXPECT_EQ(XMLColorToStr(0x000A0B0C), u"0C0B0A");
  EXPECT_EQ(XMLBoolToStr(true), u"1");
  EXPECT_EQ(XMLBoolToStr(false), u"0");
  // Written as a subtraction because 9223372036854775808 alone does not fit a signed 64-bit
  // literal.
  EXPECT_EQ(XMLIntToStr(-9223372036854775807 - 1), u"-9223372036854775808");
  EXPECT_EQ(XMLUIntToStr(65535), u"65535");
  TGUID g{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
  EXPECT_EQ(XMLGUIDToStr(g), u"{0123ABCD-4567-89EF-FEDC-BA9876543210}");
  EXPECT_EQ(XMLGUIDToStr(TGUID{}), u"{00000000-0000-0000-0000-000000000000}");
}

TEST(TlXMLFormat, DateTimeAlwaysUsesDashesAndColons) {
  EXPECT_EQ(XMLDateTimeToStr(EncodeDateTime(2021, 2, 1, 12, 0, 0, 0)), u"01-02-2021 12:00:00");
  EXPECT_EQ(XMLDateTimeToStr(EncodeDateTime(1999, 12, 31, 23, 59, 58, 0)), u"31-12-1999 23:59:58");
  // Zero is the origin of the day count, midnight on 30 December 1899.
  EXPECT_EQ(XMLDateTimeToStr(0), u"30-12-1899 00:00:00");
  const TXMLFormatSettings& f = XMLFormatSettings();
  EXPECT_EQ(f.DecimalSeparator, u'.');
  EXPECT_EQ(f.DateSeparator, u'-');
  EXPECT_EQ(f.TimeSeparator, u':');
  EXPECT_EQ(std::u16string(f.ShortDateFormat), u"dd-mm-yyyy");
  EXPECT_EQ(std::u16string(f.ShortTimeFormat), u"hh:nn:ss");
}

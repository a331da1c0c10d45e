// Tick counter wrap, the ANSI code page table and UTF-8 helpers.
#include <gtest/gtest.h>

#include "tl_codepage.h"
#include "tl_tick.h"

using namespace win32;

// The real clock runs on between readings, by a lot on a busy or emulated
// machine: the bounds leave a minute for it.
TEST(Win32Tick, OffsetReachesTheWrapAndDiffSurvivesIt) {
  constexpr uint32_t kSlack = 60000;
  uint32_t base = GetTickCount();
  SetTickCountOffset(0u - base - 2 * kSlack);  // two minutes before the wrap
  uint32_t before = GetTickCount();
  EXPECT_GE(before, 0u - 2 * kSlack);
  EXPECT_LT(before, 0u - kSlack);
  SetTickCountOffset(TickCountOffset() + 3 * kSlack);  // as if three minutes passed
  uint32_t after = GetTickCount();
  EXPECT_LT(after, 2 * kSlack);  // wrapped
  EXPECT_GE(TickDiff(before, after), 3 * kSlack);
  EXPECT_LT(TickDiff(before, after), 4 * kSlack);
  EXPECT_EQ(TickDiff(after, before), TickDiff(before, after));
  EXPECT_EQ(TickDiff(0, 0x80000000u), 0x80000000u);
  SetTickCountOffset(0);
}

TEST(Win32CodePage, Cp1252TableRoundTripsEveryByte) {
  struct {
    unsigned char b;
    char32_t u;
  } cases[] = {{0x41, U'A'},   {0x80, 0x20AC}, {0x81, 0x0081}, {0x8D, 0x008D},
               {0x8F, 0x008F}, {0x90, 0x0090}, {0x9D, 0x009D}, {0x9F, 0x0178},
               {0xA0, 0x00A0}, {0xE9, 0x00E9}, {0xFF, 0x00FF}};
  for (auto c : cases) EXPECT_EQ(AnsiCharToUnicode(c.b), c.u) << int(c.b);
  std::string all;
  for (int i = 1; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(Utf8ToAnsi(AnsiToUtf8(all)), all);
  EXPECT_EQ(AnsiToUtf8("\x80"), "\xE2\x82\xAC");
  EXPECT_EQ(Utf8ToAnsi("caf\xC3\xA9 \xE6\x97\xA5"), "caf\xE9 ?");  // no CJK in the code page
}

TEST(Win32CodePage, Utf8HelpersHandleSurrogatesAndMalformedInput) {
  std::string s = "a\xC3\xA9\xF0\x9F\x98\x80";  // a, e-acute, U+1F600
  std::u16string w = Utf8ToUtf16(s);
  ASSERT_EQ(w.size(), 4u);
  EXPECT_EQ(w[2], 0xD83D);
  EXPECT_EQ(Utf16ToUtf8(w), s);
  EXPECT_EQ(Utf8ToUtf32("\xC3"), U"\xFFFD");
  EXPECT_EQ(Utf8ToUtf32("\xC0\xAF"), U"\xFFFD\xFFFD");  // overlong
  EXPECT_EQ(Utf32ToUtf8(U"\xD800"), "\xEF\xBF\xBD");
}

TEST(Win32CodePage, Utf16AnsiRoundTripAndUnmappable) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  std::u16string w = AnsiToUtf16(all);
  ASSERT_EQ(w.size(), 256u);
  EXPECT_EQ(w[0x80], 0x20AC);
  EXPECT_EQ(Utf16ToAnsi(w), all);
  // A surrogate pair is one character and gives one '?'; a lone surrogate too.
  EXPECT_EQ(Utf16ToAnsi(u"a\xD83D\xDE00"
                        u"b\xDC00\x65E5"),
            "a?b??");
}

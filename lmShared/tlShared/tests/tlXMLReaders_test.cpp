// Typed readers of element texts and attribute values: defaults, trimming
// that is stored back, and where the two kinds differ.
#include "tlXMLReaders.h"

#include <gtest/gtest.h>

#include "tlXMLFormat.h"
#include "tlXMLParse.h"
#include "tl_codepage.h"

using namespace tl;

namespace {
std::string U8(std::u16string_view s) {
  return win32::Utf16ToUtf8(s);
}
}  // namespace

// The string reader treats an all-blank text as missing but returns " a " with its blanks intact.
// The wide reader uses the default for an empty text and keeps blanks as content.
TEST(TlXMLReaders, TextStringReadersAndTheirDefaults) {
  EXPECT_EQ(XMLTextAsString(u"   ", u"def"), u"def");
  EXPECT_EQ(XMLTextAsString(u" a ", u"def"), u" a ");
  EXPECT_EQ(XMLTextAsString(u"", u"def"), u"def");
  EXPECT_EQ(XMLTextAsWideString(u"   ", u"def"), u"   ");
  EXPECT_EQ(XMLTextAsWideString(u"", u"def"), u"def");
  // The result is in the ANSI code page, where the euro sign is the single byte 80. The default is
  // converted in the same way, as the next check shows.
  EXPECT_EQ(XMLTextAsAnsiString(u"caf\u00E9 \u20AC", u""), "caf\xE9 \x80");
  EXPECT_EQ(XMLTextAsAnsiString(u" ", u"d\u00E9f"),
            "d\xE9"
            "f");
  const char16_t* def = u"def";
  // Comparing char16_t pointers compares addresses, so this and the check below require the very
  // pointer of the default or of the text, not a copy. The result is therefore valid just as long
  // as the string it points into.
  EXPECT_EQ(XMLTextAsPChar(u"", def), def);
  std::u16string text = u"x";
  EXPECT_EQ(XMLTextAsPChar(text, def), text.c_str());
}

// The default applies to an empty value alone. Other content is compared with "1" exactly, so
// "true" and " 1" give false even when the default is true.
TEST(TlXMLReaders, BoolIsTrueForOneOnly) {
  struct {
    std::u16string_view text;
    bool def, v;
  } cases[] = {{u"1", false, true}, {u"true", true, false}, {u"0", true, false},
               {u"", true, true},   {u"", false, false},    {u" 1", true, false}};
  for (auto& c : cases) {
    EXPECT_EQ(XMLTextAsBool(std::u16string(c.text), c.def), c.v) << U8(c.text);
    EXPECT_EQ(XMLAttribAsBool(std::u16string(c.text), c.def), c.v) << U8(c.text);
  }
}

// The text is trimmed and stored back first, then tried as a whole number, then as plain
// hexadecimal, and only then replaced by the default. So "1A" gives 26, and "\t-$10\r\n" is
// readable although the parser itself refuses the tab and the line end.
TEST(TlXMLReaders, TextIntegerReadersTrimStoreAndFallBackToHex) {
  struct {
    std::u16string text;
    int32_t v;
    std::u16string stored;
  } cases[] = {{u" 12 ", 12, u"12"},          {u"1A", 26, u"1A"},
               {u"xyz", -5, u"xyz"},          {u"", -5, u""},
               {u"\t-$10\r\n", -16, u"-$10"}, {u"FFFFFFFF", -1, u"FFFFFFFF"}};
  for (auto& c : cases) {
    std::u16string text = c.text;
    EXPECT_EQ(XMLTextAsInteger(text, -5), c.v) << U8(c.text);
    EXPECT_EQ(text, c.stored);
    // Restored because the call above has already trimmed it.
    text = c.text;
    // The one case that depends on the width: FFFFFFFF fills 32 bits and reads as -1, but is
    // 4294967295 in 64.
    EXPECT_EQ(XMLTextAsInt64(text, -5), c.v == -1 ? 0xFFFFFFFFLL : c.v) << U8(c.text);
    EXPECT_EQ(text, c.stored);
  }
  std::u16string big = u" 123456789012 ";
  EXPECT_EQ(XMLTextAsInt64(big, 0), 123456789012LL);
  EXPECT_EQ(big, u"123456789012");
  big = u"123456789012";
  EXPECT_EQ(XMLTextAsInteger(big, 7), 7);  // too wide for 32 bits, not hex either
}

// Only the attribute reader falls back to hexadecimal, so "FF" is 255 there and the default 9 for
// a text. Decimal values outside 32 bits are cut, not refused: 4294967296 gives 0. The hexadecimal
// readers take "255" as 0x255; given ten digits, the text one returns the default while the
// attribute one keeps the low 32 bits, so 4294967295 becomes 0x94967295.
TEST(TlXMLReaders, DwordReadersOfTextAndAttributeDiffer) {
  struct {
    std::u16string text;
    uint32_t text_dword, attrib_dword, text_hex, attrib_hex;
  } cases[] = {
      {u"FF", 9, 255, 255, 255},
      {u" 255 ", 255, 255, 0x255, 0x255},
      {u"4294967295", 0xFFFFFFFF, 0xFFFFFFFF, 9, 0x94967295},  // 10 hex digits: low 32 bits
      {u"4294967296", 0, 0, 9, 0x94967296},                    // cut to the low 32 bits
      {u"-1", 0xFFFFFFFF, 0xFFFFFFFF, 9, 9},
      {u"FFFFFFFFFF", 9, 0xFFFFFFFF, 9, 0xFFFFFFFF},
      {u"xyz", 9, 9, 9, 9},
      {u"", 9, 9, 9, 9}};
  for (auto& c : cases) {
    std::u16string t = c.text;
    EXPECT_EQ(XMLTextAsDWORD(t, 9), c.text_dword) << U8(c.text);
    EXPECT_EQ(t, XMLTrim(c.text));
    t = c.text;
    EXPECT_EQ(XMLAttribAsDWORD(t, 9), c.attrib_dword) << U8(c.text);
    EXPECT_EQ(t, XMLTrim(c.text));
    t = c.text;
    EXPECT_EQ(XMLTextAsDWORDHex(t, 9), c.text_hex) << U8(c.text);
    t = c.text;
    EXPECT_EQ(XMLAttribAsDWORDHex(t, 9), c.attrib_hex) << U8(c.text);
    EXPECT_EQ(t, XMLTrim(c.text));
  }
}

// Leading spaces pass because the number grammar skips them, but nothing removes a trailing one,
// so "12 " yields the default. The fallback to plain hexadecimal still applies, as "1A" shows.
TEST(TlXMLReaders, AttributeIntegerIsNeitherTrimmedNorStored) {
  struct {
    std::u16string_view value;
    int32_t v;
  } cases[] = {{u"12", 12}, {u"  12", 12}, {u"12 ", -1}, {u"1A", 26},
               {u"", -1},   {u"xyz", -1},  {u"-7", -7}};
  for (auto& c : cases)
    EXPECT_EQ(XMLAttribAsInteger(std::u16string(c.value), -1), c.v) << U8(c.value);
  std::u16string v = u" 5 ";
  EXPECT_EQ(XMLAttribAsInt64(v, 0), 5);  // the 64-bit reader stores, as the text reader does
  EXPECT_EQ(v, u"5");
}

TEST(TlXMLReaders, FloatsDateTimesAndBase64) {
  // Values such as 0.5 and 0.25 are exact in binary, so plain equality is enough here.
  EXPECT_EQ(XMLTextAsFloat(u"0.5", 1), 0.5);
  EXPECT_EQ(XMLTextAsFloat(u"0,5", 1), 1);
  EXPECT_EQ(XMLAttribAsFloat(u"-2.5E1", 1), -25);
  EXPECT_EQ(XMLAttribAsSingle(u"0.25", 1), 0.25f);
  EXPECT_EQ(XMLAttribAsSingle(u"", 1), 1);
  // This parses as a double, but a 32-bit float ends near 3.4e38, so the default is returned
  // instead of infinity.
  EXPECT_EQ(XMLAttribAsSingle(u"1e39", 1), 1);  // beyond a 32-bit float
  EXPECT_EQ(XMLAttribAsSingle(u"x", 1), 1);
  EXPECT_NEAR(XMLTextAsDateTime(u"01-02-2021 12:00:00", 0), EncodeDateTime(2021, 2, 1, 12, 0, 0, 0),
              1e-9);
  // A year-first date does not match the day-month-year order and gives the default.
  EXPECT_EQ(XMLTextAsDateTime(u"2021-02-01", 3.5), 3.5);
  EXPECT_EQ(XMLTextAsBase64String(u"aGVsbG8=", u"def"), u"hello");
  EXPECT_EQ(XMLTextAsBase64String(u"", u"def"), u"def");
  EXPECT_EQ(XMLTextAsBase64String(u"gOk=", u""),
            u"\u20AC\u00E9");  // bytes 80 E9 in the ANSI code page
}

// One form reports success and fills an out parameter; the other returns the GUID and takes a
// pointer to the default, where nullptr stands for the null GUID.
TEST(TlXMLReaders, GuidReadersFallBackToTheirDefault) {
  TGUID g{0xDEADBEEF, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  const std::u16string text = XMLGUIDToStr(g);
  TGUID out;
  EXPECT_TRUE(XMLTextAsGUID(text, out));
  EXPECT_EQ(XMLGUIDToStr(out), text);
  EXPECT_FALSE(XMLTextAsGUID(u"nope", out));
  EXPECT_EQ(XMLGUIDToStr(XMLTextAsGUID(text, nullptr)), text);
  EXPECT_EQ(XMLGUIDToStr(XMLTextAsGUID(u"nope", &g)), text);
  EXPECT_TRUE(IsNullGUID(XMLTextAsGUID(u"nope", nullptr)));
  EXPECT_EQ(XMLGUIDToStr(XMLAttribAsGUID(text, nullptr)), text);
  EXPECT_TRUE(IsNullGUID(XMLAttribAsGUID(u"", nullptr)));
}

TEST(TlXMLReaders, AnEmptyValueGivesEveryDefault) {
  // What a placeholder text or attribute that nobody wrote to holds.
  std::u16string e;
  TGUID g{1, 2, 3, {4}};
  // Defaults such as 3 and 2.5 differ from zero, so a reader that took empty text for 0 would
  // fail.
  EXPECT_EQ(XMLTextAsString(e, u"d"), u"d");
  EXPECT_EQ(XMLTextAsWideString(e, u"d"), u"d");
  EXPECT_EQ(XMLTextAsInteger(e, 3), 3);
  EXPECT_EQ(XMLTextAsDWORD(e, 3), 3u);
  EXPECT_EQ(XMLTextAsDWORDHex(e, 3), 3u);
  EXPECT_EQ(XMLTextAsInt64(e, 3), 3);
  EXPECT_TRUE(XMLTextAsBool(e, true));
  EXPECT_EQ(XMLTextAsFloat(e, 2.5), 2.5);
  EXPECT_EQ(XMLTextAsDateTime(e, 2.5), 2.5);
  EXPECT_EQ(XMLTextAsBase64String(e, u"d"), u"d");
  EXPECT_EQ(XMLTextAsGUID(e, &g).D1, 1u);
  EXPECT_EQ(XMLAttribAsString(e, u"d"), u"d");
  EXPECT_EQ(XMLAttribAsInteger(e, 3), 3);
  EXPECT_EQ(XMLAttribAsInt64(e, 3), 3);
  EXPECT_EQ(XMLAttribAsDWORD(e, 3), 3u);
  EXPECT_EQ(XMLAttribAsDWORDHex(e, 3), 3u);
  EXPECT_FALSE(XMLAttribAsBool(e, false));
  EXPECT_EQ(XMLAttribAsSingle(e, 2.5f), 2.5f);
  EXPECT_EQ(XMLAttribAsFloat(e, 2.5), 2.5);
  // The same string went through all the calls above, some of which store trimmed text back, so
  // none may have written its default into it.
  EXPECT_TRUE(e.empty());
}

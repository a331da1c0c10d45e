// Typed values through a whole document: what the builder writes, saved as
// text and loaded again, reads back as the value it was written from.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>

#include "tlXMLUnicode.h"
#include "tl_codepage.h"

using namespace tl;

namespace {

const TGUID kGuid{0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};
// Combines bytes above 0x7F, which depend on the ANSI code page, with characters that markup must
// escape.
const std::string kAnsi = "caf\xE9 \x80 & <x>";
// The explicit length of 9 is needed because the first byte is zero and would otherwise end the
// literal at once.
const std::string kBytes = std::string("\x00\x01\xFF bytes", 9);

void BuildValues(TXMLBase& w) {
  w.CreateElement(u"values", u"");
  w.AddAttrib(u"id", kGuid);
  w.AddAttrib(u"ratio", 0.1);
  w.AddAttrib(u"fixed", 2.0 / 3, 4);
  // This is -(2^53 + 1), which a double can't hold, so a detour through floating point would
  // change the last digit.
  w.AddAttrib(u"big", int64_t{-9007199254740993});
  w.AddAttrib(u"count", int32_t{-42});
  w.AddAttrib(u"flag", true);
  w.AddAttribHex(u"mask", -2);
  // The low byte comes first in the text: 0x00EFCDAB is written as ABCDEF.
  w.AddAttribColor(u"colour", 0x00EFCDAB);
  w.WriteElement(u"third", 1.0 / 3);
  w.WriteElement(u"tiny", -1.5e-7);
  // The lowest value has no positive counterpart in 64 bits, so code that negates before
  // formatting or parsing would fail here.
  w.WriteElement(u"min64", INT64_MIN);
  w.WriteElement(u"u32", 0xFFFFFFFFu);
  w.WriteElement(u"u16", uint16_t{65535});
  w.WriteElement(u"guid", kGuid);
  w.WriteElement(u"ansi", kAnsi);
  w.WriteElement(u"off", false);
  w.WriteHex(u"hex64", int64_t{-1});
  w.WriteHex(u"hex32", 0xBEEFu);
  w.WriteDateTime(u"when", EncodeDateTime(2021, 2, 1, 12, 0, 0, 0));
  w.CloseElement();
}

}  // namespace

TEST(XMLValues, BuilderValuesSurviveSaveAndLoad) {
  TXMLUnicode doc;
  BuildValues(doc);
  // Puts the cursor back on the root, so that blob becomes a child of values, where the lookup
  // after loading expects it.
  doc.SetRoot();
  doc.WriteElementBase64("blob", kBytes);
  std::ostringstream saved;
  ASSERT_TRUE(doc.SaveToStream(saved));
  // The date-time keeps its colons and the floats their points.
  EXPECT_NE(saved.str().find("01-02-2021 12:00:00"), std::string::npos);
  EXPECT_NE(saved.str().find("0.333333333333333"), std::string::npos);

  TXMLUnicode back;
  std::istringstream in(saved.str());
  ASSERT_TRUE(back.LoadFromStream(in));
  ASSERT_TRUE(back.SetRoot());
  // The identifiers are compared in their text form, which covers all their fields at once.
  EXPECT_EQ(XMLGUIDToStr(back.GetAttrib(u"id").AsGUID()), XMLGUIDToStr(kGuid));
  EXPECT_EQ(back.GetAttrib(u"ratio").AsFloat(0), 0.1);
  EXPECT_EQ(back.GetAttrib(u"fixed").AsString(u""), u"0.6667");
  EXPECT_EQ(back.GetAttrib(u"big").AsInt64(0), -9007199254740993);
  EXPECT_EQ(back.GetAttrib(u"count").AsInteger(0), -42);
  EXPECT_TRUE(back.GetAttrib(u"flag").AsBool(false));
  EXPECT_EQ(back.GetAttrib(u"mask").AsInteger(0), -2);  // FFFFFFFE through the hexadecimal fallback
  EXPECT_EQ(back.GetAttrib(u"mask").AsDWORDHex(0), 0xFFFFFFFEu);
  EXPECT_EQ(back.GetAttrib(u"colour").AsString(u""), u"ABCDEF");
  // A third cut after fifteen decimals is off by about 3.3e-16, hence a tolerance here and exact
  // comparison for 0.1.
  EXPECT_NEAR(back.TextByName(u"third").AsFloat(0), 1.0 / 3, 1e-15);
  EXPECT_EQ(back.TextByName(u"tiny").AsFloat(0), -1.5e-7);
  EXPECT_EQ(back.TextByName(u"min64").AsInt64(0), INT64_MIN);
  EXPECT_EQ(back.TextByName(u"u32").AsDWORD(0), 0xFFFFFFFFu);
  EXPECT_EQ(back.TextByName(u"u16").AsInteger(0), 65535);
  EXPECT_EQ(XMLGUIDToStr(back.TextByName(u"guid").AsGUID()), XMLGUIDToStr(kGuid));
  EXPECT_EQ(back.TextByName(u"ansi").AsAnsiString(u""), kAnsi);
  // The default is the opposite of the stored value, here and for flag, so a failed conversion
  // can't pass as a success.
  EXPECT_FALSE(back.TextByName(u"off").AsBool(true));
  EXPECT_EQ(back.TextByName(u"hex64").AsInt64(0), -1);
  EXPECT_EQ(back.TextByName(u"hex32").AsDWORDHex(0), 0xBEEFu);
  EXPECT_NEAR(back.TextByName(u"when").AsDateTime(0), EncodeDateTime(2021, 2, 1, 12, 0, 0, 0),
              1e-9);
  // The decoded bytes come back as UTF-16, so the expected bytes go through the same ANSI
  // conversion; the leading zero must survive too.
  EXPECT_EQ(back.TextByName(u"blob").AsBase64String(u""), win32::AnsiToUtf16(kBytes));
}

TEST(XMLValues, UpdateWritesTheFixedForms) {
  TXMLUnicode doc;
  doc.CreateElement(u"r", u"");
  doc.WriteElement(u"t", u"");
  doc.SetRoot();
  // The reference stays bound to the element's text, so each update below replaces what the
  // previous one left.
  TXMLText& t = doc.TextByName(u"t");
  t.Update(0.5);
  EXPECT_EQ(t.Value(), u"0.5");
  t.Update(1e20);
  // Large values take an exponent without a plus sign or padding zeros.
  EXPECT_EQ(t.Value(), u"1E20");
  t.Update(int32_t{-7});
  EXPECT_EQ(t.Value(), u"-7");
  t.Update(true);
  EXPECT_EQ(t.Value(), u"1");
  // Add appends where Update replaces: "1" followed by "0" reads as 10.
  t.Add(u"0");
  EXPECT_EQ(t.AsInteger(0), 10);
  // The root has no such attribute yet, so this call creates it; the later lookups by name see the
  // update made through the reference.
  TXMLAttribute& a = *doc.Root()->AddOrUpdateAttribute(u"a", u"");
  a.Update(2.25);
  EXPECT_EQ(doc.GetAttrib(u"a").AsFloat(0), 2.25);
  EXPECT_EQ(doc.GetAttrib(u"a").Value(), u"2.25");
}

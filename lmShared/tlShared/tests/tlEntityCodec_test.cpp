// Character references: named, decimal and hexadecimal, and everything that
// must pass through unchanged.
#include "tlEntityCodec.h"

#include <gtest/gtest.h>

using namespace tl;

// Names are case sensitive because pairs such as yuml (255) and Yuml (376) differ only in case; a
// folding table would take them for duplicates. 253 names in 4797 slots with no collision means
// that a lookup compares with one candidate at most.
TEST(TlEntityCodec, TableHoldsEveryNameInASlotOfItsOwn) {
  const THashTable& t = EntityTable();
  EXPECT_EQ(t.BucketCount(), 253);
  EXPECT_EQ(t.Collisions(), 0);
  EXPECT_EQ(t.Size(), 4797u);
  EXPECT_TRUE(t.CaseSensitive());
  struct {
    std::u16string_view name;
    char16_t code;
  } cases[] = {{u"apos", 39},      {u"nbsp", 160},   {u"yuml", 255},     {u"Yuml", 376},
               {u"fnof", 402},     {u"Omega", 937},  {u"sigmaf", 962},   {u"sigma", 963},
               {u"thetasym", 977}, {u"image", 8465}, {u"alefsym", 8501}, {u"hArr", 8660},
               {u"forall", 8704},  {u"sdot", 8901},  {u"lang", 9001},    {u"diams", 9830},
               {u"quot", 34},      {u"euro", 8364},  {u"Dagger", 8225},  {u"rsaquo", 8250}};
  for (auto c : cases) {
    THashBucket* b = t.Lookup(c.name);
    // A miss gives the default bucket, not null, so that is what a found name is checked against.
    ASSERT_NE(b, t.DefaultBucket()) << std::string(c.name.begin(), c.name.end());
    // The character code is held in the Data pointer itself; it is a number to cast back, not an
    // address to follow.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b->Data()), c.code);
  }
}

TEST(TlEntityCodec, DecodesReferencesAndKeepsTheRest) {
  struct {
    std::u16string_view in, out;
  } cases[] = {
      {u"", u""},
      {u"plain text", u"plain text"},
      {u"a &lt; b &amp;&amp; c", u"a < b && c"},
      {u"&Amp;", u"&Amp;"},  // names are case sensitive
      {u"it&apos;s", u"it's"},
      {u"&eacute;t&eacute;", u"\u00E9t\u00E9"},
      {u"&euro;&hearts;", u"\u20AC\u2665"},
      {u"&#65;&#x41;", u"AA"},
      {u"&#X41;", u"&#X41;"},  // only a small x marks hexadecimal
      {u"&#x4a;&#x4A;", u"JJ"},
      {u"&#;", u"&#;"},
      {u"&#x;", u"&#x;"},
      {u"&#-65;&#+65;&#6 5;&#$41;", u"&#-65;&#+65;&#6 5;&#$41;"},
      {u"&;", u"&;"},
      {u"&nosuch;", u"&nosuch;"},
      {u"AT&T rocks", u"AT&T rocks"},    // no ';' after the '&'
      {u"AT&T &amp; co", u"AT&T & co"},  // a second '&' restarts the reference
      {u"AT&T &&amp;", u"AT&T &&"},
      {u"ends with &", u"ends with &"},
      {u"&", u"&"},
      {u"&&", u"&&"},
      {u"&amp", u"&amp"},
      {u"&amp;amp;", u"&amp;"},  // decoded once only
      {u"x;&gt;;y", u"x;>;y"},
  };
  // The inputs are plain ASCII, so narrowing them for the failure message loses nothing.
  for (auto c : cases)
    EXPECT_EQ(DecodeEntities(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

// Worked pair: 128512 is 0x1F600; less 0x10000 that is 0xF600, whose upper ten bits 0x3D give
// 0xD83D and lower ten 0x200 give 0xDE00. 0x10FFFF is the last value accepted. 57343 is 0xDFFF,
// the last surrogate, and the twenty-digit number exceeds 64 bits, so it must not wrap round into
// a valid code.
TEST(TlEntityCodec, NumericReferencesBeyondTheBmpBecomeSurrogatePairs) {
  struct {
    std::u16string_view in, out;
  } cases[] = {
      {u"&#128512;", u"\xD83D\xDE00"},
      {u"&#x1F600;", u"\xD83D\xDE00"},
      {u"&#x10000;", u"\xD800\xDC00"},
      {u"&#x10FFFF;", u"\xDBFF\xDFFF"},
      {u"&#xFFFF;", u"\xFFFF"},
      // Not characters: kept as written.
      {u"&#0;", u"&#0;"},
      {u"&#x0;", u"&#x0;"},
      {u"&#xD800;", u"&#xD800;"},
      {u"&#57343;", u"&#57343;"},
      {u"&#x110000;", u"&#x110000;"},
      {u"&#99999999999999999999;", u"&#99999999999999999999;"},
  };
  for (auto c : cases)
    EXPECT_EQ(DecodeEntities(c.in), c.out) << std::string(c.in.begin(), c.in.end());
}

// Path notation: plain segments, indexes, search conditions, counts.
#include <gtest/gtest.h>

#include "tlXMLPathTokens.h"
#include "tlXMLUnicode.h"

using tl::TXMLUnicode;

namespace {

// Seven item elements differ in where type, id and mode sit, as attribute or as child, so each
// search case below can tell them apart by text. The three items under list belong to a deeper
// level.
const char16_t kDoc[] =
    u"<r><a><b>first</b><b>second</b></a>"
    u"<item type=\"a\" id=\"1\">i1</item>"
    u"<item type=\"a\"><id>3</id>i2</item>"
    u"<item type=\"b\" id=\"3\">i3</item>"
    u"<item type=\"a\" id=\"3\">i4</item>"
    u"<item id=\"9\"><id>3</id>i5</item>"
    u"<item><setup mode=\"fast\"/>i6</item>"
    u"<item><setup><mode>slow</mode></setup>i7</item>"
    u"<list><item/><item/><item/></list></r>";

// A missing element yields "-", which no text in kDoc equals, so the tables can state "nothing
// found" as an ordinary expected value.
std::u16string TextAt(const tl::TXMLElement* e) {
  if (!e) return u"-";
  std::u16string t = e->Text().Value();
  return t;
}

}  // namespace

TEST(XMLPath, ByPathFollowsFirstChildren) {
  TXMLUnicode doc;
  doc.LoadFromString(kDoc);
  // Leading and trailing separators and spaces before a segment don't change the result.
  for (const char16_t* p : {u"a\\b", u"\\a\\b\\", u"\\\\a\\b", u"  a\\ b"})
    EXPECT_EQ(TextAt(doc.ByPath(p)), u"first") << std::u16string(p).size();
  // Paths start at the root's children, so naming the root itself finds nothing.
  EXPECT_EQ(doc.ByPath(u"r\\a\\b"), nullptr);
  // Unlike leading separators, an empty segment in the middle ends the lookup without a result.
  EXPECT_EQ(doc.ByPath(u"a\\\\b"), nullptr);
  EXPECT_EQ(doc.ByPath(u""), nullptr);
  EXPECT_EQ(TextAt(doc.ByPath(u"b", doc.ByPath(u"a"))), u"first");
}

TEST(XMLPath, SetPathMovesTheCursorAlsoToNone) {
  TXMLUnicode doc;
  doc.LoadFromString(kDoc);
  EXPECT_NE(doc.SetPath(u"a"), nullptr);
  EXPECT_EQ(doc.Current()->Name(), u"a");
  // A failed move doesn't keep the old position: the cursor becomes null.
  EXPECT_EQ(doc.SetPath(u"zz"), nullptr);
  EXPECT_EQ(doc.Current(), nullptr);
}

TEST(XMLPath, IndexedSegments) {
  TXMLUnicode doc;
  doc.LoadFromString(kDoc);
  struct Case {
    const char16_t* path;
    bool wrap;
    const char16_t* text;
  };
  // Indexes count from 1, and a holds two b elements. With wrapping, 5 gives (5 - 1) % 2 = 0, the
  // first, and 4 gives 3 % 2 = 1, the second. Zero or a non-number finds nothing even then.
  const Case cases[] = {
      {u"a\\b<2>", false, u"second"}, {u"a\\b<5>", true, u"first"}, {u"a\\b<4>", true, u"second"},
      {u"a\\b<5>", false, u"-"},      {u"a\\b<0>", true, u"-"},     {u"a\\b<x>", true, u"-"},
      {u"a<1>\\b", false, u"first"},  {u"item<3>", false, u"i3"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(TextAt(doc.ByPathIndexed(c.path, c.wrap)), c.text) << c.wrap;
}

TEST(XMLPath, SearchSegments) {
  TXMLUnicode doc;
  doc.LoadFromString(kDoc);
  struct Case {
    const char16_t* path;
    const char16_t* text;
  };
  // The index counts only elements that meet the conditions: type=a with id=3 fits i2 and i4, so
  // <2> gives i4 and <3> nothing.
  const Case cases[] = {
      {u"item<type=a;id=3>", u"i2"},      // child id decides where there is no attribute
      {u"item<type=a;id=3;<2>>", u"i4"},  // index group inside the conditions
      {u"item<<2>type=a;id=3>", u"i4"},   // wherever it stands
      {u"item<type=a;id=3;<3>>", u"-"},
      {u"item<id=3>", u"i2"},
      {u"item<id=3;<3>>", u"i4"},  // i5's attribute id=9 decides over its child
      {u"item<setup.mode=fast>", u"i6"},
      {u"item<setup.mode=slow>", u"i7"},
      {u"item<type=c>", u"-"},
      {u"item<type=b;;id=1>", u"i3"},  // the list ends at the first empty pair
      {u"list\\item<x=>", u"-"},
  };
  for (const auto& c : cases) EXPECT_EQ(TextAt(doc.ByPathIndexed(c.path, false)), c.text);
}

TEST(XMLPath, CountByPath) {
  TXMLUnicode doc;
  doc.LoadFromString(kDoc);
  EXPECT_EQ(doc.GetElementCountByPath(u"list\\item"), 3);
  // The index on the last segment doesn't narrow the count.
  EXPECT_EQ(doc.GetElementCountByPath(u"list\\item<2>"), 3);
  // Only the root's own children count, not the three items under list.
  EXPECT_EQ(doc.GetElementCountByPath(u"item"), 7);
  EXPECT_EQ(doc.GetElementCountByPath(u"list\\nothing"), 0);
  TXMLUnicode empty;
  EXPECT_EQ(empty.GetElementCountByPath(u"a"), 0);
}

TEST(XMLPath, SplittingRoutines) {
  std::u16string s = u"  ab\\cd";
  EXPECT_EQ(tl::ExtractTokenTrimmed(s, u'\\'), u"ab");
  EXPECT_EQ(s, u"cd");
  std::u16string seg = u"item<12>";
  EXPECT_EQ(tl::ExtractIndex(seg), 12);
  EXPECT_EQ(seg, u"item");
  // With no name before the bracket the index is still returned, but the text stays whole.
  std::u16string shortSeg = u"<1>";
  EXPECT_EQ(tl::ExtractIndex(shortSeg), 1);
  EXPECT_EQ(shortSeg, u"<1>");
  // The group runs to the bracket that balances the first one, and what surrounds it is joined.
  std::u16string g = u"n<a<b>c>d";
  EXPECT_EQ(tl::ExtractGroup(g), u"a<b>c");
  EXPECT_EQ(g, u"nd");
  std::u16string open = u"n<abc";
  EXPECT_EQ(tl::ExtractGroup(open), u"");
  EXPECT_EQ(open, u"n<abc");
}

TEST(XMLPath, ByNameIndexedAndSearchDirectly) {
  TXMLUnicode doc;
  doc.LoadFromString(kDoc);
  EXPECT_EQ(doc.Root()->ByNameSearch(u"item", {}, {}, -1), nullptr);
  // Items i1, i2 and i4 have type=a, so the second match is i2.
  EXPECT_EQ(TextAt(doc.Root()->ByNameSearch(u"item", {u"type"}, {u"a"}, 2)), u"i2");
  // Wrapping 9 over seven items gives (9 - 1) % 7 = 1, the second item.
  EXPECT_EQ(TextAt(doc.Root()->ByNameIndexed(u"item", 9, true)), u"i2");
}

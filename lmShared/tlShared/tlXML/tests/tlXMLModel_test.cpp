// The document model: ownership, cursor, bookmarks, merge and placeholders.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>

#include "tlXMLUnicode.h"

using tl::TXMLElement;
using tl::TXMLUnicode;

namespace {

// r(a(x,y), b, a)
void Build(TXMLUnicode& doc) {
  // CreateElement leaves the new element open and WriteElement does not, so x and y land in the
  // first a. The first CloseElement ends that a and the last one ends r. Six elements are
  // registered in all, a number the tests below count from.
  doc.CreateElement(u"r", u"");
  doc.CreateElement(u"a", u"");
  doc.WriteElement(u"x", u"1");
  doc.WriteElement(u"y", u"2");
  doc.CloseElement();
  doc.WriteElement(u"b", u"");
  doc.WriteElement(u"a", u"second");
  doc.CloseElement();
}

}  // namespace

// The builder's open elements and the cursor are separate: creating and closing elements leaves
// Current() null until something such as SetRoot places it.
TEST(XMLModel, BuilderLeavesNoCursorAndNothingOpen) {
  TXMLUnicode doc;
  doc.CreateElement(u"r", u"");
  doc.AddAttrib(u"k", int32_t{5});
  doc.WriteElement(u"c", u"v");
  doc.CloseElement();
  EXPECT_EQ(doc.Current(), nullptr);
  EXPECT_EQ(doc.ElementsOpen(), 0);
  ASSERT_NE(doc.Root(), nullptr);
  EXPECT_EQ(doc.Root()->AttributeCount(), 1);
  EXPECT_EQ(doc.Root()->Count(), 1);
  doc.CloseElement();  // nothing open: no change
  EXPECT_EQ(doc.ElementsOpen(), 0);
  EXPECT_TRUE(doc.SetRoot());
  EXPECT_EQ(doc.Current(), doc.Root());
}

// The C++ type of the argument chooses both the text and the recorded element type: true becomes
// "1" as etBoolean, a uint16_t its decimal digits as etNumber.
TEST(XMLModel, TypedBuilderTextsAndElementTypes) {
  TXMLUnicode doc;
  doc.CreateElement(u"r", u"");
  doc.WriteElement(u"b", true);
  doc.WriteElement(u"w", uint16_t{65535});
  doc.WriteHex(u"h", uint32_t{0});
  // The last argument is the least number of digits, so 255 is padded to "00FF", while WriteHex
  // above writes zero as a single "0".
  doc.WriteElementHex(u"x", 255, 4);
  // The top byte is dropped and the other three are written lowest first: from 0xFFEFCDAB come AB,
  // CD and EF, giving "ABCDEF".
  doc.AddAttribColor(u"c", 0xFFEFCDAB);
  // A negative number is written as its 32-bit two's complement pattern, so -1 becomes eight F
  // digits rather than a sign and a 1.
  doc.AddAttribHex(u"n", -1);
  // r has not been closed, yet the tree can already be read through Root().
  TXMLElement* r = doc.Root();
  EXPECT_EQ(r->GetElement(0)->Text().Value(), u"1");
  EXPECT_EQ(r->GetElement(0)->ElementType(), tl::TElementType::etBoolean);
  EXPECT_EQ(r->GetElement(1)->Text().Value(), u"65535");
  EXPECT_EQ(r->GetElement(1)->ElementType(), tl::TElementType::etNumber);
  EXPECT_EQ(r->GetElement(2)->Text().Value(), u"0");
  EXPECT_EQ(r->GetElement(3)->Text().Value(), u"00FF");
  EXPECT_EQ(r->Attrib(u"c").Value(), u"ABCDEF");
  EXPECT_EQ(r->Attrib(u"n").Value(), u"FFFFFFFF");
}

TEST(XMLModel, CloseArrayAssertsOnAnOrdinaryElement) {
  TXMLUnicode doc;
  doc.CreateArray(u"list", u"");
  EXPECT_NO_THROW(doc.CloseArray());
  doc.CreateElement(u"plain", u"");
  // CloseArray accepts the list made by CreateArray, but throws when the open element came from
  // CreateElement, so the two kinds of closing call cannot be mixed up unnoticed.
  EXPECT_THROW(doc.CloseArray(), std::logic_error);
}

TEST(XMLModel, UpAndNext) {
  TXMLUnicode doc;
  Build(doc);
  doc.SetCurrentElement(doc.Root()->GetElement(0)->GetElement(1));  // r/a/y
  // Only two steps are possible from y, to a and then to r. Asking for five stops at the root and
  // still counts as success, because the cursor moved.
  EXPECT_TRUE(doc.Up(5));
  EXPECT_EQ(doc.Current(), doc.Root());
  // At the root no step is left, so the result is false and the cursor stays there for the Next
  // calls below.
  EXPECT_FALSE(doc.Up());
  EXPECT_TRUE(doc.Next(u"a"));  // parent: first child a
  EXPECT_EQ(doc.Current(), doc.Root()->GetElement(0));
  EXPECT_TRUE(doc.Next(u"a"));  // then from sibling to sibling
  EXPECT_EQ(doc.Current()->Text().Value(), u"second");
  // There is no third a. A failed Next leaves the cursor on the element it had reached instead of
  // clearing it.
  EXPECT_FALSE(doc.Next(u"a"));
  EXPECT_EQ(doc.Current()->Text().Value(), u"second");
}

TEST(XMLModel, FindRecursiveIsDepthFirst) {
  TXMLUnicode doc;
  doc.LoadFromString(u"<r><p><q><t>deep</t></q></p><t>shallow</t></r>");
  // The recursive search goes down through p and q before it looks at p's sibling, so it meets
  // "deep" first. Without recursion only r's own children are compared, which leaves "shallow".
  EXPECT_EQ(doc.Root()->Find(u"t", true)->Text().Value(), u"deep");
  EXPECT_EQ(doc.Root()->Find(u"t", false)->Text().Value(), u"shallow");
  EXPECT_EQ(doc.Root()->Find(u"none", true), nullptr);
}

TEST(XMLModel, DeleteElementRemovesSubtreeFromTreeAndRegister) {
  TXMLUnicode doc;
  Build(doc);
  EXPECT_EQ(doc.RegisteredCount(), 6u);
  // Null and the root are both ignored by DeleteElement, as the unchanged count of six shows; the
  // root goes only with Clear.
  doc.DeleteElement(nullptr);
  doc.DeleteElement(doc.Root());
  EXPECT_EQ(doc.RegisteredCount(), 6u);
  TXMLElement* a = doc.Root()->GetElement(0);
  // The cursor is put on x, inside the subtree about to be freed, so the deletion has to cope with
  // a cursor below the element it is given.
  doc.SetCurrentElement(a->GetElement(0));
  doc.DeleteElement(a);
  // a, x and y are gone, which leaves r, b and the second a. The later siblings are renumbered, so
  // that second a moves from index 2 to 1.
  EXPECT_EQ(doc.RegisteredCount(), 3u);
  EXPECT_EQ(doc.Root()->Count(), 2);
  EXPECT_EQ(doc.Root()->GetElement(0)->Name(), u"b");
  EXPECT_EQ(doc.Root()->GetElement(1)->Index(), 1);
}

TEST(XMLModel, DeletedCursorMovesToParent) {
  TXMLUnicode doc;
  Build(doc);
  TXMLElement* b = doc.Root()->GetElement(1);
  doc.SetCurrentElement(b);
  // b is the cursor itself. Moving to its parent keeps the cursor on a live element.
  doc.DeleteElement(b);
  EXPECT_EQ(doc.Current(), doc.Root());
}

TEST(XMLModel, BookmarkToDeletedElementIsNotFollowed) {
  TXMLUnicode doc;
  Build(doc);
  TXMLElement* b = doc.Root()->GetElement(1);
  doc.SetCurrentElement(b);
  doc.PushBookMark();
  // The cursor leaves b first, so that from here on only the bookmark still refers to it.
  doc.SetRoot();
  doc.DeleteElement(b);
  doc.WriteElement(u"new", u"");  // may reuse the freed slot
  // If a bookmark were recognised by the element's address alone, it could lead to "new" in b's
  // old place. It is refused instead, and the cursor stays where it was.
  EXPECT_FALSE(doc.PopBookMark());
  EXPECT_EQ(doc.Current(), doc.Root());
  // The counterpart: a bookmark whose element still exists is followed back from the root.
  doc.SetCurrentElement(doc.Root()->GetElement(0));
  doc.PushBookMark();
  doc.SetRoot();
  EXPECT_TRUE(doc.PopBookMark());
  EXPECT_EQ(doc.Current(), doc.Root()->GetElement(0));
}

TEST(XMLModel, ClearKeepsBookmarksButTheyAreNotFollowed) {
  TXMLUnicode doc;
  Build(doc);
  doc.SetRoot();
  doc.PushBookMark();
  doc.Clear();
  // Clear empties the tree but not the bookmark stack. The entry can still be popped, but it does
  // not match the root of the second Build, although that tree has the same shape.
  EXPECT_EQ(doc.BookMarkCount(), 1u);
  Build(doc);
  EXPECT_FALSE(doc.PopBookMark());
}

TEST(XMLModel, ClearBeforeDestroyFreesChildrenOnce) {
  TXMLUnicode doc;
  Build(doc);
  TXMLElement* a = doc.Root()->GetElement(0);
  // Only what lies below a is freed: x and y leave the register, six less two, while a itself
  // stays in the tree.
  a->ClearBeforeDestroy();
  EXPECT_EQ(a->Count(), 0);
  EXPECT_EQ(doc.RegisteredCount(), 4u);
  doc.Clear();  // frees each remaining element once (ASan checks)
  EXPECT_EQ(doc.RegisteredCount(), 0u);
}

TEST(XMLModel, MergeCopiesChildrenAndOptionallyAttributes) {
  TXMLUnicode src;
  src.LoadFromString(u"<s k=\"1\"><c m=\"2\">t<d/></c></s>");
  TXMLUnicode dst;
  dst.CreateElement(u"x", u"");
  // With false, attributes are left out at each level, so c arrives without m as well as x without
  // k. Names, texts and nested children are copied in either case.
  dst.Root()->Merge(src.Root(), false);
  ASSERT_EQ(dst.Root()->Count(), 1);
  TXMLElement* c = dst.Root()->GetElement(0);
  EXPECT_EQ(c->Name(), u"c");
  EXPECT_EQ(c->Text().Value(), u"t");
  EXPECT_EQ(c->AttributeCount(), 0);
  EXPECT_EQ(c->GetElement(0)->Name(), u"d");
  EXPECT_EQ(dst.Root()->AttributeCount(), 0);
  // A second merge does not look for a c that is already there but appends another at index 1. The
  // count is then x plus two copies of c and d, five in all.
  dst.Root()->Merge(src.Root(), true);
  EXPECT_EQ(dst.Root()->Attrib(u"k").Value(), u"1");
  EXPECT_EQ(dst.Root()->GetElement(1)->Attrib(u"m").Value(), u"2");
  EXPECT_EQ(dst.RegisteredCount(), 5u);
}

TEST(XMLModel, MergeIntoItselfOrADescendantEnds) {
  TXMLUnicode doc;
  doc.LoadFromString(u"<r><a><b/></a></r>");
  TXMLElement* r = doc.Root();
  // Source and target share one child list here. The copy must cover only the children present at
  // the start, or each appended copy would itself be copied without end.
  r->Merge(r, false);
  EXPECT_EQ(r->Count(), 2);  // a copy of a beside a
  TXMLElement* b = r->GetElement(0)->GetElement(0);
  // The target lies inside the source. r holds a, b, a and b below it at this moment, so four
  // copies join the five registered elements and make nine.
  b->Merge(r, true);
  EXPECT_EQ(b->Count(), 2);
  EXPECT_EQ(doc.RegisteredCount(), 9u);
}

TEST(XMLModel, MergeTurnsCDataIntoOrdinaryElement) {
  TXMLUnicode src;
  src.LoadFromString(u"<s><![CDATA[x]]></s>");
  TXMLUnicode dst;
  dst.CreateElement(u"d", u"");
  dst.Root()->Merge(src.Root(), false);
  TXMLElement* c = dst.Root()->GetElement(0);
  // The copy keeps the name and loses the CDATA mark, so it counts as an ordinary element from
  // then on.
  EXPECT_FALSE(c->IsCData());
  EXPECT_EQ(c->Name(), u"#CDATA");
}

TEST(XMLModel, PlaceholdersAreResetBeforeTheyAreHandedOut) {
  TXMLUnicode doc;
  Build(doc);
  doc.SetRoot();
  // A missing attribute yields a reference to a placeholder, not an error. Its readers return the
  // default they are given, and AttribExists is the way to tell it from a real one.
  tl::TXMLAttribute& missing = doc.GetAttrib(u"nope");
  EXPECT_FALSE(doc.AttribExists(u"nope"));
  EXPECT_EQ(missing.AsInteger(7), 7);
  // The placeholder can be written to, so it is emptied before the next miss returns it; otherwise
  // "leak" would show up under an unrelated name.
  missing.SetValue(u"leak");
  EXPECT_EQ(doc.GetAttrib(u"other").AsString(u"def"), u"def");
  tl::TXMLText& text = doc.TextByName(u"nothing");
  text.SetValue(u"leak");
  EXPECT_EQ(doc.TextByName(u"none").AsString(u"def"), u"def");
  // Two children are called a. The first is taken, and its empty text is a real result, not a
  // reason to go on to "second".
  EXPECT_EQ(doc.TextByName(u"a").Value(), u"");
}

TEST(XMLModel, AttributesAddFindDeleteAndSort) {
  TXMLUnicode doc;
  doc.CreateElement(u"e", u"");
  TXMLElement* e = doc.Root();
  e->AddAttribute(u"b", u"1");
  // Names are case-sensitive, and AddAttribute does not check for duplicates: after these calls
  // the list is b=1, B=2, a=3, b=4, and a lookup finds the first match.
  e->AddAttribute(u"B", u"2");
  e->AddAttribute(u"a", u"3");
  e->AddAttribute(u"b", u"4");
  EXPECT_EQ(e->Attrib(u"b").Value(), u"1");
  e->AddOrUpdateAttribute(u"b", u"5");
  EXPECT_EQ(e->Attrib(u"b").Value(), u"5");
  // Only the first b goes, which uncovers the b=4 behind it. Deleting a name that is not there, as
  // with zzz below, changes nothing.
  e->DeleteAttributeByName(u"b");
  EXPECT_EQ(e->Attrib(u"b").Value(), u"4");
  e->DeleteAttributeByName(u"zzz");
  e->AddAttribute(u"b", u"6");
  e->Attributes().Sort();
  std::u16string order;
  for (int32_t i = 0; i < e->AttributeCount(); ++i) order += e->Attributes().GetValue(i)->Name();
  // The sort is not by code unit, which would put B first: letters are compared before case, and
  // lower case precedes upper.
  EXPECT_EQ(order, u"abbB");
  EXPECT_THROW(e->Attributes().GetValue(9), std::out_of_range);
}

TEST(XMLModel, GetTextWithoutCursorIsAnError) {
  TXMLUnicode doc;
  // Reading the text needs a cursor and throws without one, while the searching calls simply
  // report that nothing was found.
  EXPECT_THROW(doc.GetText(), std::logic_error);
  EXPECT_FALSE(doc.MoveTo(u"a", false));
  EXPECT_FALSE(doc.ElementExists(u"a"));
}

TEST(XMLModel, ManyElementsRegisterAndClear) {
  TXMLUnicode doc;
  doc.CreateElement(u"r", u"");
  for (int i = 0; i < 5000; ++i) doc.WriteElement(u"i", int32_t{i});
  EXPECT_EQ(doc.RegisteredCount(), 5001u);
  // Deleting at the front 4000 times shifts the rest down each time, so the element with text
  // "4000" ends up at index 0.
  for (int i = 0; i < 4000; ++i) doc.DeleteElement(doc.Root()->GetElement(0));
  EXPECT_EQ(doc.RegisteredCount(), 1001u);
  EXPECT_EQ(doc.Root()->GetElement(0)->Text().Value(), u"4000");
  EXPECT_EQ(doc.Root()->GetElement(0)->Index(), 0);
}

// Every walk of the tree keeps its own stack: a million levels, as the
// parser accepts them, must not exhaust the thread's.
TEST(XMLModel, DeepTreesWalkWithoutRecursion) {
  constexpr int kDepth = 1000000;
  TXMLUnicode doc;
  {
    std::u16string text;
    text.reserve(kDepth * 3 + 8);
    // No end tags are written: elements still open at the end of the text are accepted, and each
    // "<e>" goes one level deeper.
    for (int i = 0; i < kDepth; ++i) text += u"<e>";
    text += u"<t k=\"v\"/>";
    doc.LoadFromString(text);
  }
  ASSERT_EQ(doc.RegisteredCount(), static_cast<size_t>(kDepth) + 1);
  TXMLElement* leaf = doc.Root()->Find(u"t", true);
  ASSERT_NE(leaf, nullptr);
  EXPECT_EQ(leaf->Attrib(u"k").Value(), u"v");
  EXPECT_EQ(doc.Root()->Find(u"none", true), nullptr);
  doc.SetRoot();
  ASSERT_TRUE(doc.MoveTo(u"t", true));
  EXPECT_EQ(doc.Current(), leaf);

  // Merge copies the root's million descendants under another root.
  TXMLUnicode merged;
  merged.CreateElement(u"m", u"");
  merged.Root()->Merge(doc.Root(), true);
  // The root itself is not copied: 999,999 elements e and the t arrive, and m makes up the
  // difference.
  EXPECT_EQ(merged.RegisteredCount(), static_cast<size_t>(kDepth) + 1);
  TXMLElement* copied = merged.Root()->Find(u"t", true);
  ASSERT_NE(copied, nullptr);
  EXPECT_EQ(copied->Attrib(u"k").Value(), u"v");
  merged.Root()->ClearBeforeDestroy();
  EXPECT_EQ(merged.RegisteredCount(), 1u);

  // Save and read back (Assign), then delete and clear.
  TXMLUnicode copy;
  copy.Assign(&doc);
  EXPECT_EQ(copy.RegisteredCount(), static_cast<size_t>(kDepth) + 1);
  // The root has a single child that holds all the rest, so this one call has to free a million
  // elements.
  doc.DeleteElement(doc.Root()->GetElement(0));
  EXPECT_EQ(doc.RegisteredCount(), 1u);
  copy.Clear();
  EXPECT_EQ(copy.RegisteredCount(), 0u);
}

TEST(XMLModel, DeepTreesDeleteSaveAndClearWithoutRecursion) {
  constexpr int kDepth = 200000;
  TXMLUnicode doc;
  std::u16string text;
  for (int i = 0; i < kDepth; ++i) text += u"<e>";
  doc.LoadFromString(text);
  EXPECT_EQ(doc.RegisteredCount(), static_cast<size_t>(kDepth));
  std::string saved;
  EXPECT_TRUE(doc.SaveToString(saved));
  // Seven bytes are the bare "<e></e>" of one level; the line breaks around nested children take
  // the total above that.
  EXPECT_GT(saved.size(), static_cast<size_t>(kDepth) * 7);
  doc.DeleteElement(doc.Root()->GetElement(0));
  EXPECT_EQ(doc.RegisteredCount(), 1u);
  EXPECT_EQ(doc.Current(), doc.Root());
}

// Parsed texts refer into the document's text store; a copy taken out of the
// document must stay readable after the document is cleared or destroyed.
TEST(XMLModel, CopiedTextOutlivesItsDocument) {
  auto doc = std::make_unique<TXMLUnicode>();
  const std::string bytes = "<r><b>parsed text</b><c>other</c></r>";
  ASSERT_TRUE(doc->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size())));
  doc->SetRoot();
  tl::TXMLText kept = doc->TextByName(u"b");
  tl::TXMLText assigned;
  // Assigning to an existing text is covered apart from the copy construction above, since both
  // have to detach the text from the store.
  assigned = doc->TextByName(u"c");
  doc->Clear();
  EXPECT_EQ(kept.Value(), u"parsed text");
  ASSERT_TRUE(doc->LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size())));
  doc->SetRoot();
  tl::TXMLText late = doc->TextByName(u"b");
  // late is read for the first time after its document is gone, so nothing can have been fetched
  // while the store still existed.
  doc.reset();
  EXPECT_EQ(late.View(), u"parsed text");
  EXPECT_EQ(assigned.Value(), u"other");
  EXPECT_EQ(kept.AsString(u""), u"parsed text");
}

// 200,000 attributes read by index, in order through appending and
// deleting. How fast that goes is the benchmark's to say, not this test's.
TEST(XMLModel, AttributesByIndex) {
  constexpr int32_t kCount = 200000;
  std::string bytes = "<r";
  for (int32_t i = 0; i < kCount; ++i)
    bytes += " a" + std::to_string(i) + "=\"" + std::to_string(i) + "\"";
  bytes += "/>";
  TXMLUnicode doc;
  ASSERT_TRUE(doc.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size())));
  tl::TXMLAttributes& attributes = doc.Root()->Attributes();
  ASSERT_EQ(attributes.Count(), kCount);
  // Each value equals its position in the source, so a wrong order shows at the first index where
  // it occurs.
  for (int32_t i = 0; i < kCount; ++i) ASSERT_EQ(attributes.GetValue(i)->AsInteger(-1), i);
  // Appending and deleting keep the order by index.
  doc.Root()->AddAttribute(u"last", u"x");
  EXPECT_EQ(attributes.GetValue(kCount)->Name(), u"last");
  // Removing the first attribute moves the others down by one: a1 is now at 0 and "last" at kCount
  // - 1. The count is kCount again, which makes index kCount out of range below.
  doc.Root()->DeleteAttribute(attributes.GetValue(0));
  EXPECT_EQ(attributes.GetValue(0)->Name(), u"a1");
  EXPECT_EQ(attributes.GetValue(kCount - 1)->Name(), u"last");
  for (int32_t i = 1; i < kCount; ++i) ASSERT_EQ(attributes.GetValue(i - 1)->AsInteger(-1), i);
  EXPECT_THROW(attributes.GetValue(kCount), std::out_of_range);
}

// Parser quirks, the writer's exact layout and the loaders' results.
#include <gtest/gtest.h>

#include <initializer_list>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "tlXMLUnicode.h"
#include "tl_codepage.h"

using tl::TXMLElement;
using tl::TXMLUnicode;

namespace {

// A failed save is recorded with EXPECT_TRUE because the fatal ASSERT forms can only be used in
// functions returning void.
std::string Saved(TXMLUnicode& doc) {
  std::string s;
  EXPECT_TRUE(doc.SaveToString(s));
  return s;
}

// Leaves the declaration out, so that a test can compare the elements alone. The setting stays on
// the document: later saves of it lack the declaration too.
std::string Body(TXMLUnicode& doc) {
  doc.SetWriteDocType(false);
  return Saved(doc);
}

// The expected strings are narrow literals, so names and texts are converted before they are
// compared or printed.
std::string U8(const std::u16string& s) {
  return win32::Utf16ToUtf8(s);
}

// A compact picture of the tree: name[attr=value,...]{text}(children).
std::string Shape(const TXMLElement* e) {
  // A document without a root is shown as "-", which keeps it apart from an element with an empty
  // name.
  if (!e) return "-";
  std::string s = U8(e->Name());
  if (e->AttributeCount()) {
    s += "[";
    for (int32_t i = 0; i < e->AttributeCount(); ++i) {
      if (i) s += ",";
      s += U8(e->Attributes().GetValue(i)->Name()) + "=" + U8(e->Attributes().GetValue(i)->Value());
    }
    s += "]";
  }
  // An element has one text, however its parts were spread between the children:
  // "<a>1<b>2</b>3</a>" is shown as a{13}(b{2}).
  if (!e->Text().Value().empty()) s += "{" + U8(e->Text().Value()) + "}";
  if (e->Count()) {
    s += "(";
    // This walk does recurse, unlike the document's own, so it is meant for the shallow trees of
    // these tests.
    for (int32_t i = 0; i < e->Count(); ++i) s += (i ? "," : "") + Shape(e->GetElement(i));
    s += ")";
  }
  return s;
}

std::string ParseShape(const std::u16string& text) {
  TXMLUnicode doc;
  // The end of the input is not checked, so a text with open elements, such as "<r a='1'
  // b=\"2\">", still gives a tree.
  doc.LoadFromString(text);
  return Shape(doc.Root());
}

// The tree of a text loaded at once; it must be the same fed one unit at a
// time, cut in two at every place, in random pieces and as UTF-8 bytes, as
// a stream or a connection may deliver it.
std::string ParseShapeEveryWay(const std::u16string& text) {
  const std::string whole = ParseShape(text);
  TXMLUnicode single;
  for (char16_t c : text) single.LoadFromChar(c);
  EXPECT_EQ(Shape(single.Root()), whole) << "one unit at a time";
  // Both halves are non-empty at each cut. The second LoadFromString must pick up the state the
  // first one left, even in the middle of a name, an entity or an end marker.
  for (size_t cut = 1; cut < text.size(); ++cut) {
    TXMLUnicode two;
    two.LoadFromString(text.substr(0, cut));
    two.LoadFromString(text.substr(cut));
    EXPECT_EQ(Shape(two.Root()), whole) << "cut at " << cut;
  }
  // The seed is the length of the text, so a failure comes back with the same pieces on the next
  // run.
  std::mt19937 random(static_cast<uint32_t>(text.size()));
  for (int round = 0; round < 20; ++round) {
    TXMLUnicode pieces;
    for (size_t i = 0; i < text.size();) {
      // Pieces are one to nine units long. Zero would keep the loop from advancing, and substr
      // shortens the last piece at the end of the text.
      const size_t piece = 1 + random() % 9;
      pieces.LoadFromString(text.substr(i, piece));
      i += piece;
    }
    EXPECT_EQ(Shape(pieces.Root()), whole) << "random pieces, round " << round;
  }
  const std::string bytes = U8(text);
  TXMLUnicode loaded;
  EXPECT_TRUE(loaded.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size())));
  EXPECT_EQ(Shape(loaded.Root()), whole) << "as bytes";
  // The tree of the undivided load is returned, and the caller compares it with the expected one:
  // agreement among the ways of loading alone would not show that the tree is right.
  return whole;
}

// A table of texts and the trees they must give, read every way above.
struct ShapeCase {
  const char16_t* input;
  const char* shape;
};
void ExpectShapesEveryWay(std::initializer_list<ShapeCase> cases) {
  for (const ShapeCase& c : cases) {
    // Adds the input to each failure message inside the helper, which would otherwise not tell
    // which row failed.
    SCOPED_TRACE(U8(c.input));
    EXPECT_EQ(ParseShapeEveryWay(c.input), c.shape);
  }
}

}  // namespace

TEST(XMLWriter, NewDocumentWithOneAttributeIsDeclarationThenSelfClosingTag) {
  TXMLUnicode doc;
  doc.CreateElement(u"packet", u"");
  doc.AddAttrib(u"type", u"noop");
  doc.CloseElement();
  // The declaration ends with a line break but the document does not, and an element without text
  // or children closes itself.
  EXPECT_EQ(Saved(doc), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<packet type=\"noop\"/>");
}

TEST(XMLWriter, EscapesFiveCharactersOnceInTextsAndValues) {
  TXMLUnicode doc;
  doc.CreateElement(u"a", u"x<y & z>'\"");
  // In memory "&amp;" is five plain characters, so its ampersand is escaped like any other and
  // gives "&amp;amp;". Leaving it alone would make the value read back as "&".
  doc.AddAttrib(u"v", u"\"q' &amp;");
  EXPECT_EQ(Body(doc), "<a v=\"&quot;q&apos; &amp;amp;\">x&lt;y &amp; z&gt;&apos;&quot;</a>");
}

TEST(XMLWriter, ChildrenGoOnTheirOwnLinesOnlyWhenTheTextIsEmpty) {
  TXMLUnicode doc;
  doc.CreateElement(u"a", u"");
  doc.WriteElement(u"b", u"1");
  doc.WriteElement(u"c", u"");
  EXPECT_EQ(Body(doc), "<a>\r\n<b>1</b>\r\n<c/>\r\n</a>");
  // Once the parent has a text, line breaks between the children would be read back as part of it,
  // so they are left out. The text follows the children.
  doc.Root()->Text().SetValue(u"t");
  EXPECT_EQ(Body(doc), "<a><b>1</b><c/>t</a>");
}

TEST(XMLWriter, ByteOrderMarkOnlyAtTheStartOfAStream) {
  TXMLUnicode doc;
  doc.CreateElement(u"a", u"");
  doc.SetWriteByteMarker(true);
  std::ostringstream empty;
  ASSERT_TRUE(doc.SaveToStream(empty));
  EXPECT_EQ(empty.str().substr(0, 3), "\xEF\xBB\xBF");
  std::ostringstream used;
  // The stream already holds three bytes. A mark after them would stand in the middle of the data,
  // so it is left out although the setting is on, and the declaration follows directly.
  used << "xyz";
  ASSERT_TRUE(doc.SaveToStream(used));
  EXPECT_EQ(used.str().substr(0, 5), "xyz<?");
}

TEST(XMLWriter, Utf16LittleEndianGivesReadableWideString) {
  TXMLUnicode doc;
  // With this encoding the saved bytes are already UTF-16 units, so the wide string holds the
  // accented letters and the surrogate pair as they are.
  doc.SetForcedEncoding(tl::TXMLEncoding::UTF16LE);
  doc.SetWriteDocType(false);
  doc.CreateElement(u"\u00e9t\u00e9", u"\U0001F600");
  std::u16string wide;
  ASSERT_TRUE(doc.SaveToWideString(wide));
  EXPECT_EQ(wide, u"<\u00e9t\u00e9>\U0001F600</\u00e9t\u00e9>");
}

TEST(XMLWriter, CDataReadsBackAsItWas) {
  // The hard cases are texts that contain or nearly contain the end marker, and those that look
  // like entities, since the parser resolves entities inside a section too.
  const std::u16string cases[] = {u"&",        u"&amp;",  u"a]]>b",  u"x]",      u"x]]",   u"]]]>",
                                  u"&lt;&gt;", u"1 && 2", u"]]>]]>", u"a]]]b>c", u"&#65;", u""};
  for (const auto& text : cases) {
    TXMLUnicode doc;
    doc.CreateElement(u"r", u"");
    doc.WriteCDATAElement(text);
    // The sibling shows where the section ended: a section read too far would swallow it.
    doc.WriteElement(u"after", u"tail");
    std::string saved = Saved(doc);
    TXMLUnicode back;
    back.LoadFromString(win32::Utf8ToUtf16(saved));
    ASSERT_NE(back.Root(), nullptr) << saved;
    // A text holding "]]>" cannot stand unchanged in one section, yet it must come back as one
    // element, not as several.
    ASSERT_EQ(back.Root()->Count(), 2) << saved;
    EXPECT_EQ(back.Root()->GetElement(0)->Text().Value(), text) << saved;
    EXPECT_EQ(back.Root()->GetElement(1)->Name(), u"after") << saved;
  }
}

TEST(XMLWriter, CDataWithBareAmpersandKeepsItBare) {
  TXMLUnicode doc;
  // The entity is resolved on reading, so one character is left. The writer can put it out bare
  // because a lone ampersand reads back as itself.
  doc.LoadFromString(u"<a><![CDATA[&amp;]]></a>");
  ASSERT_EQ(doc.Root()->Count(), 1);
  EXPECT_EQ(doc.Root()->GetElement(0)->Text().Value(), u"&");
  EXPECT_EQ(Body(doc), "<a>\r\n<![CDATA[&]]>\r\n</a>");
}

TEST(XMLWriter, SaveToFileFailureGoesToLastErrorOnce) {
  TXMLUnicode doc;
  doc.CreateElement(u"a", u"");
  EXPECT_FALSE(doc.SaveToFile("/nonexistent-dir/x.xml"));
  EXPECT_FALSE(doc.LastError().empty());
  // Reading the error also clears it, so a caller has to keep the string if it is needed twice.
  EXPECT_TRUE(doc.LastError().empty());
}

// These rows fix the forgiving dialect. An end tag closes the current element whatever its name,
// an element after the root becomes the root's child, and text before the root is dropped.
// "&#x41;" is resolved but "&#X41;" stays as text, and "]]]>" does not end a CDATA section.
TEST(XMLParser, Quirks) {
  ExpectShapesEveryWay({
      {u"<a>\r\n  <b/>\r\n</a>", "a{\r\n  \r\n}(b)"},
      {u"<a x='1'>t</a>", "a[x=1]{t}"},
      {u"<r a='1' b=\"2\">", "r[a=1,b=2]"},
      {u"<c d='x y'/>", "c[d=x y]"},
      {u"<a x=\"it's\" y='say \"hi\"'/>", "a[x=it's,y=say \"hi\"]"},
      {u"<a x='1>2' y='&lt;&apos;'/>", "a[x=1>2,y=<']"},
      {u"<a x=\"1\" y=\"2\"/>", "a[x=1,y=2]"},
      {u"<a x=\"1>2\"/>", "a[x=1>2]"},
      {u"<a>x<!-- note -->y</a>", "a{xy}"},
      {u"<a><!-- <b/> - -->x</a>", "a{x}"},
      {u"<!DOCTYPE a><a/>", "a"},
      {u"<!DOCTYPE a [ <!ELEMENT a ANY> ]><a/>", "a"},
      {u"<!DOCTYPE a [ <!ENTITY e \"v\"> ] ><a/>", "a"},
      {u"<!DOCTYPE a [\n<!ELEMENT a ANY>\n]\r\n\t>\n<a/>", "a"},
      {u"<!DOCTYPE a [ <!ENTITY e \"]]><b/>\"> ]><a/>", "a"},
      {u"<!DOCTYPE a [ <!ENTITY e \"] x><b/>\"> ]><a/>", "a"},
      {u"<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><a/>", "a"},
      {u"<a></b>", "a"},
      {u"<a/><b/>", "a(b)"},
      {u"<a><![CDATA[x]]]>y]]></a>", "a(#CDATA{x]]]>y})"},
      {u"<a b c=\"1\"/>", "a[b c=1]"},
      {u"<a\tb=\"1\"/>", "a[b=1]"},
      {u"<entry\n\t\tid=\"x\"\n\t\tname=\"A B\"/>", "entry[id=x,name=A B]"},
      {u"<a\r\n\tb=\"1\"\r\n>t</a\n>", "a[b=1]{t}"},
      {u"<a x=\"&lt;&amp;&amp;\">&#65;&#x41;&#X41;</a>", "a[x=<&&]{AA&#X41;}"},
      {u"text before<a>in</a>", "a{in}"},
      {u"<a>1<b>2</b>3</a>", "a{13}(b{2})"},
      {u"<a  >x</a>", "a{ x}"},
      {u"<  a/>", "a"},
  });
}

// An apostrophe opens a value only where one starts, after "=" and blanks;
// in a processing instruction's text or a name it is a character, so what
// follows it is still read. Double quotes open a value anywhere in a tag.
TEST(XMLParser, ApostropheOpensAValueOnlyAfterTheEqualsSign) {
  // The rows without a tree entry for x show the other side: in "<a x=v'w>" the value is not
  // quoted, so no attribute is made, and the apostrophe does not hide the ">". In b="x"c"d" the
  // second name starts right after the closing quote and takes its own quotes in, giving c"d" with
  // an empty value.
  ExpectShapesEveryWay({
      {u"<config><?editor don't touch?><item id=\"1\"/><item id=\"2\"/>"
       u"<?editor it's generated?></config>",
       "config(item[id=1],item[id=2])"},
      {u"<?editor don't touch?><a x='1'/>", "a[x=1]"},
      {u"<a><?pi it's?><b/><?pi a='>'?><c/></a>", "a(b,c)"},
      {u"<a don't=\"1\" x='2'/>", "a[don't=1,x=2]"},
      {u"<o'k y='1'>t</o'k>", "o'k[y=1]{t}"},
      {u"<a x = 'v w' y= \"2\" z =\r\n\t'3'/>", "a[x=v w,y=2,z=3]"},
      {u"<a x=\"p='q\" y='r=\"s'/>", "a[x=p='q,y=r=\"s]"},
      {u"<a x='1'y='2'/>", "a[x=1,y=2]"},
      {u"<a x=v'w>t</a>", "a{t}"},
      {u"<a 'x'>t</a>", "a{t}"},
      {u"<a x=\"'\">t</a>", "a[x=']{t}"},
      {u"<a b=\"x\"c\"d\"/>", "a[b=x,c\"d\"=]"},
  });
}

// The internal subset ends at "]", blanks and ">" outside its comments,
// processing instructions and quoted literals, which are passed over whole.
TEST(XMLParser, InternalSubsetEndsOutsideCommentsInstructionsAndLiterals) {
  // If the scan stopped at the "]>" in "<!-- ]> <x/> -->", x would become the root instead of r.
  // The backslash in "?\?>" keeps the compiler from reading a trigraph; the parser sees two
  // question marks.
  ExpectShapesEveryWay({
      {u"<!DOCTYPE config [ <!-- an item holds [a, b] > c --> <!ELEMENT config (item*)> ]> "
       u"<config><item id=\"1\"/></config>",
       "config(item[id=1])"},
      {u"<!DOCTYPE r [ <!-- ]> <x/> --> ]><r/>", "r"},
      {u"<!DOCTYPE r [ <!-- - ] > -- ---> <!ELEMENT r ANY> ]><r/>", "r"},
      {u"<!DOCTYPE r [ <!ENTITY e \"x ]> y\"> <!ELEMENT r ANY> ]><r/>", "r"},
      {u"<!DOCTYPE r [ <!ENTITY e 'x ] > y'> <!ELEMENT r ANY> ]><r/>", "r"},
      {u"<!DOCTYPE r [ <!ENTITY e \"it's ]>\"> <!ENTITY f 'say \"]>\"'> <!ELEMENT r ANY> ]><r/>",
       "r"},
      {u"<!DOCTYPE r [ <!ATTLIST r k CDATA \"]>\"> <!ELEMENT r ANY> ]><r k=\"v\"/>", "r[k=v]"},
      {u"<!DOCTYPE r [ <?pi ]> ?> <?pi ] > ?\?> <!ELEMENT r ANY> ]><r/>", "r"},
      {u"<!DOCTYPE r [ <<!-- ]> --> <<?pi ]> ?> ]><r/>", "r"},
      {u"<!DOCTYPE r [ <!ELEMENT r ANY> ] ]><r/>", "r"},
      {u"<!DOCTYPE r [ <!ELEMENT r ANY> ]\n ]\r\n\t><r/>", "r"},
      // Kept: a "]" right after a "]", or after anything but blanks, is
      // subset content, and a subset without these ends as before.
      {u"<!DOCTYPE r [ ]]><b/> ]><r/>", "r"},
      {u"<!DOCTYPE r [ <!ELEMENT r ANY> ] x ]><r/>", "r"},
      {u"<!DOCTYPE r [ <!ELEMENT r ANY> ]\n><r/>", "r"},
      {u"<!DOCTYPE r [ <!ELEMENT r (#PCDATA)> ]><r>[a]>b</r>", "r{[a]>b}"},
  });
}

// A processing instruction ends at its "?>" alone: a ">" in its text, or a
// quote, is text, and the instruction leaves nothing in the tree.
TEST(XMLParser, ProcessingInstructionEndsAtItsEndMarkerOnly) {
  // Quotes do not protect the end marker: in "<?pi x=\"?>\"?>" the instruction ends at the first
  // "?>", and the remaining three characters become text of r.
  ExpectShapesEveryWay({
      {u"<?pi a > b?><r><c/></r>", "r(c)"},
      {u"<r><?pi a > b?><c/></r>", "r(c)"},
      {u"<r><?pi a ? > ?x> ?\?><c/>t</r>", "r{t}(c)"},
      {u"<r><?pi x=\"?>\"?><c/></r>", "r{\"?>}(c)"},
      {u"<r><?pi x='>' y=\"it's >\"?><c x='1'/></r>", "r(c[x=1])"},
      {u"<?xml version=\"1.0\"?>\r\n<?editor keep <a> > here?>\r\n<r><c/></r>", "r(c)"},
  });
}

// The document type's own system and public identifiers are passed over
// whole, as the subset's literals are: a "[" or ">" in them neither opens a
// subset nor ends the declaration.
TEST(XMLParser, DocTypeIdentifiersArePassedOverWhole) {
  // In the first row the "[" is part of the identifier, so the declaration ends at the ">" after
  // it and the later "]>" is text of r. Were a subset opened there, the r tag would be lost in it.
  // An apostrophe within double quotes opens nothing.
  ExpectShapesEveryWay({
      {u"<!DOCTYPE r SYSTEM \"a[b\"><r>\"]><c/></r>", "r{\"]>}(c)"},
      {u"<!DOCTYPE r PUBLIC \"x\" \"a>b\" [<!ELEMENT r ANY>]><r/>", "r"},
      {u"<!DOCTYPE r SYSTEM 'a>b'><r><c/></r>", "r(c)"},
      {u"<!DOCTYPE r PUBLIC '-//x//y' 'it\"s [1] > 2' [ <!ELEMENT r ANY> ]\n><r/>", "r"},
      {u"<!DOCTYPE r PUBLIC \"it's\" \"]>\"><r><c/></r>", "r(c)"},
  });
}

TEST(XMLParser, DeclarationNeverChangesTheDocType) {
  TXMLUnicode doc;
  // The declaration is read over like other processing instructions, so neither its version nor
  // its encoding replaces the document's own settings.
  doc.LoadFromString(u"<?xml version=\"1.1\" encoding=\"UTF-16\"?><a/>");
  EXPECT_EQ(doc.DocType().dtVersion, u"1.0");
  EXPECT_EQ(doc.DocType().dtEncoding, u"UTF-8");
}

TEST(XMLParser, EndTagIntoEmptyDocumentFails) {
  TXMLUnicode doc;
  // The string loader throws on a parse error, while the stream and buffer loaders below turn the
  // same error into false. A caller changing from one to the other has to change its error
  // handling.
  EXPECT_THROW(doc.LoadFromString(u"</a>"), tl::EXMLParseError);
  TXMLUnicode doc2;
  std::istringstream in("</a>");
  EXPECT_FALSE(doc2.LoadFromStream(in));
  TXMLUnicode doc3;
  EXPECT_FALSE(doc3.LoadFromBuffer("</a>", 4));
}

TEST(XMLParser, EofOnceTheRootCloses) {
  TXMLUnicode doc;
  doc.LoadFromString(u"<a><b>");
  EXPECT_FALSE(doc.EOF_());
  doc.LoadFromString(u"</b></a>");
  EXPECT_TRUE(doc.EOF_());
  // LoadFromSegment stops taking input once the root is closed. LoadFromString would go on and
  // append c to a, as the row "<a/><b/>" in the quirks shows.
  doc.LoadFromSegment("<c/>", 4);
  EXPECT_EQ(doc.Root()->Count(), 1);  // ignored after the root closed
}

TEST(XMLParser, OneCharacterAtATimeEqualsAllAtOnce) {
  // The text puts many states in one document: a subset ending over a line break, a quote inside
  // the other kind of quotes, dashes within a comment and brackets within a section.
  const std::u16string text =
      u"<?xml version=\"1.0\"?>\r\n<!DOCTYPE r [ <!ENTITY x \"y\"> ] \r\n>\r\n<r a=\"1 &amp; 2\" "
      u"b=\"x>y\" c='it\"s > &apos;'>\r\n"
      u"  <!-- c -- d -->text &lt;<k/>\r\n  <![CDATA[ ]] ]]] <x> ]]>\r\n  <e f=\"\" "
      u">t</e>\r\n</r>\r\n";
  TXMLUnicode whole, single;
  whole.LoadFromString(text);
  for (char16_t c : text) single.LoadFromChar(c);
  EXPECT_EQ(Shape(whole.Root()), Shape(single.Root()));
  // The saved text is compared as well, because it shows what Shape leaves out, such as how a
  // section is written.
  EXPECT_EQ(Saved(whole), Saved(single));
  // Segments of any size continue the same state.
  for (size_t piece : {2, 3, 7}) {
    TXMLUnicode pieces;
    for (size_t i = 0; i < text.size(); i += piece) pieces.LoadFromString(text.substr(i, piece));
    EXPECT_EQ(Saved(whole), Saved(pieces)) << piece;
  }
}

TEST(XMLParser, ProgressStopsRightAfterTheTenthCharacter) {
  struct Stopper : tl::IXMLUnicodeProgressNotifier {
    int64_t total = -1;
    int64_t last = -1;
    void SetTotal(int64_t t) override { total = t; }
    bool Progress(int64_t c) override {
      last = c;
      // Progress is asked after each character, and false stops the load at once, so the last
      // count seen is 10 and not a later one.
      return c != 10;
    }
  } stop;
  TXMLUnicode doc;
  // "<abcdefgh>" is exactly ten characters long: the stop falls after the ">" has made the element
  // and before the first digit is read.
  const std::string text = "<abcdefgh>0123</abcdefgh>";
  EXPECT_FALSE(doc.LoadFromBuffer(text.data(), static_cast<int32_t>(text.size()), &stop));
  EXPECT_EQ(stop.total, static_cast<int64_t>(text.size()));
  EXPECT_EQ(stop.last, 10);
  ASSERT_NE(doc.Root(), nullptr);  // "<abcdefgh>" went through: the element exists
  EXPECT_EQ(doc.Root()->Name(), u"abcdefgh");
  EXPECT_TRUE(doc.Root()->Text().Value().empty());
}

TEST(XMLParser, EncodingsByMarkOrForced) {
  TXMLUnicode utf8, le, be, ansi;
  // The lengths are given as numbers because the UTF-16 inputs below contain zero bytes, at which
  // a C string would end. Here they are 3 for the mark, 3 for the start tag, 2 for the letter and
  // 4 for the end tag.
  utf8.LoadFromBuffer("\xEF\xBB\xBF<a>\xC3\xA9</a>", 12);
  EXPECT_EQ(utf8.Root()->Text().Value(), u"\u00e9");
  le.LoadFromBuffer("\xFF\xFE<\0a\0/\0>\0", 10);
  EXPECT_EQ(le.Root()->Name(), u"a");
  be.LoadFromBuffer("\xFE\xFF\0<\0b\0/\0>", 10);
  EXPECT_EQ(be.Root()->Name(), u"b");
  // This encoding has no mark to be recognised by, so it has to be set before the load. Byte 0x80
  // is then the euro sign, where UTF-8 would not accept it alone.
  ansi.SetForcedEncoding(tl::TXMLEncoding::Ansi);
  ansi.LoadFromBuffer("<a>\x80</a>", 8);
  EXPECT_EQ(ansi.Root()->Text().Value(), u"\u20ac");
}

TEST(XMLParser, MaxReadTakesExactlyThatManyBytes) {
  std::istringstream in("<a/><b/>rest");
  TXMLUnicode doc;
  EXPECT_TRUE(doc.LoadFromStream(in, 4));
  EXPECT_EQ(Shape(doc.Root()), "a");
  // The stream is left right behind the fourth byte, so the caller can go on reading what follows
  // the document.
  EXPECT_EQ(static_cast<int>(in.tellg()), 4);
  TXMLUnicode shorter;
  std::istringstream small("<a/>");
  // The limit is also a demand: four bytes where ten were asked for is a failure, even though the
  // element itself is complete.
  EXPECT_FALSE(shorter.LoadFromStream(small, 10));
}

TEST(XMLParser, MemoryStreamReturnsTheLoadsResultAndAdvances) {
  std::istringstream good("xx<a/>");
  // Loading starts at the stream's current position, not at its beginning, and -1 takes all that
  // is left.
  good.seekg(2);
  TXMLUnicode doc;
  EXPECT_TRUE(doc.LoadFromMemoryStream(good, -1));
  EXPECT_EQ(Shape(doc.Root()), "a");
  std::istringstream bad("</a>");
  TXMLUnicode fails;
  EXPECT_FALSE(fails.LoadFromMemoryStream(bad, 4));
}

TEST(XMLParser, EncodedStringGroupsOfFourHexDigits) {
  TXMLUnicode doc;
  // Each group of four digits is one UTF-16 unit, high digits first: 003C is "<", 0061 is "a",
  // 002F is "/" and 003E is ">".
  doc.LoadFromEncodedString("003C0061002F003E");  // "<a/>"
  EXPECT_EQ(Shape(doc.Root()), "a");
  TXMLUnicode bad;
  // The second group holds characters that are not hex digits. The call throws, and the valid
  // first group leaves no element behind.
  EXPECT_THROW(bad.LoadFromEncodedString("003C00zz"), tl::EXMLConvertError);
  EXPECT_EQ(bad.Root(), nullptr);
}

TEST(XMLParser, FileLoadAndSaveRoundTrip) {
  // mkdtemp writes the name it chose over the six X characters, so this has to be a modifiable
  // array and not a pointer to a literal.
  char dir[] = "/tmp/tlxmlXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string file = std::string(dir) + "/d.xml";
  TXMLUnicode doc;
  doc.CreateElement(u"r", u"");
  doc.AddAttrib(u"n", u"\u00e9\U0001F600");
  doc.WriteElement(u"c", u"<&>");
  ASSERT_TRUE(doc.SaveToFile(file));
  TXMLUnicode back;
  // A failed load leaves the document usable: the next line loads the real file into the same
  // object.
  EXPECT_FALSE(back.LoadFromFile(file + ".missing"));
  ASSERT_TRUE(back.LoadFromFile(file));
  // The line breaks between children come back as the parent's text.
  EXPECT_EQ(Shape(back.Root()), "r[n=\u00e9\U0001F600]{\r\n\r\n}(c{<&>})");
  // rmdir removes only an empty directory, so the file has to go first.
  std::remove(file.c_str());
  rmdir(dir);
}

TEST(XMLParser, AssignCopiesWhatTheParserReadsBack) {
  TXMLUnicode src;
  src.CreateElement(u"a", u"");
  src.AddAttrib(u"k", u"v");
  src.WriteElement(u"b", u"1");
  TXMLUnicode copy;
  copy.CreateElement(u"old", u"");
  // The target's old tree is replaced, not added to. As the copy passes through the written text,
  // the breaks before and after b return as a's text, which src does not have.
  copy.Assign(&src);
  EXPECT_EQ(Shape(copy.Root()), "a[k=v]{\r\n\r\n}(b{1})");
}

TEST(XMLWriter, EveryPieceGoesThroughAnOverriddenEmitText) {
  struct Watching : TXMLUnicode {
    std::u16string seen;
    int pieces = 0;
    void EmitText(tl::TXMLTextWriter& Writer, std::u16string_view Text) override {
      seen.append(Text);
      ++pieces;
      // The override only looks on; the base call does the writing. Without it, saved would stay
      // empty.
      TXMLUnicode::EmitText(Writer, Text);
    }
  } doc;
  doc.CreateElement(u"a", u"");
  doc.AddAttrib(u"k", u"<v>");
  doc.WriteElement(u"b", u"x & y");
  doc.WriteCDATAElement(u"c]]>d");
  std::string saved = Saved(doc);
  // Equality with the saved bytes shows that the declaration, the markup and the escapes pass
  // through the override as well as the plain texts.
  EXPECT_EQ(win32::Utf16ToUtf8(doc.seen), saved);
  // The output arrives in many small parts, so an override cannot count on getting a whole tag or
  // text in one call.
  EXPECT_GT(doc.pieces, 10);
}

// A four-byte character at every offset around the decoder's block edge
// must decode into a surrogate pair without writing past the block, through
// every load path that decodes block by block. A two-byte character first
// shifts where the eight-byte ASCII steps start, so that they can end on
// the block's last unit.
TEST(XMLDecoder, FourByteCharactersAroundBlockEdges) {
  struct Counter : tl::IXMLUnicodeProgressNotifier {
    void SetTotal(int64_t) override {}
    bool Progress(int64_t) override { return true; }
  } counter;
  const std::string emoji = "\xF0\x9F\x98\x80";  // U+1F600
  const std::u16string pair = u"\U0001F600";
  for (size_t shift = 0; shift < 16; ++shift) {
    // The first emoji starts after 3 + shift + 1 + run units, which runs from 1004 to 1050 over
    // both loops. The second follows three units later, behind the first pair and the "y".
    for (size_t run = 1000; run < 1032; ++run) {
      const std::string bytes = "<a>" + std::string(shift, 'x') + "\xC3\xA9" +
                                std::string(run, 'x') + emoji + "y" + emoji + "</a>";
      // The expected text is built from UTF-16 literals, apart from the decoder: each emoji's four
      // bytes become two units, the accented letter's two bytes one.
      const std::u16string text =
          std::u16string(shift, u'x') + u"\u00E9" + std::u16string(run, u'x') + pair + u"y" + pair;
      SCOPED_TRACE(std::to_string(shift) + " " + std::to_string(run));

      // The whole byte string is decoded without a parser, so a failure here alone points to the
      // decoder and not to the loaders.
      EXPECT_EQ(tl::DecodeXMLBytes(bytes), u"<a>" + text + u"</a>");

      TXMLUnicode buffered;
      ASSERT_TRUE(
          buffered.LoadFromBuffer(bytes.data(), static_cast<int32_t>(bytes.size()), &counter));
      ASSERT_NE(buffered.Root(), nullptr);
      EXPECT_EQ(buffered.Root()->Text().Value(), text);

      TXMLUnicode streamed;
      std::istringstream in(bytes);
      ASSERT_TRUE(streamed.LoadFromStream(in, -1, &counter));
      ASSERT_NE(streamed.Root(), nullptr);
      EXPECT_EQ(streamed.Root()->Text().Value(), text);
    }
  }
}

// Every loader leaves what failed and where; its Boolean result is Ok().
TEST(XMLParser, LoadResultTellsWhatFailedAndWhere) {
  using tl::TXMLLoadStatus;
  {
    TXMLUnicode doc;
    const std::string text = "\xEF\xBB\xBF<?xml version=\"1.0\"?>\n  </a>";
    EXPECT_FALSE(doc.LoadFromBuffer(text.data(), static_cast<int32_t>(text.size())));
    EXPECT_EQ(doc.LoadResult().Status, TXMLLoadStatus::UnopenedClosing);
    // The declaration takes characters 0 to 20, the line break 21 and the blanks 22 and 23, which
    // puts the "<" at 24. The offset is where the tag starts, not where the error was noticed.
    EXPECT_EQ(doc.LoadResult().Offset, 24);  // the "<" of "</a>", the mark not counted
    EXPECT_EQ(doc.LoadResult().Reason(), "closing tag without an open element");
    const std::string good = "<a>x</a>";
    // The same document is loaded again after the failure: the new result replaces the old one,
    // and nothing of the failed load remains in the way.
    EXPECT_TRUE(doc.LoadFromBuffer(good.data(), static_cast<int32_t>(good.size())));
    EXPECT_TRUE(doc.LoadResult().Ok());
  }
  {
    struct Stopper : tl::IXMLUnicodeProgressNotifier {
      void SetTotal(int64_t) override {}
      bool Progress(int64_t c) override { return c != 7; }
    } stop;
    TXMLUnicode doc;
    std::istringstream in("<abcdefgh/>");
    EXPECT_FALSE(doc.LoadFromStream(in, -1, &stop));
    EXPECT_EQ(doc.LoadResult().Status, TXMLLoadStatus::Stopped);
    // On a stop the offset is the number of characters taken: "<abcdef" are seven, so the load
    // ends inside the name.
    EXPECT_EQ(doc.LoadResult().Offset, 7);
  }
  {
    TXMLUnicode doc;
    std::istringstream in("<a/>");
    EXPECT_FALSE(doc.LoadFromStream(in, 10));
    EXPECT_EQ(doc.LoadResult().Status, TXMLLoadStatus::ShortInput);
    EXPECT_FALSE(doc.LoadFromFile("/nonexistent/x.xml"));
    EXPECT_EQ(doc.LoadResult().Status, TXMLLoadStatus::FileNotOpened);
    EXPECT_EQ(doc.LoadResult().Reason(), "No such file or directory");
    // A directory exists and is still no document, so it has its own status and is not reported as
    // a file that could not be opened.
    EXPECT_FALSE(doc.LoadFromFile("/tmp"));
    EXPECT_EQ(doc.LoadResult().Status, TXMLLoadStatus::NotRegularFile);
  }
}

// Clear returns the parser to its start: an open tag, quote, comment or
// section of an earlier load does not swallow the next document.
TEST(XMLParser, ClearResetsTheParserState) {
  // Each text breaks off in a different state of the parser, including half-read markers such as
  // "<!-" and "?" and open quotes.
  for (const char16_t* unfinished :
       {u"<a x=\"", u"<a><!-- c", u"<a><![CDATA[ x", u"<!DOCTYPE a [ <!x", u"<a",
        u"<!DOCTYPE a [ <!-- c", u"<!DOCTYPE a [ <?pi ?", u"<!DOCTYPE a [ <!ENTITY e 'v",
        u"<!DOCTYPE a [ <!-", u"<!DOCTYPE a [ ] ", u"<?pi a > b", u"<a><?pi x='",
        u"<!DOCTYPE a SYSTEM \"b>"}) {
    TXMLUnicode doc;
    doc.LoadFromString(unfinished);
    // Without this call the next load would continue the unfinished text, and "<b k=" would
    // become, say, part of the value of x.
    doc.Clear();
    doc.LoadFromString(u"<b k=\"v\">t</b>");
    EXPECT_EQ(Shape(doc.Root()), "b[k=v]{t}") << U8(unfinished);
  }
}

// Only the caller knows where its input ends: a load in pieces continues
// the previous piece, and EndOfInput then tells what the text left open and
// where it began.
TEST(XMLParser, EndOfInputTellsWhatWasLeftOpen) {
  using tl::TXMLLoadStatus;
  struct Case {
    // The pieces are loaded one after the other into one document, so a row can also break a
    // marker in two.
    std::vector<const char16_t*> pieces;
    TXMLLoadStatus status;
    int64_t offset;
  };
  // Offsets count from the start of the first piece and name the place where the open construct
  // began: "<?xml?>" has seven characters, so the document type after it is at 7. A processing
  // instruction counts as a tag, and a finished comment within a subset leaves the document type
  // as the open one.
  const Case cases[] = {
      {{u"<a>x</a>"}, TXMLLoadStatus::Ok, 0},
      {{u"<a><b>"}, TXMLLoadStatus::Ok, 0},  // open elements are the dialect's to forgive
      {{u"<a x=\"1"}, TXMLLoadStatus::UnfinishedTag, 0},
      {{u"<a><b"}, TXMLLoadStatus::UnfinishedTag, 3},
      {{u"<a x='>"}, TXMLLoadStatus::UnfinishedTag, 0},
      {{u"<a>\n<!-- c"}, TXMLLoadStatus::UnfinishedComment, 4},
      {{u"<a><![CDATA[ x"}, TXMLLoadStatus::UnfinishedCData, 3},
      {{u"<!DOCTYPE a [ <!x> ] "}, TXMLLoadStatus::UnfinishedDocType, 0},
      {{u"<?xml?><!DOCTYPE a"}, TXMLLoadStatus::UnfinishedDocType, 7},
      {{u"<!DOCTYPE a [ <!-- ]> -->"}, TXMLLoadStatus::UnfinishedDocType, 0},
      {{u"<!DOCTYPE a [ <!ENTITY e ']", u"> '> ]", u">"}, TXMLLoadStatus::NoElement, 0},
      {{u"<!DOCTYPE a [ <!-", u"- ]> -", u"-> ]", u" ]", u"><a/>"}, TXMLLoadStatus::Ok, 0},
      {{u"<a><?pi x > y", u" ?"}, TXMLLoadStatus::UnfinishedTag, 3},
      {{u"<a><?pi x > y?", u">"}, TXMLLoadStatus::Ok, 0},
      {{u"<!DOCTYPE a SYSTEM \"b>", u"<a/>"}, TXMLLoadStatus::UnfinishedDocType, 0},
      {{u"<!DOCTYPE a SYSTEM 'b>", u"'><a/>"}, TXMLLoadStatus::Ok, 0},
      {{u"<!-- only a comment -->"}, TXMLLoadStatus::NoElement, 0},
      {{u""}, TXMLLoadStatus::NoElement, 0},
      {{u"<a><!-- c", u" -->x</a>"}, TXMLLoadStatus::Ok, 0},
      {{u"<a/><!-- c", u" -", u"-"}, TXMLLoadStatus::UnfinishedComment, 4},
  };
  for (const auto& c : cases) {
    TXMLUnicode doc;
    std::string text;
    for (const char16_t* p : c.pieces) {
      doc.LoadFromString(p);
      // The bars show in a failure message where the pieces were divided.
      text += U8(p) + "|";
    }
    const tl::TXMLLoadResult end = doc.EndOfInput();
    EXPECT_EQ(end.Status, c.status) << text;
    EXPECT_EQ(end.Offset, c.offset) << text;
    if (c.status != TXMLLoadStatus::Ok) {
      EXPECT_NE(end.Reason(), "unknown error");
    }
  }
  // A loader from bytes reports the same, counted in its own text.
  TXMLUnicode doc;
  const std::string text = "\xEF\xBB\xBF<a>\xC3\xA9<![CDATA[";
  // The load succeeds although the section is still open, because more input might follow. Only
  // EndOfInput turns this into an error.
  EXPECT_TRUE(doc.LoadFromBuffer(text.data(), static_cast<int32_t>(text.size())));
  EXPECT_EQ(doc.EndOfInput().Status, TXMLLoadStatus::UnfinishedCData);
  // The mark is not counted and the accented letter's two bytes are one character, so "<a>" and
  // the letter make four.
  EXPECT_EQ(doc.EndOfInput().Offset, 4);
}

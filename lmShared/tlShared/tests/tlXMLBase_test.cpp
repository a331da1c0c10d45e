// The writer interface: each call reaches the overload of its value's type,
// string literals included.
#include "tlXMLBase.h"

#include <gtest/gtest.h>

#include <sstream>
#include <vector>

using namespace tl;

namespace {

// Records which operation each call reached.
class RecordingWriter : public TXMLBase {
 public:
  using TXMLBase::AddAttrib;
  using TXMLBase::WriteElement;
  // One entry per call in call order, so the test can compare the whole sequence at once.
  std::vector<std::string> calls;

  // Overriding one overload hides the base's others of the same name, which is why the class has
  // using declarations for AddAttrib and WriteElement.
  void AddAttrib(const std::u16string&, const std::u16string&) override {
    calls.push_back("attr-text");
  }
  // The overload a string literal could slip into: a pointer converts to bool by a built-in
  // conversion, which C++ prefers to building a std::u16string.
  void AddAttrib(const std::u16string&, bool) override { calls.push_back("attr-bool"); }
  void AddAttrib(const std::u16string&, int32_t) override { calls.push_back("attr-int32"); }
  void AddAttrib(const std::u16string&, double) override { calls.push_back("attr-double"); }
  // Differs from the plain double overload only by the extra int32_t, so the argument count picks
  // between them.
  void AddAttrib(const std::u16string&, double, int32_t) override { calls.push_back("attr-fixed"); }
  void AddAttrib(const std::u16string&, int64_t) override { calls.push_back("attr-int64"); }
  void AddAttrib(const std::u16string&, const TGUID&) override { calls.push_back("attr-guid"); }
  void AddAttribColor(const std::u16string&, TColor) override { calls.push_back("attr-color"); }
  void AddAttribHex(const std::u16string&, int32_t) override { calls.push_back("attr-hex"); }
  void CreateElement(const std::u16string&, const std::u16string&) override {
    calls.push_back("create");
  }
  void CloseElement() override { calls.push_back("close"); }
  void WriteElement(const std::u16string&, const std::u16string&) override {
    calls.push_back("el-text");
  }
  // Narrow text has its own label, "el-ansi", to tell it from the UTF-16 overload.
  void WriteElement(const std::u16string&, const std::string&) override {
    calls.push_back("el-ansi");
  }
  void WriteElement(const std::u16string&, int32_t) override { calls.push_back("el-int32"); }
  void WriteElement(const std::u16string&, int64_t) override { calls.push_back("el-int64"); }
  void WriteElement(const std::u16string&, uint32_t) override { calls.push_back("el-uint32"); }
  void WriteElement(const std::u16string&, double) override { calls.push_back("el-double"); }
  void WriteElement(const std::u16string&, bool) override { calls.push_back("el-bool"); }
  // An exact match for uint16_t; without it the value would be promoted to int and land in the
  // int32_t overload.
  void WriteElement(const std::u16string&, uint16_t) override { calls.push_back("el-uint16"); }
  void WriteElement(const std::u16string&, const TGUID&) override { calls.push_back("el-guid"); }
  void WriteHex(const std::u16string&, uint32_t) override { calls.push_back("hex-uint32"); }
  void WriteHex(const std::u16string&, int64_t) override { calls.push_back("hex-int64"); }
  void WriteDateTime(const std::u16string&, TDateTime) override { calls.push_back("datetime"); }
  // The result is the stream's state after the write, so a failed stream gives false.
  bool SaveToStream(std::ostream& s) override { return static_cast<bool>(s << "<x/>"); }
};

}  // namespace

// Calls go through a TXMLBase reference, so the compiler picks the overload from the interface's
// declarations, and virtual dispatch then reaches the recorder. Calling w directly would test the
// recorder's own overload set instead.
TEST(TlXMLBase, CallsThroughTheInterfaceReachTheOverloadOfTheValuesType) {
  RecordingWriter w;
  TXMLBase& x = w;
  x.CreateElement(u"root", u"");
  // Must be recorded as text, not as bool.
  x.AddAttrib(u"a", u"literal");
  x.AddAttrib(u"a", std::u16string(u"s"));
  x.AddAttrib(u"a", true);
  x.AddAttrib(u"a", 5);
  x.AddAttrib(u"a", 0.5);
  x.AddAttrib(u"a", 0.5, 2);
  // The braces fix the type: a bare 5 is an int and goes to the int32_t overload, as two calls
  // earlier.
  x.AddAttrib(u"a", int64_t{5});
  x.AddAttrib(u"a", TGUID{});
  x.AddAttribColor(u"c", 0xFFABCDEF);
  x.AddAttribHex(u"h", -1);
  x.WriteElement(u"e", u"literal");
  // The same trap with a narrow literal: it has to arrive as "el-ansi", not "el-bool".
  x.WriteElement(u"e", "ansi literal");
  x.WriteElement(u"e", std::string("ansi"));
  x.WriteElement(u"e", 5);
  x.WriteElement(u"e", int64_t{5});
  // The u suffix makes this unsigned, and so an exact match for uint32_t.
  x.WriteElement(u"e", 5u);
  x.WriteElement(u"e", 0.5);
  x.WriteElement(u"e", false);
  x.WriteElement(u"e", uint16_t{65535});
  x.WriteElement(u"e", TGUID{});
  x.WriteHex(u"h", 0u);
  x.WriteHex(u"h", int64_t{-1});
  // Noon on 1 February 2021: 44228 days after 30 December 1899, plus half a day.
  x.WriteDateTime(u"d", 44228.5);
  x.CloseElement();
  // One label for each call above, in the same order. A call that is added, removed or moved needs
  // the same change here, since the vectors are compared whole.
  const std::vector<std::string> expected = {
      "create",      "attr-text",  "attr-text",  "attr-bool", "attr-int32",
      "attr-double", "attr-fixed", "attr-int64", "attr-guid", "attr-color",
      "attr-hex",    "el-text",    "el-ansi",    "el-ansi",   "el-int32",
      "el-int64",    "el-uint32",  "el-double",  "el-bool",   "el-uint16",
      "el-guid",     "hex-uint32", "hex-int64",  "datetime",  "close"};
  EXPECT_EQ(w.calls, expected);
  // The text written by the recorder's SaveToStream shows that this call too is dispatched through
  // the interface.
  std::ostringstream out;
  EXPECT_TRUE(x.SaveToStream(out));
  EXPECT_EQ(out.str(), "<x/>");
}

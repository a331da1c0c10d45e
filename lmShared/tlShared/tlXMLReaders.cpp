/*
 * Reads typed values out of element texts and attribute values, falling back to the caller's
 * Default when the parsers of tlXMLParse refuse the text. How blanks are treated differs by
 * reader: those taking a non-const reference trim the stored string first, the float and date-time
 * parsers trim a view of their own, while GUIDs and booleans are matched as they stand. Several
 * attribute readers simply forward to their text counterparts.
 */
#include "tlXMLReaders.h"

#include <cfloat>
#include <cmath>

#include "tlBase64.h"
#include "tlXMLParse.h"
#include "tl_codepage.h"

namespace tl {

namespace {

void StoreTrimmed(std::u16string& Text) {
  std::u16string_view t = XMLTrim(Text);
  // Trimming can only shorten, so equal sizes mean equal text and the assignment is skipped. The
  // temporary string matters because t points into Text.
  if (t.size() != Text.size()) Text = std::u16string(t);
}

// Decimal or prefixed hexadecimal, else plain hexadecimal digits.
template <typename Int, bool (*Whole)(std::u16string_view, Int&),
          bool (*Hex)(std::u16string_view, Int&)>
Int WithHexFallback(std::u16string_view Text, Int Default) {
  Int v;
  // Order decides what bare digits mean: "10" is 10, while "1A" fails as decimal and becomes 26.
  // "-1A" fails both ways, as the plain hexadecimal form takes no sign.
  if (Whole(Text, v) || Hex(Text, v)) return v;
  return Default;
}

}  // namespace

std::u16string XMLTextAsString(const std::u16string& Text, const std::u16string& Default) {
  return XMLTrim(Text).empty() ? Default : Text;
}

std::string XMLTextAsAnsiString(const std::u16string& Text, const std::u16string& Default) {
  return win32::Utf16ToAnsi(XMLTextAsString(Text, Default));
}

std::u16string XMLTextAsWideString(const std::u16string& Text, const std::u16string& Default) {
  // A text of blanks alone is kept here, whereas XMLTextAsString replaces it with Default.
  return Text.empty() ? Default : Text;
}

const char16_t* XMLTextAsPChar(const std::u16string& Text, const char16_t* Default) {
  return Text.empty() ? Default : Text.c_str();
}

int32_t XMLTextAsInteger(std::u16string& Text, int32_t Default) {
  StoreTrimmed(Text);
  return WithHexFallback<int32_t, XMLTryStrToInt, XMLTryHexToInt>(Text, Default);
}

uint32_t XMLTextAsDWORD(std::u16string& Text, uint32_t Default) {
  StoreTrimmed(Text);
  int64_t v;
  // Parsed as 64 bits so that 4294967295 fits; the cast keeps the low 32 bits, so "-1" gives the
  // same 0xFFFFFFFF. Bare hexadecimal such as "1A" gives Default here, unlike in XMLAttribAsDWORD.
  return XMLTryStrToInt64(Text, v) ? static_cast<uint32_t>(v) : Default;
}

uint32_t XMLTextAsDWORDHex(std::u16string& Text, uint32_t Default) {
  StoreTrimmed(Text);
  int32_t v;
  return XMLTryHexToInt(Text, v) ? static_cast<uint32_t>(v) : Default;
}

int64_t XMLTextAsInt64(std::u16string& Text, int64_t Default) {
  StoreTrimmed(Text);
  return WithHexFallback<int64_t, XMLTryStrToInt64, XMLTryHexToInt64>(Text, Default);
}

bool XMLTextAsBool(const std::u16string& Text, bool Default) {
  // Any other non-empty text, "true" and " 1" included, is false and not Default.
  return Text.empty() ? Default : Text == u"1";
}

double XMLTextAsFloat(const std::u16string& Text, double Default) {
  double v;
  return XMLTryStrToFloat(Text, v) ? v : Default;
}

TDateTime XMLTextAsDateTime(const std::u16string& Text, TDateTime Default) {
  TDateTime v;
  return XMLTryStrToDateTime(Text, v) ? v : Default;
}

std::u16string XMLTextAsBase64String(const std::u16string& Text, const std::u16string& Default) {
  if (Text.empty()) return Default;
  return win32::AnsiToUtf16(Base64Decode(win32::Utf16ToAnsi(Text)));
}

bool XMLTextAsGUID(const std::u16string& Text, TGUID& GUID) {
  return XMLTryStrToGUID(Text, GUID);
}

TGUID XMLTextAsGUID(const std::u16string& Text, const TGUID* Default) {
  TGUID g;
  if (XMLTryStrToGUID(Text, g)) return g;
  return Default ? *Default : TGUID{};
}

std::u16string XMLAttribAsString(const std::u16string& Value, const std::u16string& Default) {
  return Value.empty() ? Default : Value;
}

int32_t XMLAttribAsInteger(const std::u16string& Value, int32_t Default) {
  if (Value.empty()) return Default;
  return WithHexFallback<int32_t, XMLTryStrToInt, XMLTryHexToInt>(Value, Default);
}

int64_t XMLAttribAsInt64(std::u16string& Value, int64_t Default) {
  return XMLTextAsInt64(Value, Default);
}

uint32_t XMLAttribAsDWORD(std::u16string& Value, uint32_t Default) {
  StoreTrimmed(Value);
  return static_cast<uint32_t>(WithHexFallback<int64_t, XMLTryStrToInt64, XMLTryHexToInt64>(
      Value, static_cast<int64_t>(Default)));
}

uint32_t XMLAttribAsDWORDHex(std::u16string& Value, uint32_t Default) {
  StoreTrimmed(Value);
  int64_t v;
  // Reads 64 bits and keeps the low 32, so "1FFFFFFFF" gives 0xFFFFFFFF, where XMLTextAsDWORDHex
  // returns Default.
  return XMLTryHexToInt64(Value, v) ? static_cast<uint32_t>(v) : Default;
}

bool XMLAttribAsBool(const std::u16string& Value, bool Default) {
  return XMLTextAsBool(Value, Default);
}

float XMLAttribAsSingle(const std::u16string& Value, float Default) {
  double v;
  // A value beyond a 32-bit float gives no value of that kind.
  if (Value.empty() || !XMLTryStrToFloat(Value, v) || std::fabs(v) > FLT_MAX) return Default;
  // The range test above matters because converting a double outside float's range is undefined.
  return static_cast<float>(v);
}

double XMLAttribAsFloat(const std::u16string& Value, double Default) {
  return XMLTextAsFloat(Value, Default);
}

TGUID XMLAttribAsGUID(const std::u16string& Value, const TGUID* Default) {
  return XMLTextAsGUID(Value, Default);
}

}  // namespace tl

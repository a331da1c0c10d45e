// The fixed, locale-independent text forms of the values an XML document
// holds: numbers, hexadecimal, Booleans, GUIDs, colours and date-times. A
// document written on one machine reads the same on every other.
#pragma once

#include <cstdint>
#include <string>

#include "tlDateTime.h"
#include "tlStringTools.h"
#include "tlXMLBase.h"

namespace tl {

// The number and date formats of every conversion in the XML model.
struct TXMLFormatSettings {
  char16_t DecimalSeparator;
  char16_t DateSeparator;
  char16_t TimeSeparator;
  const char16_t* ShortDateFormat;
  const char16_t* ShortTimeFormat;
};
const TXMLFormatSettings& XMLFormatSettings();

// Up to 15 significant digits, no trailing zeros, "." before the fraction;
// fixed notation for magnitudes from 0.00001 up to 15 integer digits,
// otherwise scientific ("1.5E20", "1E-6"). "NAN", "INF" and "-INF" for the
// values that are not numbers.
std::u16string XMLFloatToStr(double Value);
// Exactly Digits (0..18) digits after "."; an integer part of more than 18
// digits falls back to the scientific form above.
std::u16string XMLFloatToStrFixed(double Value, int32_t Digits);
std::u16string XMLIntToStr(int64_t Value);
std::u16string XMLUIntToStr(uint64_t Value);
// Upper-case hexadecimal with at least Digits digits (and at least one).
std::u16string XMLIntToHex(uint64_t Value, int32_t Digits = 1);
std::u16string XMLBoolToStr(bool Value);
// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case.
std::u16string XMLGUIDToStr(const TGUID& Value);
// Red, green, blue as two upper-case hexadecimal digits each; the high byte
// is ignored.
std::u16string XMLColorToStr(TColor Value);
// "dd-mm-yyyy hh:nn:ss", always with ":" between the time parts.
std::u16string XMLDateTimeToStr(TDateTime Value);

}  // namespace tl

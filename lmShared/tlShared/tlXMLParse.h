// Reading values from XML texts in the fixed formats of tlXMLFormat. Each
// routine gives false, and leaves Value as it was, when the text holds no
// value of its kind.
#pragma once

#include <cstdint>
#include <string_view>

#include "tlDateTime.h"
#include "tlStringTools.h"

namespace tl {

// The text without the characters up to U+0020 at both ends.
std::u16string_view XMLTrim(std::u16string_view Text);

// A whole number: optional leading spaces, an optional sign, then decimal
// digits, or hexadecimal digits after "$", "x" or "0x" (x in either case);
// nothing may follow. Decimal values must fit the signed width; hexadecimal
// ones may use the whole width, read as the two's complement pattern (so
// "$FFFFFFFF" gives -1 as 32 bits).
bool XMLTryStrToInt(std::u16string_view Text, int32_t& Value);
bool XMLTryStrToInt64(std::u16string_view Text, int64_t& Value);
// Hexadecimal digits alone (no sign, no prefix, no blanks): the grammar above
// with "$" put in front.
bool XMLTryHexToInt(std::u16string_view Text, int32_t& Value);
bool XMLTryHexToInt64(std::u16string_view Text, int64_t& Value);

// A decimal number with "." before the fraction and an optional exponent;
// blanks around it are allowed. Values beyond a double are refused.
bool XMLTryStrToFloat(std::u16string_view Text, double& Value);

// "dd-mm-yyyy hh:nn:ss": the date, the date and a time, or a time alone.
// Day and month take one or two digits, the year four; the time is hours and
// minutes with optional seconds and optional ".zzz" milliseconds. Blanks
// around it are allowed.
bool XMLTryStrToDateTime(std::u16string_view Text, TDateTime& Value);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" with hexadecimal digits in either
// case, nothing around it.
bool XMLTryStrToGUID(std::u16string_view Text, TGUID& Value);

}  // namespace tl

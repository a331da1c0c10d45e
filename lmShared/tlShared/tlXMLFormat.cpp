/*
 * Turns numbers, GUIDs, colours and date-times into fixed text without consulting the locale. The
 * floating-point forms first divert NaN and infinities, then let std::to_chars do the rounding;
 * the general form rebuilds its text from the resulting digits and exponent, and the fixed form
 * falls back to it for large magnitudes. GUIDs and colours are assembled from the hexadecimal
 * routine. No state is shared except a constant settings object, which the conversions here do not
 * read.
 */
#include "tlXMLFormat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include "tl_codepage.h"

namespace tl {

namespace {

constexpr int kGeneralPrecision = 15;
// The general form stays fixed from this exponent...
constexpr int kMinFixedExponent = -5;
// ...up to this one (15 digits before the separator).
constexpr int kMaxFixedExponent = kGeneralPrecision - 1;
// With magnitudes below 1e18, the longest fixed text is a sign, 18 digits, a point and 18 more, 38
// characters, which fits the 64-byte buffer.
constexpr int kMaxFixedDigits = 18;
constexpr double kMaxFixedMagnitude = 1e18;
constexpr char16_t kHexDigits[] = u"0123456789ABCDEF";

// Widens char by char, so it is right for ASCII input only.
std::u16string Ascii(std::string_view s) {
  return std::u16string(s.begin(), s.end());
}

bool NotANumber(double Value, std::u16string& Out) {
  if (std::isnan(Value)) {
    Out = u"NAN";
    return true;
  }
  if (std::isinf(Value)) {
    Out = Value < 0 ? u"-INF" : u"INF";
    return true;
  }
  return false;
}

}  // namespace

const TXMLFormatSettings& XMLFormatSettings() {
  static const TXMLFormatSettings settings{u'.', u'-', u':', u"dd-mm-yyyy", u"hh:nn:ss"};
  return settings;
}

std::u16string XMLFloatToStr(double Value) {
  std::u16string special;
  if (NotANumber(Value, special)) return special;
  // Negative zero compares equal too, so it loses its sign here.
  if (Value == 0) return u"0";
  // d.dddddddddddddde±x: the 15 significant digits, rounded, and the exponent.
  char buf[64];
  // Rounding comes before the exponent is read, so a carry can change the notation:
  // 999999999999999.875 becomes 1.00000000000000e+15 and is written "1E15".
  auto r = std::to_chars(buf, buf + sizeof buf, std::fabs(Value), std::chars_format::scientific,
                         kGeneralPrecision - 1);
  std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = sci.find('e');
  std::string digits;
  digits += sci[0];
  digits.append(sci.substr(2, e - 2));
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();
  // atoi accepts the leading "+" that to_chars writes, as in "+15".
  const int exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());

  std::string out = Value < 0 ? "-" : "";
  if (exponent >= kMinFixedExponent && exponent <= kMaxFixedExponent) {
    if (exponent < 0) {
      out += "0.";
      // For 0.00125 the exponent is -3 and the digits "125", so two zeros go in between.
      out.append(static_cast<size_t>(-exponent - 1), '0');
      out += digits;
    } else {
      // For 1500 the digits are "15" and the exponent 3: four integer places, two of them padded.
      const size_t int_len = static_cast<size_t>(exponent) + 1;
      if (digits.size() <= int_len) {
        out += digits;
        out.append(int_len - digits.size(), '0');
      } else {
        out.append(digits, 0, int_len);
        out += '.';
        out.append(digits, int_len);
      }
    }
  } else {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent);
  }
  return Ascii(out);
}

std::u16string XMLFloatToStrFixed(double Value, int32_t Digits) {
  std::u16string special;
  if (NotANumber(Value, special)) return special;
  if (std::fabs(Value) >= kMaxFixedMagnitude) return XMLFloatToStr(Value);
  Digits = std::clamp(Digits, 0, kMaxFixedDigits);
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, Value, std::chars_format::fixed, Digits);
  std::string out(buf, r.ptr);
  // A negative value that rounds to zero is written as zero.
  if (out[0] == '-' && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return Ascii(out);
}

std::u16string XMLIntToStr(int64_t Value) {
  return Ascii(std::to_string(Value));
}

std::u16string XMLUIntToStr(uint64_t Value) {
  return Ascii(std::to_string(Value));
}

std::u16string XMLIntToHex(uint64_t Value, int32_t Digits) {
  std::u16string out;
  // The do loop gives zero its one digit.
  do {
    out += kHexDigits[Value & 15];
    Value >>= 4;
  } while (Value != 0);
  // Digits are still lowest first, so padding goes at the end: 0x1A with 4 digits runs "A1",
  // "A100", "001A".
  if (Digits > static_cast<int32_t>(out.size()))
    out.append(static_cast<size_t>(Digits) - out.size(), u'0');
  std::reverse(out.begin(), out.end());
  return out;
}

std::u16string XMLBoolToStr(bool Value) {
  return Value ? u"1" : u"0";
}

std::u16string XMLGUIDToStr(const TGUID& Value) {
  std::u16string out = u"{";
  out += XMLIntToHex(Value.D1, 8);
  out += u'-';
  out += XMLIntToHex(Value.D2, 4);
  out += u'-';
  out += XMLIntToHex(Value.D3, 4);
  out += u'-';
  for (int i = 0; i < 8; ++i) {
    if (i == 2) out += u'-';
    out += XMLIntToHex(Value.D4[i], 2);
  }
  out += u'}';
  return out;
}

std::u16string XMLColorToStr(TColor Value) {
  // Red is the lowest byte: 0xFF8000 gives "0080FF".
  return XMLIntToHex(Value & 0xFF, 2) + XMLIntToHex((Value >> 8) & 0xFF, 2) +
         XMLIntToHex((Value >> 16) & 0xFF, 2);
}

std::u16string XMLDateTimeToStr(TDateTime Value) {
  return win32::AnsiToUtf16(FormatDateTime("dd-mm-yyyy hh:nn:ss", Value));
}

}  // namespace tl

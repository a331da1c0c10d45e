// Text encodings. Program text is UTF-8 in std::string; the system's ANSI
// code page is fixed to Windows-1252, where the five bytes the code page
// leaves undefined map to the C1 controls of the same value so every byte
// round-trips.
#pragma once

#include <string>
#include <string_view>

namespace win32 {

// One ANSI byte to its Unicode code point.
char32_t AnsiCharToUnicode(unsigned char c);
// A code point to its ANSI byte; '?' when the code page has none.
char UnicodeToAnsiChar(char32_t cp);

std::string AnsiToUtf8(std::string_view ansi);
// Characters outside the code page become '?'.
std::string Utf8ToAnsi(std::string_view utf8);
std::u16string AnsiToUtf16(std::string_view ansi);
// Characters outside the code page become '?', one for a surrogate pair.
std::string Utf16ToAnsi(std::u16string_view text);

// Decodes UTF-8; malformed bytes become U+FFFD.
std::u32string Utf8ToUtf32(std::string_view utf8);
std::string Utf32ToUtf8(std::u32string_view text);
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view text);
void AppendUtf8(std::string& out, char32_t cp);

}  // namespace win32

// Text: drawing a string at a point, formatted drawing in a rectangle and
// measuring. Strings are UTF-8; a length of -1 means up to the terminating
// zero. Glyphs come from FreeType; sizes are at 96 dots per inch.
#pragma once

#include "gdi_types.h"

namespace win32 {

// DrawText formats.
constexpr UINT DT_TOP = 0x0;
constexpr UINT DT_LEFT = 0x0;
constexpr UINT DT_CENTER = 0x1;
constexpr UINT DT_RIGHT = 0x2;
constexpr UINT DT_VCENTER = 0x4;
constexpr UINT DT_BOTTOM = 0x8;
constexpr UINT DT_WORDBREAK = 0x10;
constexpr UINT DT_SINGLELINE = 0x20;
constexpr UINT DT_EXPANDTABS = 0x40;
constexpr UINT DT_NOCLIP = 0x100;
constexpr UINT DT_CALCRECT = 0x400;
constexpr UINT DT_NOPREFIX = 0x800;
constexpr UINT DT_END_ELLIPSIS = 0x8000;
constexpr UINT DT_RTLREADING = 0x20000;

struct TEXTMETRIC {
  LONG tmHeight = 0;
  LONG tmAscent = 0;
  LONG tmDescent = 0;
  LONG tmInternalLeading = 0;
  LONG tmExternalLeading = 0;
  LONG tmAveCharWidth = 0;
  LONG tmMaxCharWidth = 0;
  LONG tmWeight = 0;
  BYTE tmItalic = 0;
  BYTE tmUnderlined = 0;
  BYTE tmStruckOut = 0;
};

// Draws the text with its cell's top-left corner at (x, y), in the text
// colour; with OPAQUE the cells are first filled with the background colour.
BOOL TextOut(HDC dc, int x, int y, const char* text, int length);
// As TextOut, clipped to `clip` when given; `opaque_fill` also fills the
// clip rectangle with the background colour first (ETO_OPAQUE).
constexpr UINT ETO_OPAQUE = 0x2;
constexpr UINT ETO_CLIPPED = 0x4;
BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* clip, const char* text, int length);
BOOL GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size);
BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics);
// Formats and draws text in `rect`:
// - lines break at CR/LF unless DT_SINGLELINE; with DT_WORDBREAK also between
//   words where a line would pass the right edge (a word longer than the
//   width stays whole on its own line);
// - DT_EXPANDTABS makes tabs advance to the next multiple of eight average
//   character widths; otherwise a tab is drawn as a space;
// - unless DT_NOPREFIX, "&x" draws x underlined and "&&" draws "&";
// - DT_CENTER / DT_RIGHT align each line; DT_VCENTER / DT_BOTTOM place a
//   single line (DT_SINGLELINE) vertically;
// - DT_END_ELLIPSIS cuts a line wider than `rect` and ends it in "...";
// - DT_RTLREADING changes nothing: text is always laid out left to right;
// - the text is clipped to `rect` unless DT_NOCLIP;
// - DT_CALCRECT draws nothing and sets rect.right to left + the widest line
//   and rect.bottom to top + the height of all lines.
// Returns the height of the text; with DT_VCENTER or DT_BOTTOM the offset of
// the text's bottom from rect.top. 0 on error.
int DrawText(HDC dc, const char* text, int length, RECT* rect, UINT format);

}  // namespace win32

// Drawing objects: pens, brushes, fonts and bitmaps, their stock instances,
// selection into a device context and deletion. An object selected into a
// device context (or held by a saved state of one) stays alive after
// DeleteObject until the last such use ends.
#pragma once

#include <string>

#include "gdi_types.h"

namespace win32 {

// Pen styles. Dashed styles draw solid here: no caller of this layer uses them.
constexpr int PS_SOLID = 0;
constexpr int PS_DASH = 1;
constexpr int PS_DOT = 2;
constexpr int PS_DASHDOT = 3;
constexpr int PS_DASHDOTDOT = 4;
constexpr int PS_NULL = 5;
constexpr int PS_INSIDEFRAME = 6;

// Brush styles.
constexpr UINT BS_SOLID = 0;
constexpr UINT BS_NULL = 1;
constexpr UINT BS_HOLLOW = BS_NULL;

struct LOGBRUSH {
  UINT lbStyle = BS_SOLID;
  COLORREF lbColor = 0;
  std::uintptr_t lbHatch = 0;
};

// Font weights, character set and quality values callers pass through.
constexpr LONG FW_DONTCARE = 0;
constexpr LONG FW_NORMAL = 400;
constexpr LONG FW_BOLD = 700;
constexpr BYTE DEFAULT_CHARSET = 1;
constexpr BYTE DEFAULT_QUALITY = 0;
constexpr int LF_FACESIZE = 32;

// A logical font. lfHeight < 0 is the character (em) height in pixels,
// lfHeight > 0 the cell height (ascent + descent), 0 the default size.
struct LOGFONT {
  LONG lfHeight = 0;
  LONG lfWidth = 0;
  LONG lfEscapement = 0;
  LONG lfOrientation = 0;
  LONG lfWeight = FW_NORMAL;
  BYTE lfItalic = 0;
  BYTE lfUnderline = 0;
  BYTE lfStrikeOut = 0;
  BYTE lfCharSet = DEFAULT_CHARSET;
  BYTE lfOutPrecision = 0;
  BYTE lfClipPrecision = 0;
  BYTE lfQuality = DEFAULT_QUALITY;
  BYTE lfPitchAndFamily = 0;
  std::string lfFaceName;  // UTF-8
};

struct BITMAP {
  LONG bmType = 0;
  LONG bmWidth = 0;
  LONG bmHeight = 0;
  LONG bmWidthBytes = 0;
  WORD bmPlanes = 1;
  WORD bmBitsPixel = 32;
  void* bmBits = nullptr;
};

// Stock objects.
constexpr int WHITE_BRUSH = 0;
constexpr int LTGRAY_BRUSH = 1;
constexpr int GRAY_BRUSH = 2;
constexpr int DKGRAY_BRUSH = 3;
constexpr int BLACK_BRUSH = 4;
constexpr int NULL_BRUSH = 5;
constexpr int HOLLOW_BRUSH = NULL_BRUSH;
constexpr int WHITE_PEN = 6;
constexpr int BLACK_PEN = 7;
constexpr int NULL_PEN = 8;
constexpr int SYSTEM_FONT = 13;
constexpr int DEFAULT_GUI_FONT = 17;

// Object kinds as GetObjectType reports them.
constexpr DWORD OBJ_PEN = 1;
constexpr DWORD OBJ_BRUSH = 2;
constexpr DWORD OBJ_DC = 3;
constexpr DWORD OBJ_FONT = 6;
constexpr DWORD OBJ_BITMAP = 7;
constexpr DWORD OBJ_REGION = 8;
constexpr DWORD OBJ_MEMDC = 10;

HPEN CreatePen(int style, int width, COLORREF color);
HBRUSH CreateSolidBrush(COLORREF color);
HBRUSH CreateBrushIndirect(const LOGBRUSH& brush);
HFONT CreateFontIndirect(const LOGFONT& font);
// A bitmap of width x height; `bits_per_pixel` is kept for GetObject (1, 4,
// 8, 16, 24 or 32) but pixels are always stored as 0x00BBGGRR. `bits`, when
// given, holds rows of 0x00BBGGRR values, top to bottom. New pixels are black.
HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits);
// A 32-bit bitmap whatever `dc` holds (this layer's screen is 32-bit).
HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);

HGDIOBJ GetStockObject(int index);
// Selects a pen, brush, font or bitmap (bitmaps into memory contexts only)
// and returns the previous one; a region becomes the clip region (see
// SelectClipRgn) and the result is the region complexity. nullptr on error.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
HGDIOBJ GetCurrentObject(HDC dc, UINT type);
BOOL DeleteObject(HGDIOBJ object);
DWORD GetObjectType(HGDIOBJ object);
// The object's description: LOGFONT for fonts, BITMAP for bitmaps,
// LOGBRUSH for brushes. False for other kinds or a bad handle.
BOOL GetFontObject(HFONT font, LOGFONT& out);
BOOL GetBitmapObject(HBITMAP bitmap, BITMAP& out);
BOOL GetBrushObject(HBRUSH brush, LOGBRUSH& out);

struct Surface;
// The pixels of a bitmap (for snapshots and for the canvas classes); nullptr
// for a bad handle.
Surface* BitmapSurface(HBITMAP bitmap);

}  // namespace win32

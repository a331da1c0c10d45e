// Device contexts: creation, the saved-state stack, the viewport origin,
// clipping and the text and stretching modes.
//
// Coordinates: a logical point plus the viewport origin is a device point;
// a device point plus the context's origin (CreateSurfaceDC) is a surface
// pixel. Clip regions are in device coordinates and are not moved by the
// viewport origin.
#pragma once

#include "gdi_types.h"

namespace win32 {

// Background modes for text.
constexpr int TRANSPARENT = 1;
constexpr int OPAQUE = 2;

// Stretching modes.
constexpr int BLACKONWHITE = 1;
constexpr int WHITEONBLACK = 2;
constexpr int COLORONCOLOR = 3;
constexpr int HALFTONE = 4;

// A memory context holding a 1 x 1 bitmap until another is selected. `dc` may
// be nullptr (the screen).
HDC CreateCompatibleDC(HDC dc);
BOOL DeleteDC(HDC dc);

// Pushes the whole state (objects, colours, modes, origin, clip, position);
// returns the new depth (1 for the first), 0 on error.
int SaveDC(HDC dc);
// Restores the state saved at depth `saved` (or, when negative, that many
// levels back) and drops it and every later one.
BOOL RestoreDC(HDC dc, int saved);

BOOL SetViewportOrgEx(HDC dc, int x, int y, POINT* previous);
BOOL GetViewportOrgEx(HDC dc, POINT* origin);
BOOL OffsetViewportOrgEx(HDC dc, int dx, int dy, POINT* previous);

// Clipping. The clip region is a copy of `region` (nullptr removes it);
// IntersectClipRect takes logical coordinates, ExcludeClipRect likewise.
int SelectClipRgn(HDC dc, HRGN region);
int ExtSelectClipRgn(HDC dc, HRGN region, int mode);
int IntersectClipRect(HDC dc, int left, int top, int right, int bottom);
int ExcludeClipRect(HDC dc, int left, int top, int right, int bottom);
// Bounding box of what can be drawn, in logical coordinates.
int GetClipBox(HDC dc, RECT* box);
// Copies the clip region into `region`: 1 when there is one, 0 when none.
int GetClipRgn(HDC dc, HRGN region);

COLORREF SetTextColor(HDC dc, COLORREF color);
COLORREF GetTextColor(HDC dc);
COLORREF SetBkColor(HDC dc, COLORREF color);
COLORREF GetBkColor(HDC dc);
int SetBkMode(HDC dc, int mode);
int GetBkMode(HDC dc);
int SetStretchBltMode(HDC dc, int mode);
int GetStretchBltMode(HDC dc);
BOOL SetBrushOrgEx(HDC dc, int x, int y, POINT* previous);

// Device capabilities: this layer's display is 96 dots per inch, 32 bits.
constexpr int HORZRES = 8;
constexpr int VERTRES = 10;
constexpr int BITSPIXEL = 12;
constexpr int LOGPIXELSX = 88;
constexpr int LOGPIXELSY = 90;
constexpr int kScreenDpi = 96;
int GetDeviceCaps(HDC dc, int index);

}  // namespace win32

// Drawing: lines, pixels, rectangles, region fills and block transfers. All
// coordinates are logical; every pixel written passes the clip.
#pragma once

#include <cstdint>

#include "gdi_types.h"

namespace win32 {

// Raster operations of the block transfers.
constexpr DWORD SRCCOPY = 0x00CC0020;
constexpr DWORD SRCPAINT = 0x00EE0086;
constexpr DWORD SRCAND = 0x008800C6;
constexpr DWORD SRCINVERT = 0x00660046;
constexpr DWORD PATCOPY = 0x00F00021;
constexpr DWORD DSTINVERT = 0x00550009;
constexpr DWORD BLACKNESS = 0x00000042;
constexpr DWORD WHITENESS = 0x00FF0062;

constexpr COLORREF CLR_INVALID = 0xFFFFFFFF;

BOOL MoveToEx(HDC dc, int x, int y, POINT* previous);
BOOL GetCurrentPositionEx(HDC dc, POINT* position);
// Draws from the current position towards (x, y) with the pen, leaving out
// the end point, and makes (x, y) the current position.
BOOL LineTo(HDC dc, int x, int y);
// Joined lines through the points; each segment leaves out its end point, so
// the last point is never drawn. The current position is not used or moved.
BOOL Polyline(HDC dc, const POINT* points, int count);
// Pen positions stepped by every line drawn so far in the process: a line
// steps only where its pen can reach the clip (for tests and benchmarks).
std::uint64_t LineStepsTaken();

COLORREF SetPixel(HDC dc, int x, int y, COLORREF color);
// CLR_INVALID outside the surface or the clip.
COLORREF GetPixel(HDC dc, int x, int y);

// Outline with the pen inside left .. right - 1, top .. bottom - 1 and the
// inside filled with the brush.
BOOL Rectangle(HDC dc, int left, int top, int right, int bottom);
// Fills left .. right - 1, top .. bottom - 1 with `brush` (no pen, brush
// not selected). A colour handle (system colour index + 1) is also accepted.
int FillRect(HDC dc, const RECT& rect, HBRUSH brush);
// A one-pixel border of `brush` along the inside of the rectangle.
int FrameRect(HDC dc, const RECT& rect, HBRUSH brush);
// Every pixel of the region (logical coordinates) with `brush`.
BOOL FillRgn(HDC dc, HRGN region, HBRUSH brush);
// The inner border of the region: a pixel of the region is painted when a
// pixel less than `width` columns to its left or right, or less than
// `height` rows above or below, lies outside the region.
BOOL FrameRgn(HDC dc, HRGN region, HBRUSH brush, int width, int height);

// Copies (or combines, by `rop`) width x height pixels from `src` at
// (src_x, src_y) onto `dest` at (x, y). Source pixels outside the source
// surface are not copied. `src` may be nullptr for the operations that need
// no source.
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            DWORD rop);
// Copies the source rectangle onto the destination rectangle, scaling each
// way; a negative extent mirrors. With HALFTONE each destination pixel is the
// area-weighted mean of the source pixels it covers (rounded to nearest per
// channel); with every other mode it takes the source pixel under its
// centre.
BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
                int src_width, int src_height, DWORD rop);

}  // namespace win32

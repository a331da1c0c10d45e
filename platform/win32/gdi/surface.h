// A pixel surface and the device contexts that draw into it. A window keeps
// one surface for its whole area (non-client part included); a memory bitmap
// is a surface too. Pixels are 0x00BBGGRR, rows top to bottom, no padding.
#pragma once

#include <cstdint>
#include <vector>

#include "gdi_types.h"

namespace win32 {

struct Surface {
  int width = 0;
  int height = 0;
  std::vector<std::uint32_t> pixels;

  void Resize(int w, int h, COLORREF fill = 0) {
    width = w < 0 ? 0 : w;
    height = h < 0 ? 0 : h;
    pixels.assign(static_cast<std::size_t>(width) * static_cast<std::size_t>(height), fill);
  }
  std::uint32_t& At(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  std::uint32_t At(int x, int y) const { return pixels[static_cast<std::size_t>(y) * width + x]; }
};

// A device context over `surface` whose logical (0,0) is at `origin` in
// surface coordinates and whose drawing is clipped to `clip` (surface
// coordinates, intersected with the surface). Used by the window layer for
// GetDC/GetWindowDC/BeginPaint. Free it with ReleaseSurfaceDC; the surface
// must outlive it.
HDC CreateSurfaceDC(Surface& surface, POINT origin, const RECT& clip);
void ReleaseSurfaceDC(HDC dc);

}  // namespace win32

// Block transfers: BitBlt and StretchBlt with the raster operations callers
// use. The source rectangle is read into a buffer first, so source and
// destination may overlap.
#include <cstdlib>
#include <optional>
#include <vector>

#include "gdi_dc.h"
#include "gdi_draw.h"
#include "gdi_internal.h"
#include "sys_colors.h"

namespace win32 {

namespace {

bool NeedsSource(DWORD rop) {
  return rop == SRCCOPY || rop == SRCPAINT || rop == SRCAND || rop == SRCINVERT;
}

bool KnownRop(DWORD rop) {
  return NeedsSource(rop) || rop == PATCOPY || rop == DSTINVERT || rop == BLACKNESS ||
         rop == WHITENESS;
}

std::uint32_t ApplyRop(DWORD rop, std::uint32_t dest, std::uint32_t src, std::uint32_t pattern) {
  switch (rop) {
    case SRCCOPY:
      return src;
    case SRCPAINT:
      return dest | src;
    case SRCAND:
      return dest & src;
    case SRCINVERT:
      return dest ^ src;
    case PATCOPY:
      return pattern;
    case DSTINVERT:
      return ~dest;
    case BLACKNESS:
      return 0;
    case WHITENESS:
      return 0xFFFFFF;
    default:
      return dest;
  }
}

// Source pixels of a width x height block read from logical (x, y) of `src`;
// pixels outside the source surface are empty.
struct SourceBlock {
  int width = 0;
  int height = 0;
  std::vector<std::optional<std::uint32_t>> pixels;
  const std::optional<std::uint32_t>& At(int x, int y) const {
    return pixels[static_cast<std::size_t>(y) * width + x];
  }
};

SourceBlock ReadSource(HDC src, int x, int y, int width, int height) {
  SourceBlock block;
  block.width = width;
  block.height = height;
  block.pixels.resize(static_cast<std::size_t>(width) * height);
  PixelTarget t(src);
  const Surface& s = t.surface();
  const POINT o = t.ToSurface(x, y);
  for (int j = 0; j < height; ++j) {
    for (int i = 0; i < width; ++i) {
      const int px = o.x + i;
      const int py = o.y + j;
      if (px >= 0 && py >= 0 && px < s.width && py < s.height)
        block.pixels[static_cast<std::size_t>(j) * width + i] = s.At(px, py);
    }
  }
  return block;
}

std::uint32_t PatternColor(HDC dc) {
  BrushObject* b = CurrentBrush(dc);
  return b != nullptr && b->style == BS_SOLID ? ResolveColor(b->color) : 0;
}

// Calls f(part) for each rectangle of the target's area within `block`
// (surface coordinates): the block's visible pixels, each once.
template <typename F>
void ForEachVisiblePart(PixelTarget& t, const RECT& block, F&& f) {
  auto visit = [&](const RECT& part) {
    const RECT c = Intersect(part, block);
    if (c.left < c.right && c.top < c.bottom) f(c);
  };
  if (t.Simple())
    visit(t.Box());
  else
    t.Area().ForEachRect(visit);
}

// Writes `pixel(i, j)` for the destination block at logical (x, y).
template <typename PixelAt>
void WriteBlock(HDC dest, int x, int y, int width, int height, DWORD rop, PixelAt pixel) {
  PixelTarget t(dest);
  const POINT o = t.ToSurface(x, y);
  const std::uint32_t pattern = PatternColor(dest);
  ForEachVisiblePart(t, RECT{o.x, o.y, o.x + width, o.y + height}, [&](const RECT& part) {
    for (int py = part.top; py < part.bottom; ++py) {
      std::uint32_t* row = &t.surface().At(0, py);
      for (int px = part.left; px < part.right; ++px) {
        const std::optional<std::uint32_t> s = pixel(px - o.x, py - o.y);
        if (NeedsSource(rop) && !s) continue;
        row[px] = ApplyRop(rop, row[px], s.value_or(0), pattern) & 0x00FFFFFFu;
      }
    }
  });
}

// A plain copy between two surfaces, or between parts of one surface that
// do not overlap: rows go straight from source to destination, without the
// buffered block. False when the copy needs the buffer.
bool CopyRows(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y) {
  PixelTarget t(dest);
  PixelTarget from(src);
  if (!t.Valid() || !from.Valid()) return true;
  const POINT o = t.ToSurface(x, y);
  const POINT so = from.ToSurface(src_x, src_y);
  Surface& source = from.surface();
  const RECT block{o.x, o.y, o.x + width, o.y + height};
  if (&source == &t.surface()) {
    const RECT read{so.x, so.y, so.x + width, so.y + height};
    const RECT overlap = Intersect(read, block);
    if (overlap.left < overlap.right && overlap.top < overlap.bottom) return false;
  }
  // Destination pixels whose source pixel lies outside the source surface
  // are left as they are.
  const RECT has_source{o.x - so.x, o.y - so.y, o.x - so.x + source.width,
                        o.y - so.y + source.height};
  ForEachVisiblePart(t, Intersect(block, has_source), [&](const RECT& part) {
    for (int py = part.top; py < part.bottom; ++py) {
      // Different surfaces, or rows that do not overlap: no aliasing.
      const std::uint32_t* __restrict in = &source.At(part.left - o.x + so.x, py - o.y + so.y);
      std::uint32_t* __restrict out = &t.surface().At(part.left, py);
      const int n = part.right - part.left;
      for (int i = 0; i < n; ++i) out[i] = in[i] & 0x00FFFFFFu;
    }
  });
  return true;
}

// For one axis: the source pixels each destination pixel covers and their
// weights. Destination pixel d spans [d * src_len, (d + 1) * src_len) and
// source pixel s spans [s * dest_len, (s + 1) * dest_len) on a common scale.
struct Weight {
  int source;
  std::int64_t weight;
};
std::vector<std::vector<Weight>> AxisWeights(int dest_len, int src_len) {
  std::vector<std::vector<Weight>> out(static_cast<std::size_t>(dest_len));
  for (int d = 0; d < dest_len; ++d) {
    const std::int64_t a0 = static_cast<std::int64_t>(d) * src_len;
    const std::int64_t a1 = a0 + src_len;
    for (int s = static_cast<int>(a0 / dest_len); s < src_len; ++s) {
      const std::int64_t b0 = static_cast<std::int64_t>(s) * dest_len;
      if (b0 >= a1) break;
      const std::int64_t b1 = b0 + dest_len;
      const std::int64_t overlap = std::min(a1, b1) - std::max(a0, b0);
      if (overlap > 0) out[static_cast<std::size_t>(d)].push_back({s, overlap});
    }
  }
  return out;
}

std::optional<std::uint32_t> AreaMean(const SourceBlock& block, const std::vector<Weight>& wx,
                                      const std::vector<Weight>& wy) {
  std::int64_t sum[3] = {0, 0, 0};
  std::int64_t total = 0;
  for (const Weight& y : wy) {
    for (const Weight& x : wx) {
      const auto& p = block.At(x.source, y.source);
      if (!p) continue;
      const std::int64_t w = x.weight * y.weight;
      total += w;
      for (int c = 0; c < 3; ++c) sum[c] += w * ((*p >> (8 * c)) & 0xFF);
    }
  }
  if (total == 0) return std::nullopt;
  std::uint32_t out = 0;
  for (int c = 0; c < 3; ++c)
    out |= static_cast<std::uint32_t>((sum[c] + total / 2) / total) << (8 * c);
  return out;
}

}  // namespace

BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
            DWORD rop) {
  if (!IsLiveDC(dest) || !KnownRop(rop)) return FALSE;
  if (NeedsSource(rop) && !IsLiveDC(src)) return FALSE;
  if (width <= 0 || height <= 0) return TRUE;
  if (rop == SRCCOPY && CopyRows(dest, x, y, width, height, src, src_x, src_y)) return TRUE;
  SourceBlock block;
  if (NeedsSource(rop)) block = ReadSource(src, src_x, src_y, width, height);
  WriteBlock(dest, x, y, width, height, rop, [&](int i, int j) -> std::optional<std::uint32_t> {
    if (block.pixels.empty()) return std::nullopt;
    return block.At(i, j);
  });
  return TRUE;
}

BOOL StretchBlt(HDC dest, int x, int y, int width, int height, HDC src, int src_x, int src_y,
                int src_width, int src_height, DWORD rop) {
  if (!IsLiveDC(dest) || !KnownRop(rop)) return FALSE;
  if (!NeedsSource(rop)) return BitBlt(dest, x, y, width, height, nullptr, 0, 0, rop);
  if (!IsLiveDC(src)) return FALSE;
  if (width == 0 || height == 0 || src_width == 0 || src_height == 0) return TRUE;
  // Negative extents: the rectangle lies left of (or above) its corner and
  // the image is mirrored when source and destination signs differ.
  const bool mirror_x = (width < 0) != (src_width < 0);
  const bool mirror_y = (height < 0) != (src_height < 0);
  if (width < 0) {
    x += width;
    width = -width;
  }
  if (height < 0) {
    y += height;
    height = -height;
  }
  if (src_width < 0) {
    src_x += src_width;
    src_width = -src_width;
  }
  if (src_height < 0) {
    src_y += src_height;
    src_height = -src_height;
  }
  // Same size both ways: every destination pixel is its one source pixel.
  if (!mirror_x && !mirror_y && width == src_width && height == src_height)
    return BitBlt(dest, x, y, width, height, src, src_x, src_y, rop);
  const SourceBlock block = ReadSource(src, src_x, src_y, src_width, src_height);
  const bool area = dest->state.stretch_mode == HALFTONE;
  const auto wx = AxisWeights(width, src_width);
  const auto wy = AxisWeights(height, src_height);
  WriteBlock(dest, x, y, width, height, rop, [&](int i, int j) -> std::optional<std::uint32_t> {
    const int di = mirror_x ? width - 1 - i : i;
    const int dj = mirror_y ? height - 1 - j : j;
    if (area)
      return AreaMean(block, wx[static_cast<std::size_t>(di)], wy[static_cast<std::size_t>(dj)]);
    // The source pixel under the destination pixel's centre.
    const int si =
        static_cast<int>((2 * static_cast<std::int64_t>(di) + 1) * src_width / (2 * width));
    const int sj =
        static_cast<int>((2 * static_cast<std::int64_t>(dj) + 1) * src_height / (2 * height));
    return block.At(si, sj);
  });
  return TRUE;
}

}  // namespace win32

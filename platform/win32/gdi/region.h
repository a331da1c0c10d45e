// Pixel sets as horizontal bands of disjoint spans: the representation of
// regions and clip areas. Rows and spans are half-open [top, bottom) and
// [left, right).
#pragma once

#include <vector>

#include "gdi_types.h"

namespace win32 {

struct Span {
  int left = 0;
  int right = 0;
  bool operator==(const Span&) const = default;
};

struct Band {
  int top = 0;
  int bottom = 0;
  std::vector<Span> spans;  // sorted, disjoint and not touching
};

class Region {
 public:
  enum class Op { And, Or, Xor, Diff };

  Region() = default;
  static Region FromRect(const RECT& r);
  static Region RoundRect(int left, int top, int right, int bottom, int ellipse_w, int ellipse_h);
  static Region Combine(const Region& a, const Region& b, Op op);

  bool Empty() const { return bands_.empty(); }
  bool Contains(int x, int y) const;
  RECT Box() const;
  void Offset(int dx, int dy);
  // NULLREGION, SIMPLEREGION or COMPLEXREGION.
  int Complexity() const;
  bool operator==(const Region& other) const;

  // Calls f(RECT) for every maximal rectangle of the region, top to bottom.
  template <typename F>
  void ForEachRect(F&& f) const {
    for (const Band& b : bands_)
      for (const Span& s : b.spans) f(RECT{s.left, b.top, s.right, b.bottom});
  }

 private:
  // Appends a band, joining it to the previous one when they touch and have
  // the same spans.
  void AppendBand(int top, int bottom, std::vector<Span> spans);
  const Band* BandAt(int y) const;

  std::vector<Band> bands_;
};

}  // namespace win32

/*
 * Builds pixel sets as sorted horizontal bands and combines them by cutting both operands at every
 * edge. Combine cuts the rows, CombineSpans cuts the columns within one strip, and Apply decides
 * each resulting cell. AppendBand then drops empty strips and joins equal neighbours, which gives
 * each pixel set one form; the equality test and Complexity depend on that. Bands have to be
 * appended from top to bottom.
 */
#include "region.h"

#include <algorithm>
#include <cmath>

#include "gdi_regions.h"

namespace win32 {

namespace {

bool Apply(Region::Op op, bool in_a, bool in_b) {
  switch (op) {
    case Region::Op::And:
      return in_a && in_b;
    case Region::Op::Or:
      return in_a || in_b;
    case Region::Op::Xor:
      return in_a != in_b;
    case Region::Op::Diff:
      return in_a && !in_b;
  }
  return false;
}

// Spans are sorted, so the search ends at the first one that starts right of x.
bool SpansContain(const std::vector<Span>& spans, int x) {
  for (const Span& s : spans) {
    if (x < s.left) return false;
    if (x < s.right) return true;
  }
  return false;
}

// Between two neighbouring edges neither operand changes, so testing the left end settles the
// whole piece. For [0,4) and [2,6) the pieces start at 0, 2 and 4: Or joins them into [0,6), Xor
// keeps [0,2) and [4,6).
std::vector<Span> CombineSpans(const std::vector<Span>& a, const std::vector<Span>& b,
                               Region::Op op) {
  std::vector<int> edges;
  for (const Span& s : a) edges.insert(edges.end(), {s.left, s.right});
  for (const Span& s : b) edges.insert(edges.end(), {s.left, s.right});
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  std::vector<Span> out;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const int x0 = edges[i];
    if (!Apply(op, SpansContain(a, x0), SpansContain(b, x0))) continue;
    if (!out.empty() && out.back().right == x0) {
      out.back().right = edges[i + 1];
    } else {
      out.push_back({x0, edges[i + 1]});
    }
  }
  return out;
}

}  // namespace

// A reversed or zero-sized rectangle gives the empty region; nothing is swapped here.
Region Region::FromRect(const RECT& r) {
  Region region;
  if (r.left < r.right && r.top < r.bottom)
    region.bands_.push_back({r.top, r.bottom, {{r.left, r.right}}});
  return region;
}

Region Region::RoundRect(int left, int top, int right, int bottom, int ellipse_w, int ellipse_h) {
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  // Like the rounded-rectangle outline, the region stops one pixel short of
  // the right and bottom edges.
  --right;
  --bottom;
  const int width = right - left;
  const int height = bottom - top;
  ellipse_w = std::min(std::abs(ellipse_w), width);
  ellipse_h = std::min(std::abs(ellipse_h), height);
  Region region;
  if (width <= 0 || height <= 0) return region;
  if (ellipse_w < 2 || ellipse_h < 2) return FromRect({left, top, right, bottom});
  const double a = ellipse_w / 2.0;
  const double b = ellipse_h / 2.0;
  const int corner_rows = ellipse_h / 2;
  auto inset_of_row = [&](int i) {
    // Measured at the row's centre. With a 2 by 2 ellipse a = b = 1, so row 0 has dy = 0.5 and q =
    // 0.75, and the inset is ceil(1 - 0.866) = 1 pixel.
    const double dy = b - i - 0.5;
    const double q = 1.0 - (dy / b) * (dy / b);
    return static_cast<int>(std::ceil(a - a * std::sqrt(q > 0 ? q : 0.0)));
  };
  for (int y = top; y < bottom; ++y) {
    const int from_top = y - top;
    const int from_bottom = bottom - 1 - y;
    const int row = std::min(from_top, from_bottom);
    const int inset = row < corner_rows ? inset_of_row(row) : 0;
    // Rounding up can use up a narrow row: 3 pixels wide under an ellipse 3 by 100 gives an inset
    // of 2 at row 0, and 2 < 1 fails, so no band is added.
    if (left + inset < right - inset) region.AppendBand(y, y + 1, {{left + inset, right - inset}});
  }
  return region;
}

Region Region::Combine(const Region& a, const Region& b, Op op) {
  std::vector<int> edges;
  for (const Band& band : a.bands_) edges.insert(edges.end(), {band.top, band.bottom});
  for (const Band& band : b.bands_) edges.insert(edges.end(), {band.top, band.bottom});
  std::sort(edges.begin(), edges.end());
  edges.erase(std::unique(edges.begin(), edges.end()), edges.end());
  Region out;
  static const std::vector<Span> kNone;
  for (std::size_t i = 0; i + 1 < edges.size(); ++i) {
    const Band* ba = a.BandAt(edges[i]);
    const Band* bb = b.BandAt(edges[i]);
    if (ba == nullptr && bb == nullptr) continue;
    out.AppendBand(edges[i], edges[i + 1],
                   CombineSpans(ba ? ba->spans : kNone, bb ? bb->spans : kNone, op));
  }
  return out;
}

void Region::AppendBand(int top, int bottom, std::vector<Span> spans) {
  // Dropping empty span lists lets Box call front() and back() on the spans of any stored band.
  if (spans.empty() || top >= bottom) return;
  if (!bands_.empty() && bands_.back().bottom == top && bands_.back().spans == spans) {
    bands_.back().bottom = bottom;
    return;
  }
  bands_.push_back({top, bottom, std::move(spans)});
}

const Band* Region::BandAt(int y) const {
  // Finds the first band whose bottom lies below y. With bands [0,2) and [4,6), y = 3 finds the
  // second, whose top 4 shows that y is in the gap.
  auto it = std::upper_bound(bands_.begin(), bands_.end(), y,
                             [](int v, const Band& band) { return v < band.bottom; });
  if (it == bands_.end() || y < it->top) return nullptr;
  return &*it;
}

bool Region::Contains(int x, int y) const {
  const Band* band = BandAt(y);
  return band != nullptr && SpansContain(band->spans, x);
}

RECT Region::Box() const {
  if (bands_.empty()) return {};
  RECT box{bands_.front().spans.front().left, bands_.front().top, bands_.front().spans.back().right,
           bands_.back().bottom};
  for (const Band& band : bands_) {
    box.left = std::min<LONG>(box.left, band.spans.front().left);
    box.right = std::max<LONG>(box.right, band.spans.back().right);
  }
  return box;
}

// A common shift keeps order and gaps, so no bands need joining again.
void Region::Offset(int dx, int dy) {
  for (Band& band : bands_) {
    band.top += dy;
    band.bottom += dy;
    for (Span& s : band.spans) {
      s.left += dx;
      s.right += dx;
    }
  }
}

int Region::Complexity() const {
  if (bands_.empty()) return NULLREGION;
  if (bands_.size() == 1 && bands_.front().spans.size() == 1) return SIMPLEREGION;
  return COMPLEXREGION;
}

bool Region::operator==(const Region& other) const {
  if (bands_.size() != other.bands_.size()) return false;
  for (std::size_t i = 0; i < bands_.size(); ++i) {
    if (bands_[i].top != other.bands_[i].top || bands_[i].bottom != other.bands_[i].bottom ||
        bands_[i].spans != other.bands_[i].spans)
      return false;
  }
  return true;
}

}  // namespace win32

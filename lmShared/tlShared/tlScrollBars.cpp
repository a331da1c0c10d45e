/*
 * Measures, hit-tests and paints scroll bars with images cut from a skin bitmap. Vertical bars are
 * turned on their side first, so one set of horizontal arithmetic serves both directions, and
 * rectangles are turned back just before painting. ThumbGeometry feeds both PartAtPoint and
 * PaintBar, which keeps the mouse areas in step with the picture. PaintBar divides the bar into
 * parts and PaintBarPart stretches the matching skin image over each. CurrentScrollWindow is
 * shared state that decides which window may show a pressed part.
 */
#include "tlScrollBars.h"

#include <utility>

#include "rect_tools.h"
#include "tlSharedResources.h"
#include "user_metrics.h"
#include "win32_muldiv.h"

namespace tl {

win32::HWND CurrentScrollWindow = nullptr;

namespace {

constexpr char kDefaultSkinResource[] = "SBIMG";
// Must equal the length along the bar of the images SkinThumbCap returns, or the caps are
// stretched.
constexpr int kThumbCapLength = 9;

// The rectangle laid out along x for the bar's direction.
win32::RECT AlongBar(const TScrollBar& bar, const win32::RECT& r) {
  // Swapping the axes twice restores the rectangle, so the same call converts in both directions.
  // A vertical bar at x 0 to 16, y 10 to 110 becomes x 10 to 110, y 0 to 16.
  return bar.nBarType == kVerticalBar ? win32::Transposed(r) : r;
}

constexpr win32::RECT Src(int x, int y, int w, int h) {
  return {x, y, x + w, y + h};
}

// 32-bit signed arithmetic as the bar's fields use it, without overflow traps.
std::int32_t Wrap(std::int64_t v) {
  // Keeps the low 32 bits: a range of 0 to 2147483647 counts 2147483648 positions and wraps to
  // -2147483648, which ThumbGeometry treats as no range.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

}  // namespace

TtlScrollBarImage::TtlScrollBarImage(vcl::TComponent* owner)
    : vcl::TComponent(owner), FBmp(std::make_unique<vcl::TBitmap>()) {}
TtlScrollBarImage::~TtlScrollBarImage() = default;

int ScrollBarMetric(const TScrollBar& bar, int which) {
  const bool horizontal = bar.nBarType == kHorizontalBar;
  if (!horizontal && bar.nBarType != kVerticalBar) return 0;
  if (which == kMetricArrowLength) {
    if (bar.nArrowLength >= 0) return bar.nArrowLength;
    // A negative length is a multiple of the system arrow size: -1 gives one system arrow, -2
    // twice that.
    return -bar.nArrowLength *
           win32::GetSystemMetrics(horizontal ? win32::SM_CXHSCROLL : win32::SM_CYVSCROLL);
  }
  if (bar.nArrowWidth >= 0) return bar.nArrowWidth;
  // The thickness across the bar, so the two directions use the opposite metrics from the length
  // above.
  return -bar.nArrowWidth *
         win32::GetSystemMetrics(horizontal ? win32::SM_CYHSCROLL : win32::SM_CXVSCROLL);
}

bool HasActiveRange(const win32::SCROLLINFO& info) {
  // Compared with nMax itself, not with the number of positions: for 0 to 100, a page of 100 is
  // active and one of 101 is not.
  if (info.nPage > static_cast<std::uint32_t>(info.nMax)) return false;
  if (info.nMax <= info.nMin) return false;
  if (info.nMax == 0) return false;
  return true;
}

bool AcceptsInput(const TScrollBar& bar) {
  // Both bits must be set to refuse input; a bar with one disabled arrow still accepts it.
  if ((bar.fScrollFlags & kScrollBothDisabled) == kScrollBothDisabled) return false;
  return (bar.fScrollFlags & kScrollThumbAlways) != 0 || HasActiveRange(bar.scrollInfo);
}

void ThumbGeometry(const TScrollBar& bar, const win32::RECT& rect, int& thumb_size,
                   int& thumb_pos) {
  const win32::RECT r = AlongBar(bar, rect);
  const win32::SCROLLINFO& si = bar.scrollInfo;
  const int arrow = ScrollBarMetric(bar, kMetricArrowLength);
  // Example: a bar from 0 to 200 with arrows of 17, range 0 to 99, page 10 and position 45. The
  // track is 166, the thumb 17 (16.6 rounded, if the minimum is no larger), the offset 45 * 149 /
  // 90 rounded to 75, and thumb_pos 92.
  int working = (r.right - r.left) - 2 * arrow;
  const std::int32_t range = Wrap(static_cast<std::int64_t>(si.nMax) - si.nMin + 1);
  const auto page_size = static_cast<std::int32_t>(si.nPage);
  if (si.nPage == 0) {
    thumb_size = arrow;
  } else if (range > 0) {
    thumb_size = win32::MulDiv(page_size, working, range);
    // The minimum may make the thumb longer than the track; PaintBar and PartAtPoint check for
    // that themselves.
    if (thumb_size < bar.nMinThumbSize) thumb_size = bar.nMinThumbSize;
  } else {
    thumb_size = 0;
  }
  int offset = 0;
  if (range > 0) {
    working -= thumb_size;
    // The last reachable position is range - page. Counting a missing page as 1 lets nMax put the
    // thumb at the very end.
    const std::int32_t page = si.nPage == 0 ? 1 : page_size;
    // A zero divisor gives -1, which the lower limit turns into 0.
    offset = win32::MulDiv(Wrap(static_cast<std::int64_t>(si.nPos) - si.nMin), working,
                           Wrap(static_cast<std::int64_t>(range) - page));
    if (offset < 0) offset = 0;
    if (offset > working) offset = working;
  }
  thumb_pos = r.left + arrow + offset;
}

int PartAtPoint(const TScrollBar& bar, const win32::RECT& rect, win32::POINT point) {
  const win32::RECT r = AlongBar(bar, rect);
  // The point is swapped like the rectangle, so x runs along the bar from here on.
  if (bar.nBarType == kVerticalBar) std::swap(point.x, point.y);
  if (point.y < r.top || point.y >= r.bottom) return kPartNone;
  int thumb_size = 0;
  int thumb_pos = 0;
  ThumbGeometry(bar, rect, thumb_size, thumb_pos);
  const int length = r.right - r.left;
  int arrow = ScrollBarMetric(bar, kMetricArrowLength);
  // Arrows that do not fit share the bar: at length 30 with arrows of 17, each gets 15. PaintBar
  // divides it the same way.
  if (length <= 2 * arrow) arrow = length / 2;
  const int x = point.x;
  if (x >= r.left && x < r.left + arrow) return kPartLeftUpArrow;
  if (x >= r.right - arrow && x < r.right) return kPartRightDownArrow;
  // A thumb that fills the track leaves nothing to drag or page through. The arrows were tested
  // before and still respond.
  if (thumb_size >= length - 2 * arrow) return kPartNone;
  if (x >= thumb_pos && x < thumb_pos + thumb_size) return kPartThumb;
  if (x >= r.left + arrow && x < thumb_pos) return kPartPageBefore;
  if (x >= thumb_pos + thumb_size && x < r.right - arrow) return kPartPageAfter;
  return kPartNone;
}

win32::RECT SkinSourceRect(std::int32_t bar_type, int part, bool pressed) {
  const bool vertical = bar_type == kVerticalBar;
  switch (part) {
    case kPartLeftUpArrow:
      return vertical ? (pressed ? Src(34, 34, 16, 18) : Src(0, 34, 16, 18))
                      : (pressed ? Src(38, 0, 18, 16) : Src(0, 0, 18, 16));
    case kPartRightDownArrow:
      return vertical ? (pressed ? Src(34, 53, 16, 18) : Src(0, 53, 16, 18))
                      : (pressed ? Src(38, 17, 18, 16) : Src(0, 17, 18, 16));
    case kPartPageBefore:
    case kPartPageAfter:
      // Track and corner have one image each, so pressed makes no difference to them.
      return vertical ? Src(17, 72, 16, 16) : Src(0, 72, 16, 16);
    case kPartThumb:
      return vertical ? (pressed ? Src(67, 108, 16, 7) : Src(0, 108, 16, 7))
                      : (pressed ? Src(42, 89, 7, 16) : Src(2, 89, 7, 16));
    case kPartCorner:
      return Src(91, 72, 7, 16);
    default:
      return {};
  }
}

win32::RECT SkinThumbCap(std::int32_t bar_type, bool end_cap, bool pressed) {
  if (bar_type == kVerticalBar) {
    if (end_cap) return pressed ? Src(84, 106, 16, 9) : Src(17, 106, 16, 9);
    return pressed ? Src(67, 106, 16, 9) : Src(0, 106, 16, 9);
  }
  if (end_cap) return pressed ? Src(50, 89, 9, 16) : Src(10, 89, 9, 16);
  return pressed ? Src(40, 89, 9, 16) : Src(0, 89, 9, 16);
}

TtlScrollBarImage* DefaultScrollBarImage() {
  // Built on the first call and kept until the program ends. Callers borrow the pointer and must
  // not delete it.
  static const std::unique_ptr<TtlScrollBarImage> image = [] {
    auto img = std::make_unique<TtlScrollBarImage>(nullptr);
    LinkSharedResources();
    // A missing or broken resource leaves the skin empty.
    img->Bitmap()->LoadFromResourceName(kDefaultSkinResource);
    return img;
  }();
  return image.get();
}

void PaintBarPart(TtlScrollBarImage* image, win32::HDC dc, std::int32_t bar_type,
                  const win32::RECT& rect, int part, bool pressed) {
  vcl::TBitmap* skin = (image != nullptr ? image : DefaultScrollBarImage())->Bitmap();
  win32::HDC src = skin->Canvas()->Handle();
  win32::SetStretchBltMode(dc, win32::HALFTONE);
  // HALFTONE stretching requires the brush origin to be set after the mode, or brushes may be
  // misaligned.
  win32::SetBrushOrgEx(dc, 0, 0, nullptr);
  auto copy = [&](const win32::RECT& to, const win32::RECT& from) {
    win32::StretchBlt(dc, to.left, to.top, to.right - to.left, to.bottom - to.top, src, from.left,
                      from.top, from.right - from.left, from.bottom - from.top, win32::SRCCOPY);
  };
  if (part != kPartThumb) {
    copy(rect, SkinSourceRect(bar_type, part, pressed));
    return;
  }
  // The thumb: a start cap, the middle stretched over length - 18 (negative
  // for a thumb shorter than both caps) and an end cap.
  const win32::RECT start = SkinThumbCap(bar_type, false, pressed);
  const win32::RECT middle = SkinSourceRect(bar_type, kPartThumb, pressed);
  const win32::RECT end = SkinThumbCap(bar_type, true, pressed);
  const win32::RECT& r = rect;
  if (bar_type == kVerticalBar) {
    copy({r.left, r.top, r.right, r.top + kThumbCapLength}, start);
    // A vertical thumb from 0 to 50 has caps at 0 to 9 and 41 to 50, with the middle filling 9 to
    // 41.
    copy({r.left, r.top + kThumbCapLength, r.right, r.bottom - kThumbCapLength}, middle);
    copy({r.left, r.bottom - kThumbCapLength, r.right, r.bottom}, end);
  } else {
    copy({r.left, r.top, r.left + kThumbCapLength, r.bottom}, start);
    copy({r.left + kThumbCapLength, r.top, r.right - kThumbCapLength, r.bottom}, middle);
    copy({r.right - kThumbCapLength, r.top, r.right, r.bottom}, end);
  }
}

bool PaintBar(const TScrollBar& bar, win32::HWND window, win32::HDC dc, const win32::RECT& rect,
              int pressed, TtlScrollBarImage* image) {
  const win32::RECT r = AlongBar(bar, rect);
  const int length = r.right - r.left;
  // Nothing is painted for an empty or inverted rectangle, and the result tells the caller so.
  if (length <= 0) return false;
  // A part pressed in one window must not look pressed on the bars of another.
  if (window != CurrentScrollWindow) pressed = kPartNone;
  const bool active = HasActiveRange(bar.scrollInfo);
  // Which arrows are disabled does not change their look: disabled parts are
  // painted like normal ones.
  auto paint = [&](int left, int right, int part, bool is_pressed) {
    win32::RECT along{left, r.top, right, r.bottom};
    // The callers below give positions along the bar; this turns them back into real coordinates
    // for a vertical bar.
    PaintBarPart(image, dc, bar.nBarType, AlongBar(bar, along), part, is_pressed);
  };
  const int arrow = ScrollBarMetric(bar, kMetricArrowLength);
  if (length > 2 * arrow) {
    paint(r.left, r.left + arrow, kPartLeftUpArrow, pressed == kPartLeftUpArrow);
    int thumb_size = 0;
    int thumb_pos = 0;
    ThumbGeometry(bar, rect, thumb_size, thumb_pos);
    const int working = length - 2 * arrow;
    // A thumb is drawn only if it exists, fits the track and can be used; otherwise the track is
    // painted as one unpressed piece.
    if (thumb_size > 0 && thumb_size <= working && active &&
        (bar.fScrollFlags & kScrollBothDisabled) != kScrollBothDisabled) {
      paint(r.left + arrow, thumb_pos, kPartPageBefore, pressed == kPartPageBefore);
      paint(thumb_pos + thumb_size, r.right - arrow, kPartPageAfter, pressed == kPartPageAfter);
      paint(thumb_pos, thumb_pos + thumb_size, kPartThumb, pressed == kPartThumb);
    } else {
      paint(r.left + arrow, r.right - arrow, kPartPageAfter, false);
    }
    paint(r.right - arrow, r.right, kPartRightDownArrow, pressed == kPartRightDownArrow);
  } else {
    const int half = length / 2;
    paint(r.left, r.left + half, kPartLeftUpArrow, pressed == kPartLeftUpArrow);
    paint(r.right - half, r.right, kPartRightDownArrow, pressed == kPartRightDownArrow);
    // At length 31 the arrows take 0 to 15 and 16 to 31, and this fills the single pixel left
    // between them.
    if (length % 2 != 0) paint(r.left + half, r.right - half, kPartPageAfter, false);
  }
  return true;
}

}  // namespace tl

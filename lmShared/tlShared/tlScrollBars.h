// Geometry and skin painting of the owner-drawn scroll bars: the per-bar
// record, arrow and thumb metrics, range tests, the thumb's size and place,
// the part under a point, and painting a bar part by part from a skin.
//
// The layout works along x. For a vertical bar the routines transpose the
// rectangle (left <-> top, right <-> bottom) and the point before the
// layout, and every part rectangle back before painting; callers always
// pass real coordinates.
#pragma once

#include <cstdint>
#include <memory>

#include "classes.h"
#include "graphics.h"
#include "user_messages.h"
#include "user_types.h"

namespace tl {

// TScrollBar.fScrollFlags bits.
constexpr std::uint32_t kScrollLeftUpDisabled = 0x1;
constexpr std::uint32_t kScrollRightDownDisabled = 0x2;
constexpr std::uint32_t kScrollBothDisabled = kScrollLeftUpDisabled | kScrollRightDownDisabled;
constexpr std::uint32_t kScrollThumbAlways = 0x4;  // thumb even without an active range
constexpr std::uint32_t kScrollWanted = 0x8;       // the target had the scroll style

// Bar types.
constexpr std::int32_t kHorizontalBar = 0;
constexpr std::int32_t kVerticalBar = 1;

// Parts of a bar: the scroll codes they send.
constexpr int kPartNone = -1;
constexpr int kPartLeftUpArrow = win32::SB_LINEUP;
constexpr int kPartRightDownArrow = win32::SB_LINEDOWN;
constexpr int kPartPageBefore = win32::SB_PAGEUP;
constexpr int kPartPageAfter = win32::SB_PAGEDOWN;
constexpr int kPartThumb = win32::SB_THUMBTRACK;
// The box between two visible bars (painted, never hit).
constexpr int kPartCorner = 0x100;

// ScrollBarMetric selectors.
constexpr int kMetricArrowLength = 0;
constexpr int kMetricThickness = 1;

// Smallest thumb the bars get when they are attached.
constexpr std::int32_t kDefaultMinThumbSize = 11;

struct TScrollBar {
  std::uint32_t fScrollFlags = 0;
  bool fScrollVisible = false;
  win32::SCROLLINFO scrollInfo = {0, 0, 0, 0, 0, 0, 0};  // zeroed, cbSize too
  std::int32_t nArrowLength = 0;                         // negative n: n times the system metric
  std::int32_t nArrowWidth = 0;                          // negative n: n times the system metric
  std::int32_t nButtons = 0;
  std::int32_t nButSizeBefore = 0;
  std::int32_t nButSizeAfter = 0;
  bool fButVisibleBefore = false;
  bool fButVisibleAfter = false;
  std::int32_t nBarType = kHorizontalBar;
  std::uint32_t fFlatScrollbar = 0;
  std::int32_t nMinThumbSize = 0;
};

// A component holding a skin bitmap. Assigning a bitmap copies it; the
// caller keeps its own.
class TtlScrollBarImage : public vcl::TComponent {
 public:
  explicit TtlScrollBarImage(vcl::TComponent* owner);
  ~TtlScrollBarImage() override;
  TtlScrollBarImage(const TtlScrollBarImage&) = delete;
  TtlScrollBarImage& operator=(const TtlScrollBarImage&) = delete;

  vcl::TBitmap* Bitmap() { return FBmp.get(); }
  void SetBitmap(const vcl::TBitmap* bitmap) { FBmp->Assign(bitmap); }

 private:
  std::unique_ptr<vcl::TBitmap> FBmp;
};

// The window whose bar was last pressed; none at start-up.
extern win32::HWND CurrentScrollWindow;

// Arrow length (kMetricArrowLength) or thickness (kMetricThickness) in
// pixels; 0 for an unknown bar type.
int ScrollBarMetric(const TScrollBar& bar, int which);
bool HasActiveRange(const win32::SCROLLINFO& info);
bool AcceptsInput(const TScrollBar& bar);
// Thumb size and position (along the bar) for the bar's rectangle.
void ThumbGeometry(const TScrollBar& bar, const win32::RECT& rect, int& thumb_size, int& thumb_pos);
// The part under `point`, kPartNone when none.
int PartAtPoint(const TScrollBar& bar, const win32::RECT& rect, win32::POINT point);
// Paints the bar in `rect` (window coordinates) from the default skin (or
// `image`'s), `pressed` shown pressed only when `window` is
// CurrentScrollWindow. False when the bar has no length.
bool PaintBar(const TScrollBar& bar, win32::HWND window, win32::HDC dc, const win32::RECT& rect,
              int pressed, TtlScrollBarImage* image = nullptr);
// Copies one part from the skin (`image`'s bitmap, or the default skin)
// into `rect` with StretchBlt in HALFTONE mode. Disabled parts look normal.
void PaintBarPart(TtlScrollBarImage* image, win32::HDC dc, std::int32_t bar_type,
                  const win32::RECT& rect, int part, bool pressed);
// The source rectangle (x, y, width, height as left, top, right, bottom =
// x + width, y + height) of a part in the skin; for the thumb its middle
// piece; empty for an unknown part.
win32::RECT SkinSourceRect(std::int32_t bar_type, int part, bool pressed);
// The thumb's start and end caps in the skin.
win32::RECT SkinThumbCap(std::int32_t bar_type, bool end_cap, bool pressed);

// The shared default skin, loaded from the linked resource "SBIMG" on first
// use (a load failure leaves it empty); freed at exit.
TtlScrollBarImage* DefaultScrollBarImage();

}  // namespace tl

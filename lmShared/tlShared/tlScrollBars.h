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
#include "controls.h"
#include "graphics.h"
#include "tl_version.h"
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

// ---------------------------------------------------------------------------
// TtlScrollBar: replaces the standard scroll bars of one windowed control,
// its Target, with bars painted from a skin. It takes over the target's
// window method, reserves room for its bars in the target's non-client
// area, paints and hit-tests them, and turns clicks, auto-repeat and thumb
// drags into WM_HSCROLL / WM_VSCROLL sent to the target.

// The window property that marks an attached target; its value is the
// TtlScrollBar.
constexpr char kScrollBarProperty[] = "lmScrllbr";
// Auto-repeat timers: the initial delay, then the repeat.
constexpr std::uintptr_t kScrollDelayTimer = 0xFFF2;
constexpr std::uintptr_t kScrollRepeatTimer = 0xFFF4;
constexpr win32::UINT kScrollDelayMs = 300;
constexpr win32::UINT kScrollRepeatMs = 55;
// uCurrentScrollbar, uScrollTimerPortion and uCurrentScrollPortion when idle.
constexpr std::uint32_t kNoPart = 0xFFFFFFFF;

// Whether skinned bars may take over a target on this system: not on a
// server of version 6.1 or later.
bool SkinnedBarsAllowed(const win32::OsVersionInfoEx& os);

class TtlScrollBar : public vcl::TComponent {
 public:
  explicit TtlScrollBar(vcl::TComponent* owner);
  ~TtlScrollBar() override;
  void BeforeDestruction() override;

  vcl::TWinControl* Target() const { return FTarget; }
  void SetTarget(vcl::TWinControl* value);
  TtlScrollBarImage* Image() const { return FImage; }
  void SetImage(TtlScrollBarImage* value);

  void Notification(vcl::TComponent* component, vcl::TOperation operation) override;
  void Loaded() override;

  // The bar records, for the owner to keep in step with the target.
  TScrollBar& HorzBar() { return FSBHorz; }
  TScrollBar& VertBar() { return FSBVert; }
  // Press state: the bar being pressed (0, 1 or kNoPart), the part the press
  // started on and the part auto-repeat sends and shows pressed.
  std::uint32_t CurrentScrollbar() const { return uCurrentScrollbar; }
  std::uint32_t CurrentScrollPortion() const { return uCurrentScrollPortion; }
  std::uint32_t ScrollTimerPortion() const { return uScrollTimerPortion; }
  bool ThumbTracking() const { return FThumbTracking; }
  bool LeftScrollBar() const { return FLeftScrollBar; }
  // Bar rectangles in screen coordinates.
  win32::RECT HorzBarRect() const;
  win32::RECT VertBarRect() const;

 private:
  void HookTarget();
  void UnhookTarget();
  void AttachBars(win32::HWND window);
  void SetMinimumThumb(int bar, std::int32_t size);
  void TargetWindowProc(vcl::TMessage& message);
  void PassOn(vcl::TMessage& message);
  // Passes the message on with the scroll styles removed for the moment.
  void PassOnWithoutScrollStyles(vcl::TMessage& message);
  void NcCalcSize(vcl::TMessage& message);
  void NcHitTest(vcl::TMessage& message);
  void NcPaint(vcl::TMessage& message);
  void NcLButtonDown(vcl::TMessage& message);
  void MouseMove(vcl::TMessage& message);
  void Timer(vcl::TMessage& message);
  void LButtonUp(vcl::TMessage& message);
  void ThumbDragStep(win32::POINT screen);
  // The press is over (or was refused): back to idle.
  void ClearPress();
  void SendScroll(int code, int position);
  // Repaints one bar (0 or 1) in the window device context.
  void RepaintBar(std::uint32_t which, int pressed);
  win32::HWND TargetWindow() const;
  TScrollBar* CurrentBar();
  win32::RECT CurrentBarRect() const;

  vcl::TWinControl* FTarget = nullptr;
  win32::HWND FTargetHandle = nullptr;
  TScrollBar FSBHorz;
  TScrollBar FSBVert;
  bool FLeftScrollBar = false;
  std::int32_t FcxLeftEdge = 0;
  std::int32_t FcxRightEdge = 0;
  std::int32_t FcyBottomEdge = 0;
  std::int32_t FcyTopEdge = 0;
  bool FPreventStyleChange = false;
  bool FThumbTracking = false;
  TtlScrollBarImage* FImage = nullptr;
  std::uint32_t mmlastportion = 0;
  std::uint32_t mmlastbutton = 0;
  // The mouse-over timer id: no mouse-over timer is ever started.
  [[maybe_unused]] std::uint32_t uMouseOverId = 0;
  std::uint32_t uCurrentScrollbar = 0;
  std::uint32_t uScrollTimerPortion = kNoPart;
  std::uint32_t uCurrentScrollPortion = kNoPart;
  vcl::TWndMethod FOrgWndProc;
};

}  // namespace tl

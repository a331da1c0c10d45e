// TtlScrollBar: taking over the target's window method, the non-client size,
// hit-testing and painting of the skinned bars, and the press, auto-repeat
// and thumb-drag handling.
#include <cstdint>

#include "rect_tools.h"
#include "tlScrollBars.h"
#include "tlVersionInfo.h"
#include "user.h"
#include "win32_muldiv.h"

namespace tl {

using namespace win32;
using vcl::TMessage;

namespace {

// Process-wide press state: the mouse is captured during a press, so only
// one bar in the process is pressed at a time.
UINT CurrentScrollMessage = 0;
// Zero means that no auto-repeat is running. Timer then passes WM_TIMER on, so the target's own
// timers still reach it.
std::uintptr_t ScrollTimerHandle = 0;
// The position last reported in a drag. ThumbDragStep sends only when it changes, and LButtonUp
// sends it once more as the final position.
int LastThumbPosition = -1;
// The bar's screen rectangle, taken once when the thumb is pressed. The thumb size and pointer
// offset below are taken with it and stay fixed for the whole drag.
RECT ThumbTrackBounds;
int TrackThumbSize = 0;
int TrackThumbPos = 0;
int ThumbMouseOffset = 0;

// These flags make SetWindowPos ignore the zero position and size it is given. Its only effect is
// to have the frame worked out again through WM_NCCALCSIZE.
constexpr UINT kFrameChangedFlags =
    SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;  // 0x37
constexpr DWORD kScrollStyles = WS_HSCROLL | WS_VSCROLL;
constexpr int kBarBoth = 3;
constexpr int kServerProductType = 3;

POINT MessagePos() {
  // The signed macros matter on a desktop that extends left of or above the primary monitor: a low
  // word of 0xFFF6 must become -10, not 65526.
  const DWORD pos = GetMessagePos();
  return POINT{GET_X_LPARAM(static_cast<LPARAM>(pos)), GET_Y_LPARAM(static_cast<LPARAM>(pos))};
}

void RefreshFrame(HWND window, bool frame_changed) {
  if (!IsWindow(window)) return;
  if (frame_changed) {
    SetWindowPos(window, nullptr, 0, 0, 0, 0, kFrameChangedFlags);
  } else {
    SendMessage(window, WM_NCPAINT, 1, 0);
  }
}

// 32-bit signed arithmetic as the bar's fields use it, without overflow traps.
std::int32_t Wrap(std::int64_t v) {
  // Going through the unsigned type keeps the low 32 bits, so 2147483648 becomes -2147483648.
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

}  // namespace

bool SkinnedBarsAllowed(const OsVersionInfoEx& os) {
  return !(os.major_version >= 6 && os.minor_version >= 1 && os.product_type == kServerProductType);
}

TtlScrollBar::TtlScrollBar(vcl::TComponent* owner) : vcl::TComponent(owner) {}

TtlScrollBar::~TtlScrollBar() {
  // After BeforeDestruction this finds nothing left to undo, because the target and the saved
  // window method are already cleared.
  UnhookTarget();
}

void TtlScrollBar::BeforeDestruction() {
  Destroying();
  // Must run while FTarget is still set, since the saved window method is put back through it.
  UnhookTarget();
  if (FTarget != nullptr) RemoveFreeNotification(FTarget);
  if (FImage != nullptr) RemoveFreeNotification(FImage);
  FTarget = nullptr;
  FImage = nullptr;
  vcl::TComponent::BeforeDestruction();
}

void TtlScrollBar::Loaded() {
  vcl::TComponent::Loaded();
}

void TtlScrollBar::SetTarget(vcl::TWinControl* value) {
  if (value == FTarget) return;
  // The old target is released before FTarget changes; otherwise its saved method would be written
  // into the new target.
  UnhookTarget();
  if (FTarget != nullptr) RemoveFreeNotification(FTarget);
  FTarget = value;
  // Told when the target goes even when no common owner tells us.
  if (FTarget != nullptr) {
    FreeNotification(FTarget);
    HookTarget();
  }
}

void TtlScrollBar::SetImage(TtlScrollBarImage* value) {
  if (value == FImage) return;
  if (FImage != nullptr) RemoveFreeNotification(FImage);
  FImage = value;
  if (FImage != nullptr) FreeNotification(FImage);
  // The frame is redrawn only while the target is taken over and has a window. In other states the
  // new image is picked up at the next paint.
  if (FOrgWndProc && FTarget != nullptr && FTarget->HandleAllocated())
    RefreshFrame(FTarget->Handle(), true);
}

void TtlScrollBar::Notification(vcl::TComponent* component, vcl::TOperation operation) {
  vcl::TComponent::Notification(component, operation);
  if (operation != vcl::TOperation::opRemove) return;
  // Clearing through the setters also gives the window method back and drops the free
  // notification, so no pointer to the removed component stays here.
  if (component != nullptr && component == FTarget) SetTarget(nullptr);
  if (component != nullptr && component == FImage) SetImage(nullptr);
}

// Only replaces the window method. The bars themselves are attached by TargetWindowProc, at the
// first WM_NCCALCSIZE that finds no property on the window.
void TtlScrollBar::HookTarget() {
  if (!SkinnedBarsAllowed(OSVersionInfo())) return;
  if (InState(vcl::csDesigning | vcl::csDestroying)) return;
  // A non-empty FOrgWndProc means already hooked. Hooking again would save our own handler as the
  // original, and PassOn would then call itself without end.
  if (FTarget == nullptr || FOrgWndProc) return;
  FOrgWndProc = FTarget->WindowProc;
  FTarget->WindowProc = [this](TMessage& message) { TargetWindowProc(message); };
}

void TtlScrollBar::UnhookTarget() {
  // A press in progress ends with the takeover: no timer or press state of
  // this bar outlives it.
  if (uCurrentScrollPortion != kNoPart) {
    // The timer handle is shared by the process, so it is killed only inside this branch, where
    // this object is the one that holds the press.
    if (HWND window = TargetWindow(); window != nullptr && ScrollTimerHandle != 0)
      KillTimer(window, ScrollTimerHandle);
    if (GetCapture() != nullptr && GetCapture() == TargetWindow()) ReleaseCapture();
    FThumbTracking = false;
    ClearPress();
  }
  // The method is restored before the frame refresh below. If our handler were still in place, the
  // refresh would send it WM_NCCALCSIZE with the property gone, and it would attach the bars
  // again.
  if (FTarget != nullptr && FOrgWndProc) {
    FTarget->WindowProc = FOrgWndProc;
    FOrgWndProc = nullptr;
  }
  if (FTargetHandle != nullptr) {
    HWND window = FTargetHandle;
    FTargetHandle = nullptr;
    if (IsWindow(window)) {
      RemoveProp(window, kScrollBarProperty);
      // The standard bars come back with the new frame.
      RefreshFrame(window, true);
    }
  }
}

// Takes kHorizontalBar, kVerticalBar or kBarBoth; a size of -1 selects the default of 11 pixels.
void TtlScrollBar::SetMinimumThumb(int bar, std::int32_t size) {
  if (size == -1) size = kDefaultMinThumbSize;
  if (bar == kHorizontalBar || bar == kBarBoth) FSBHorz.nMinThumbSize = size;
  if (bar == kVerticalBar || bar == kBarBoth) FSBVert.nMinThumbSize = size;
}

void TtlScrollBar::AttachBars(HWND window) {
  // Reads the styles of the live window into the bar records. A bar whose style is absent keeps
  // the flags it had, so only a style that is present sets kScrollWanted.
  FLeftScrollBar = (GetWindowLong(window, GWL_EXSTYLE) & WS_EX_LEFTSCROLLBAR) != 0;
  const DWORD style = static_cast<DWORD>(GetWindowLong(window, GWL_STYLE));
  // Assignments: any disable bits go.
  if (style & WS_HSCROLL) FSBHorz.fScrollFlags = kScrollWanted;
  if (style & WS_VSCROLL) FSBVert.fScrollFlags = kScrollWanted;
  FSBHorz.nBarType = kHorizontalBar;
  FSBVert.nBarType = kVerticalBar;
  for (TScrollBar* bar : {&FSBHorz, &FSBVert}) {
    bar->fFlatScrollbar = 0;
    // Minus one stands for one times the system metric, so arrows and thickness follow the system
    // settings.
    bar->nArrowLength = -1;
    bar->nArrowWidth = -1;
  }
  FPreventStyleChange = false;
  FTargetHandle = window;
  // The property must be set before RefreshFrame. The refresh sends WM_NCCALCSIZE back into
  // TargetWindowProc, which would attach again for as long as the property is missing.
  SetProp(window, kScrollBarProperty, this);
  SetMinimumThumb(kBarBoth, -1);
  RefreshFrame(window, true);
}

HWND TtlScrollBar::TargetWindow() const {
  // HandleAllocated is asked first, so Handle is used only when a window exists. Callers treat
  // nullptr as nothing to do.
  return FTarget != nullptr && FTarget->HandleAllocated() ? FTarget->Handle() : nullptr;
}

void TtlScrollBar::PassOn(TMessage& message) {
  if (FOrgWndProc) FOrgWndProc(message);
}

// With the styles gone for the length of the call, the default handling neither reserves room for
// the standard bars nor paints them. The style is written back afterwards, so the target still
// reads as having scroll bars.
void TtlScrollBar::PassOnWithoutScrollStyles(TMessage& message) {
  HWND window = TargetWindow();
  const DWORD style = window ? static_cast<DWORD>(GetWindowLong(window, GWL_STYLE)) : 0;
  if ((style & kScrollStyles) == 0) {
    PassOn(message);
    return;
  }
  // Both SetWindowLong calls send style messages. While this flag is set TargetWindowProc swallows
  // them, so the target does not react to a change that is undone at once.
  FPreventStyleChange = true;
  SetWindowLong(window, GWL_STYLE, static_cast<LONG>(style & ~kScrollStyles));
  PassOn(message);
  SetWindowLong(window, GWL_STYLE, static_cast<LONG>(style));
  FPreventStyleChange = false;
}

void TtlScrollBar::TargetWindowProc(TMessage& message) {
  switch (message.Msg) {
    case WM_DESTROY:
      // The property is removed while the window still exists. With the handle cleared, a later
      // UnhookTarget does not touch a destroyed window.
      if (FTargetHandle != nullptr) RemoveProp(FTargetHandle, kScrollBarProperty);
      FTargetHandle = nullptr;
      PassOn(message);
      return;
    case WM_WINDOWPOSCHANGED: {
      HWND window = TargetWindow();
      // Follows the target to a new window handle, so that UnhookTarget later cleans up the window
      // that is really in use.
      if (window != nullptr && window != FTargetHandle) {
        FTargetHandle = window;
        SetProp(window, kScrollBarProperty, this);
      }
      PassOn(message);
      return;
    }
    case WM_STYLECHANGING:
    case WM_STYLECHANGED:
      if (FPreventStyleChange) {
        message.Result = 0;
        return;
      }
      if (static_cast<int>(static_cast<std::intptr_t>(message.WParam)) == GWL_EXSTYLE) {
        const auto* styles = reinterpret_cast<const STYLESTRUCT*>(message.LParam);
        // Picks up a change of side as it happens; the next NcCalcSize then takes the vertical
        // bar's room from the other edge.
        FLeftScrollBar = (styles->styleNew & WS_EX_LEFTSCROLLBAR) != 0;
      }
      PassOn(message);
      return;
    case WM_NCCALCSIZE: {
      HWND window = TargetWindow();
      // A missing property means the window is not attached yet. Attaching comes before
      // NcCalcSize, which needs the wanted flags to know which bars to make room for.
      if (window != nullptr && GetProp(window, kScrollBarProperty) == nullptr &&
          !InState(vcl::csDesigning | vcl::csDestroying)) {
        // The target keeps working without skinned bars until the next try.
        try {
          AttachBars(window);
        } catch (...) {
        }
      }
      NcCalcSize(message);
      return;
    }
    case WM_NCHITTEST:
      NcHitTest(message);
      return;
    case WM_NCPAINT:
      NcPaint(message);
      return;
    case WM_NCLBUTTONDOWN:
      NcLButtonDown(message);
      return;
    case WM_NCLBUTTONDBLCLK:
      // The second of two quick clicks arrives as a double-click. Handling it as a press lets fast
      // clicking on an arrow scroll every time.
      if (message.WParam == HTHSCROLL || message.WParam == HTVSCROLL) {
        NcLButtonDown(message);
      } else {
        PassOn(message);
      }
      return;
    case WM_NCRBUTTONDOWN:
    case WM_NCRBUTTONUP:
    case WM_NCMBUTTONDOWN:
    case WM_NCMBUTTONUP:
      if (message.WParam == HTHSCROLL || message.WParam == HTVSCROLL) {
        // Right and middle clicks on the bars stop here, so the default handling of the standard
        // bars does not answer them.
        message.Result = 0;
      } else {
        PassOn(message);
      }
      return;
    case WM_TIMER:
      Timer(message);
      return;
    case WM_MOUSEMOVE:
      MouseMove(message);
      return;
    case WM_LBUTTONUP:
      LButtonUp(message);
      return;
    case vcl::CM_RECREATEWND:
      // The target rebuilds its window first; the bars are then attached to the new handle.
      PassOn(message);
      if (FTarget != nullptr) AttachBars(FTarget->Handle());
      return;
    default:
      PassOn(message);
  }
}

void TtlScrollBar::NcCalcSize(TMessage& message) {
  // With WParam TRUE the first rectangle of the parameters, otherwise the
  // one rectangle: the proposed window rectangle in, the client out.
  auto* rect = reinterpret_cast<RECT*>(message.LParam);
  // Copied because the call below overwrites the rectangle in place. The differences between the
  // two give the frame edges.
  const RECT window = *rect;
  PassOnWithoutScrollStyles(message);
  RECT& client = *rect;
  // The edges are measured before the bars take their room, so they cover only borders and other
  // frame parts. The bar rectangles are later rebuilt from the window rectangle and these edges.
  FcxLeftEdge = client.left - window.left;
  FcxRightEdge = window.right - client.right;
  FcyTopEdge = client.top - window.top;
  FcyBottomEdge = window.bottom - client.bottom;

  const int horz = ScrollBarMetric(FSBHorz, kMetricThickness);
  // With a thickness of 17 the horizontal bar needs a client height of at least 18, so some client
  // area always remains below it in size. The vertical bar shows from a width of 17, which may
  // leave a client width of zero.
  FSBHorz.fScrollVisible =
      (FSBHorz.fScrollFlags & kScrollWanted) != 0 && client.bottom - client.top > horz;
  if (FSBHorz.fScrollVisible) client.bottom -= horz;

  // Non-strict here, strict for the horizontal bar.
  const int vert = ScrollBarMetric(FSBVert, kMetricThickness);
  FSBVert.fScrollVisible =
      (FSBVert.fScrollFlags & kScrollWanted) != 0 && client.right - client.left >= vert;
  if (FSBVert.fScrollVisible) {
    if (FLeftScrollBar) {
      client.left += vert;
    } else {
      client.right -= vert;
    }
  }
}

RECT TtlScrollBar::HorzBarRect() const {
  RECT r{};
  HWND window = TargetWindow();
  if (window == nullptr) return r;
  GetWindowRect(window, &r);
  const int vert = FSBVert.fScrollVisible ? ScrollBarMetric(FSBVert, kMetricThickness) : 0;
  // The vertical bar's width is taken off on its own side, so the two bars do not overlap. For a
  // window from 100 to 300 with edges of 2 and a 17 wide bar on the right, the result runs from
  // 102 to 281.
  r.left += FcxLeftEdge + (FLeftScrollBar ? vert : 0);
  r.right -= FcxRightEdge + (FLeftScrollBar ? 0 : vert);
  r.bottom -= FcyBottomEdge;
  // A hidden bar yields a rectangle of zero height at the bottom edge.
  r.top = FSBHorz.fScrollVisible ? r.bottom - ScrollBarMetric(FSBHorz, kMetricThickness) : r.bottom;
  return r;
}

RECT TtlScrollBar::VertBarRect() const {
  RECT r{};
  HWND window = TargetWindow();
  if (window == nullptr) return r;
  GetWindowRect(window, &r);
  const int horz = FSBHorz.fScrollVisible ? ScrollBarMetric(FSBHorz, kMetricThickness) : 0;
  const int vert = FSBVert.fScrollVisible ? ScrollBarMetric(FSBVert, kMetricThickness) : 0;
  r.top += FcyTopEdge;
  // Stops above the horizontal bar. The square where both would meet belongs to neither and is
  // painted by NcPaint.
  r.bottom -= FcyBottomEdge + horz;
  if (FLeftScrollBar) {
    r.left += FcxLeftEdge;
    r.right = r.left + vert;
  } else {
    r.right -= FcxRightEdge;
    r.left = r.right - vert;
  }
  return r;
}

void TtlScrollBar::NcHitTest(TMessage& message) {
  // The message carries screen coordinates, as the bar rectangles do, so no conversion is needed.
  // The code returned here comes back as WParam of the mouse button messages.
  const POINT p{GET_X_LPARAM(message.LParam), GET_Y_LPARAM(message.LParam)};
  if (FSBHorz.fScrollVisible && Contains(HorzBarRect(), p)) {
    message.Result = HTHSCROLL;
  } else if (FSBVert.fScrollVisible && Contains(VertBarRect(), p)) {
    message.Result = HTVSCROLL;
  } else {
    PassOn(message);
  }
}

void TtlScrollBar::NcPaint(TMessage& message) {
  PassOnWithoutScrollStyles(message);
  const LRESULT result = message.Result;
  // During a drag the drag step paints the bar.
  if (FThumbTracking || InState(vcl::csDestroying)) return;
  HWND window = TargetWindow();
  if (window == nullptr) return;
  RECT wr;
  GetWindowRect(window, &wr);
  HDC dc = GetWindowDC(window);
  SetStretchBltMode(dc, HALFTONE);
  if (FSBHorz.fScrollVisible) {
    // The bar index is also 0 before the first press, but the idle kNoPart converts to -1, which
    // is kPartNone, so nothing shows pressed.
    const int pressed = uCurrentScrollbar == 0 ? static_cast<int>(uScrollTimerPortion) : kPartNone;
    // A window device context has its origin at the window's top left corner, hence the shift from
    // screen coordinates.
    PaintBar(FSBHorz, window, dc, Offset(HorzBarRect(), -wr.left, -wr.top), pressed, FImage);
  }
  if (FSBVert.fScrollVisible) {
    const int pressed = uCurrentScrollbar == 1 ? static_cast<int>(uScrollTimerPortion) : kPartNone;
    PaintBar(FSBVert, window, dc, Offset(VertBarRect(), -wr.left, -wr.top), pressed, FImage);
  }
  if (FSBHorz.fScrollVisible && FSBVert.fScrollVisible) {
    const int vert = ScrollBarMetric(FSBVert, kMetricThickness);
    RECT corner;
    // In window coordinates: with a height of 200, a bottom edge of 2 and a bar 17 thick, the
    // corner runs from 181 to 198.
    corner.bottom = (wr.bottom - wr.top) - FcyBottomEdge;
    corner.top = corner.bottom - ScrollBarMetric(FSBHorz, kMetricThickness);
    if (FLeftScrollBar) {
      corner.left = FcxLeftEdge;
      corner.right = corner.left + vert;
    } else {
      corner.right = (wr.right - wr.left) - FcxRightEdge;
      corner.left = corner.right - vert;
    }
    PaintBarPart(FImage, dc, kVerticalBar, corner, kPartCorner, false);
  }
  ReleaseDC(window, dc);
  message.Result = result;
}

// The index is 0 before the first press too, so a non-null result alone does not prove that a
// press is on. MouseMove therefore tests uCurrentScrollPortion first.
TScrollBar* TtlScrollBar::CurrentBar() {
  if (uCurrentScrollbar == 0) return &FSBHorz;
  if (uCurrentScrollbar == 1) return &FSBVert;
  return nullptr;
}

RECT TtlScrollBar::CurrentBarRect() const {
  return uCurrentScrollbar == 0 ? HorzBarRect() : VertBarRect();
}

void TtlScrollBar::SendScroll(int code, int position) {
  HWND window = TargetWindow();
  if (window == nullptr || CurrentScrollMessage == 0) return;
  // The message carries only 16 bits of position: 70000 arrives as 4464. The drag code stores the
  // full value in nTrackPos before it calls this.
  SendMessage(window, CurrentScrollMessage,
              MAKEWPARAM(static_cast<std::uint16_t>(code), static_cast<std::uint16_t>(position)),
              0);
}

void TtlScrollBar::RepaintBar(std::uint32_t which, int pressed) {
  HWND window = TargetWindow();
  if (window == nullptr || which > 1) return;
  RECT wr;
  GetWindowRect(window, &wr);
  HDC dc = GetWindowDC(window);
  SetStretchBltMode(dc, HALFTONE);
  const TScrollBar& bar = which == 0 ? FSBHorz : FSBVert;
  const RECT r = which == 0 ? HorzBarRect() : VertBarRect();
  PaintBar(bar, window, dc, Offset(r, -wr.left, -wr.top), pressed, FImage);
  ReleaseDC(window, dc);
}

// Only resets the variables. Callers must kill the timer, release the capture and send their last
// scroll messages first, because SendScroll does nothing once CurrentScrollMessage is zero.
void TtlScrollBar::ClearPress() {
  uCurrentScrollPortion = kNoPart;
  uScrollTimerPortion = kNoPart;
  ScrollTimerHandle = 0;
  CurrentScrollMessage = 0;
  uCurrentScrollbar = kNoPart;
}

void TtlScrollBar::NcLButtonDown(TMessage& message) {
  HWND window = TargetWindow();
  // Set before any painting, since PaintBar shows a pressed part only for this window.
  CurrentScrollWindow = window;
  const POINT p{GET_X_LPARAM(message.LParam), GET_Y_LPARAM(message.LParam)};
  if (message.WParam == HTHSCROLL) {
    CurrentScrollMessage = WM_HSCROLL;
    uCurrentScrollbar = 0;
  } else if (message.WParam == HTVSCROLL) {
    CurrentScrollMessage = WM_VSCROLL;
    uCurrentScrollbar = 1;
  } else {
    uCurrentScrollPortion = kNoPart;
    PassOn(message);
    return;
  }
  TScrollBar& bar = *CurrentBar();
  const RECT area = CurrentBarRect();  // no inserted buttons: the whole bar
  const int part = PartAtPoint(bar, area, p);
  // kPartNone is -1 and turns into kNoPart here, so a miss already counts as idle.
  uCurrentScrollPortion = static_cast<std::uint32_t>(part);
  message.Result = 0;

  // A refused press leaves the press state clear, so the target's own mouse
  // moves and release reach it again.
  const bool arrow_disabled =
      (part == kPartLeftUpArrow && (bar.fScrollFlags & kScrollLeftUpDisabled)) ||
      (part == kPartRightDownArrow && (bar.fScrollFlags & kScrollRightDownDisabled));
  if (arrow_disabled) {
    ClearPress();
    return;
  }
  // The two arrows and two page areas have the codes 0 to 3, so one range test covers them. The
  // thumb is handled separately below.
  if (part >= kPartLeftUpArrow && part <= kPartPageAfter) {
    if (AcceptsInput(bar)) {
      // The first step goes out at once; auto-repeat starts after 300 ms and then sends every 55
      // ms.
      SendScroll(part, 0);
      uScrollTimerPortion = static_cast<std::uint32_t>(part == kPartThumb ? kPartNone : part);
      RepaintBar(uCurrentScrollbar, static_cast<int>(uScrollTimerPortion));
      uScrollTimerPortion = uCurrentScrollPortion;
      ScrollTimerHandle = SetTimer(window, kScrollDelayTimer, kScrollDelayMs, nullptr);
    }
    // Captured even when the bar takes no input, so that the release reaches LButtonUp and ends
    // the press.
    SetCapture(window);
    return;
  }
  if (part == kPartThumb && AcceptsInput(bar)) {
    ThumbGeometry(bar, area, TrackThumbSize, TrackThumbPos);
    ThumbTrackBounds = area;
    FThumbTracking = true;
    bar.scrollInfo.nTrackPos = bar.scrollInfo.nPos;
    // Keeps the grabbed point under the pointer: with the thumb at 140 and a press at 145 the
    // offset is 5, and moving to 165 puts the thumb at 160.
    ThumbMouseOffset = (uCurrentScrollbar == 0 ? p.x : p.y) - TrackThumbPos;
    // A release without movement then reports the current position.
    LastThumbPosition = bar.scrollInfo.nPos;
    RepaintBar(uCurrentScrollbar, kPartThumb);
    SetCapture(window);
    return;
  }
  // The thumb of a bar that takes no input, or no part at all.
  ClearPress();
}

void TtlScrollBar::MouseMove(TMessage& message) {
  if (FThumbTracking) {
    // Uses the position of the last retrieved message rather than LParam, because the bar
    // rectangles are in screen coordinates.
    ThumbDragStep(MessagePos());
    message.Result = 0;
    return;
  }
  if (uCurrentScrollPortion == kNoPart || CurrentBar() == nullptr) {
    PassOn(message);
    return;
  }
  const auto part =
      static_cast<std::uint32_t>(PartAtPoint(*CurrentBar(), CurrentBarRect(), MessagePos()));
  // Off the pressed part auto-repeat pauses and the part shows released;
  // back on it both resume.
  if (part != uCurrentScrollPortion) {
    uScrollTimerPortion = kNoPart;
    // mmlastportion holds the part found by the previous move, so the bar is repainted only when
    // the pointer crosses into another part.
    if (part != mmlastportion) RepaintBar(uCurrentScrollbar, kPartNone);
  } else {
    uScrollTimerPortion = uCurrentScrollPortion;
    if (part != mmlastportion) RepaintBar(uCurrentScrollbar, static_cast<int>(uScrollTimerPortion));
  }
  mmlastportion = part;
  mmlastbutton = 0;
  message.Result = 0;
}

void TtlScrollBar::ThumbDragStep(POINT screen) {
  TScrollBar* bar = CurrentBar();
  HWND window = TargetWindow();
  if (bar == nullptr || window == nullptr) return;
  const bool vertical = bar->nBarType == kVerticalBar;
  // Along the bar: x for the horizontal bar, y for the vertical one.
  RECT track = vertical ? Transposed(ThumbTrackBounds) : ThumbTrackBounds;
  const int arrow = ScrollBarMetric(*bar, kMetricArrowLength);
  // Leaves the stretch the thumb can travel. A bar from 100 to 300 with arrows of 17 gives 117 to
  // 283, and a thumb of 30 can then start anywhere from 117 to 253.
  track.left += arrow;
  track.right -= arrow;
  int thumb = (vertical ? screen.y : screen.x) - ThumbMouseOffset;
  if (thumb < track.left) thumb = track.left;
  if (thumb > track.right - TrackThumbSize) thumb = track.right - TrackThumbSize;

  RECT wr;
  GetWindowRect(window, &wr);
  HDC dc = GetWindowDC(window);
  SetStretchBltMode(dc, HALFTONE);
  // Takes positions along the bar and swaps them back for a vertical bar, so the layout above
  // needs only one direction.
  auto paint = [&](int from, int to, int part, bool pressed) {
    RECT along{from, track.top, to, track.bottom};
    RECT r = vertical ? Transposed(along) : along;
    PaintBarPart(FImage, dc, bar->nBarType, Offset(r, -wr.left, -wr.top), part, pressed);
  };
  // Repaints just the track and the thumb; the arrows stay as RepaintBar drew them at the press.
  paint(track.left, thumb, kPartPageBefore, false);
  paint(thumb + TrackThumbSize, track.right, kPartPageAfter, false);
  paint(thumb, thumb + TrackThumbSize, kPartThumb, true);
  ReleaseDC(window, dc);

  const SCROLLINFO& si = bar->scrollInfo;
  int position;
  // Subtracting in 64 bits keeps a very wide range from overflowing.
  if (static_cast<std::int64_t>(si.nMax) - si.nMin > 0) {
    // Scales pixels of travel to scroll positions. For a range of 0 to 100 with a page of 10 there
    // are 91 steps; 68 of 136 pixels gives 45.5, which MulDiv rounds to 46. The full travel gives
    // 91, the last position that still shows a whole page.
    position = MulDiv(thumb - track.left,
                      Wrap(static_cast<std::int64_t>(si.nMax) - si.nMin - si.nPage + 1),
                      track.right - track.left - TrackThumbSize);
  } else {
    // Without a range the position is simply the distance in pixels from the start of the track.
    position = thumb - track.left;
  }
  if (position != LastThumbPosition) {
    // Stored before the message is sent, so a handler can read the full position from the bar
    // record.
    bar->scrollInfo.nTrackPos = position;
    SendScroll(SB_THUMBTRACK, position);
  }
  LastThumbPosition = position;
}

void TtlScrollBar::Timer(TMessage& message) {
  if (ScrollTimerHandle == 0) {
    PassOn(message);
    return;
  }
  HWND window = TargetWindow();
  if (message.WParam == kScrollDelayTimer) {
    // The delay timer fires once and hands over to the faster repeat timer.
    KillTimer(window, kScrollDelayTimer);
    ScrollTimerHandle = SetTimer(window, kScrollRepeatTimer, kScrollRepeatMs, nullptr);
    message.Result = 0;
    return;
  }
  if (message.WParam == kScrollRepeatTimer) {
    POINT p;
    GetCursorPos(&p);
    ScreenToClient(window, &p);
    // Tests the pointer again on every tick, even if the mouse is still. When paging has brought
    // the thumb under the pointer, MouseMove sets uScrollTimerPortion to kNoPart and the repeat
    // sends nothing more.
    TMessage move{WM_MOUSEMOVE, 1, PointToLParam(p.x, p.y), 0};
    MouseMove(move);
    if (uScrollTimerPortion != kNoPart) SendScroll(static_cast<int>(uScrollTimerPortion), 0);
    message.Result = 0;
    return;
  }
  PassOn(message);
}

void TtlScrollBar::LButtonUp(TMessage& message) {
  if (uCurrentScrollPortion == kNoPart) {
    PassOn(message);
    return;
  }
  ReleaseCapture();
  HWND window = TargetWindow();
  // The unsigned comparison accepts codes 0 to 3 only; a thumb drag starts no timer.
  if (uCurrentScrollPortion <= static_cast<std::uint32_t>(kPartPageAfter))
    KillTimer(window, ScrollTimerHandle);
  if (FThumbTracking) {
    SendScroll(SB_THUMBPOSITION, LastThumbPosition);
    // Cleared before SB_ENDSCROLL goes out, so NcPaint draws the bars again if the target repaints
    // its frame in answer.
    FThumbTracking = false;
  }
  SendScroll(SB_ENDSCROLL, 0);
  // Comes before ClearPress, which resets the index that selects the bar; RepaintBar ignores an
  // index above 1.
  RepaintBar(uCurrentScrollbar, kPartNone);
  ClearPress();
  message.Result = 0;
}

}  // namespace tl

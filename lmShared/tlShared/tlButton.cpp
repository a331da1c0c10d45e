/*
 * Implements an owner-drawn button in two layers. The base class turns mouse messages into a press
 * state and calls PerformClick when a press ends inside; the derived class adds keyboard, dialog
 * keys, groups and painting. Mouse and space both set FShowDownVersion, which Paint combines with
 * FState to choose the gradient. Buttons of one parent keep a group exclusive by broadcasting
 * CM_GROUPPRESSED and reading the sender's state, so a button must update its own fields before it
 * announces itself. Mouse, space, dialog keys and accelerators all end in Click.
 */
#include "tlButton.h"

#include "rect_tools.h"
#include "tlHSLUtils.h"

namespace tl {

using namespace win32;
using vcl::TMessage;

namespace {

// csCaptureMouse, csSetCaption, csDoubleClicks, csReplicatable, csReflector
// and nothing else: without csClickEvents the button's own mouse handling
// decides when it clicks.
constexpr vcl::TControlStyle kButtonStyle = vcl::csCaptureMouse | vcl::csSetCaption |
                                            vcl::csDoubleClicks | vcl::csReplicatable |
                                            vcl::csReflector;
// Pins the combined bits, so a changed flag value in the control library stops the build instead
// of silently changing the button's behaviour.
static_assert(kButtonStyle == 0x48A2);

// DT_CALCRECT makes DrawText only compute the size; nothing is drawn with this format.
constexpr UINT kMeasureFormat =
    DT_CALCRECT | DT_EXPANDTABS | DT_WORDBREAK | DT_VCENTER | DT_CENTER;  // 0x455
constexpr UINT kCaptionFormat = DT_WORDBREAK | DT_EXPANDTABS;             // 0x50
constexpr int kCaptionInset = 5;

}  // namespace

// ---------------------------------------------------------------------------
// TtlCustomButton

TtlCustomButton::TtlCustomButton(vcl::TComponent* owner) : vcl::TCustomControl(owner) {
  SetControlStyle(kButtonStyle);
  SetBounds(Left(), Top(), 115, 17);
  SetTabStop(true);
}

void TtlCustomButton::SetAlignmentVertical(TAlignmentVertical value) {
  if (value == FAlignmentVertical) return;
  FAlignmentVertical = value;
  Invalidate();
}

void TtlCustomButton::SetHotTrack(bool value) {
  if (value == FHotTrack) return;
  FHotTrack = value;
  Invalidate();
}

void TtlCustomButton::SetLightTextStyle(bool value) {
  if (value == FLightTextStyle) return;
  FLightTextStyle = value;
  Invalidate();
}

void TtlCustomButton::SetTextHighlightColor(TColor value) {
  if (value == FTextHighlightColor) return;
  FTextHighlightColor = value;
  Invalidate();
}

void TtlCustomButton::SetTextShadowColor(TColor value) {
  if (value == FTextShadowColor) return;
  FTextShadowColor = value;
  Invalidate();
}

void TtlCustomButton::SetTextShadowDepth(std::int32_t value) {
  if (value == FTextShadowDepth) return;
  FTextShadowDepth = value;
  Invalidate();
}

void TtlCustomButton::SetTransparent(bool value) {
  if (value == FTransparent) return;
  FTransparent = value;
  Invalidate();
}

// The parent's colour is copied once, at the moment of switching on. Without a parent the corner
// colour stays as it was, and switching off keeps the last copied colour without a repaint.
void TtlCustomButton::SetParentColor(bool value) {
  if (value == FParentColor) return;
  FParentColor = value;
  if (!value) return;
  if (Parent() != nullptr) FParentCol = Parent()->Color();
  Invalidate();
}

void TtlCustomButton::Update() {
  if (InState(vcl::csFreeNotification)) return;
  vcl::TCustomControl::Update();
}

void TtlCustomButton::Click() {
  vcl::TCustomControl::Click();
}

void TtlCustomButton::MouseEnter() {
  // Set before the event fires, so a handler already sees the new state.
  FMouseOverButton = true;
  if (OnMouseEnter) OnMouseEnter(this);
}

void TtlCustomButton::MouseLeave() {
  FMouseOverButton = false;
  if (OnMouseLeave) OnMouseLeave(this);
}

// In the designer an enter is ignored, but a leave still clears the flag. The repaint is needed
// only with hot tracking, because only then does the face depend on the mouse; it skips erasing
// since Paint covers the whole area.
void TtlCustomButton::MouseTransition(bool entering) {
  if (entering) {
    if (Designing()) return;
    MouseEnter();
  } else {
    MouseLeave();
  }
  if (FHotTrack && HandleAllocated()) {
    RECT r;
    GetHotTrackRect(r);
    InvalidateRect(Handle(), &r, FALSE);
  }
}

void TtlCustomButton::MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
  vcl::TCustomControl::MouseDown(button, shift, x, y);
  if (button != vcl::TMouseButton::mbLeft || !Enabled()) return;
  // SetFocus delivers its messages before it returns, so the test below also sees a focus that a
  // handler has moved elsewhere.
  if (FCanFocus) win32::SetFocus(Handle());
  // A focusable button that did not get the focus ignores the press.
  if (!Focused() && FCanFocus) return;
  FShowDownVersion = true;
  RedrawFace();
  // Marks a press in progress; MouseMove and MouseUp do nothing of their own without it.
  FDragging = true;
}

void TtlCustomButton::MouseMove(vcl::TShiftState shift, int x, int y) {
  vcl::TCustomControl::MouseMove(shift, x, y);
  if (!FDragging) return;
  // The control captures the mouse, so positions outside it arrive too. On a client area 76 wide,
  // x = 75 is inside and x = 76 is not. Dragging out lifts the button and dragging back presses it
  // again, with a redraw only on each crossing.
  const bool inside = x >= 0 && x < ClientWidth() && y >= 0 && y < ClientHeight();
  if (inside == FShowDownVersion) return;
  FShowDownVersion = inside;
  RedrawFace();
}

void TtlCustomButton::MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) {
  vcl::TCustomControl::MouseUp(button, shift, x, y);
  if (!FDragging) return;
  // Both flags are cleared before PerformClick, so click handlers find the press finished and the
  // flags stay correct even if a handler throws.
  FDragging = false;
  FShowDownVersion = false;
  if (Contains(RECT{0, 0, ClientWidth(), ClientHeight()}, x, y)) PerformClick();
  RedrawFace();
}

void TtlCustomButton::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_ERASEBKGND:
      // Paint covers the whole client area.
      message.Result = 1;
      return;
    case WM_SETFOCUS:
      // With focus disabled the message stops here and the inherited handling does not run.
      if (!FCanFocus) return;
      vcl::TCustomControl::Dispatch(message);
      FocusRepaint();
      return;
    case vcl::CM_ENABLEDCHANGED:
      // In the designer the window's own enabled state is left alone; the repaint below still
      // shows the disabled caption.
      if (HandleAllocated() && !Designing()) EnableWindow(Handle(), Enabled() ? TRUE : FALSE);
      Invalidate();
      return;
    case vcl::CM_TEXTCHANGED:
      vcl::TCustomControl::Dispatch(message);
      Repaint();
      return;
    case vcl::CM_MOUSEENTER:
    case vcl::CM_MOUSELEAVE:
      vcl::TCustomControl::Dispatch(message);
      MouseTransition(message.Msg == vcl::CM_MOUSEENTER);
      return;
    default:
      vcl::TCustomControl::Dispatch(message);
  }
}

// ---------------------------------------------------------------------------
// TtlButton

TtlButton::TtlButton(vcl::TComponent* owner) : TtlCustomButton(owner) {
  SetBounds(Left(), Top(), 76, 24);
  SetColor(vcl::clBtnFace);
  SetParentColor(true);
  FHotTrack = true;
}

// Private and used only by the setters below, so the template body can live outside the header.
template <class T>
void TtlButton::Store(T& field, T value) {
  if (value == field) return;
  field = value;
  Invalidate();
}

void TtlButton::SetAlignment(vcl::TAlignment value) {
  Store(FAlignment, value);
}
void TtlButton::SetBorderColor(TColor value) {
  Store(FBorderColor, value);
}
void TtlButton::SetGradientTop(TColor value) {
  Store(FGradientTop, value);
}
void TtlButton::SetGradientBottom(TColor value) {
  Store(FGradientBottom, value);
}
void TtlButton::SetDownGradientTop(TColor value) {
  Store(FDownGradientTop, value);
}
void TtlButton::SetDownGradientBottom(TColor value) {
  Store(FDownGradientBottom, value);
}
void TtlButton::SetUseDownGradient(bool value) {
  Store(FUseDownGradient, value);
}
void TtlButton::SetDownFontColor(TColor value) {
  Store(FDownFontColor, value);
}
void TtlButton::SetShowDownPattern(bool value) {
  Store(FShowDownPattern, value);
}
void TtlButton::SetShowFocusRect(bool value) {
  Store(FShowFocusRect, value);
}

// Transparency follows hot tracking here, and the final Invalidate runs even when the value did
// not change.
void TtlButton::SetHotTrack(bool value) {
  TtlCustomButton::SetHotTrack(value);
  FTransparent = FHotTrack;
  Invalidate();
}

// Sends the form its current active control again, so that FocusChanged can work out FActive with
// the new default. Before the window exists nothing is sent; CreateWnd then takes FActive from
// FDefault.
void TtlButton::SetDefault(bool value) {
  FDefault = value;
  if (!HandleAllocated()) return;
  if (vcl::TCustomForm* form = vcl::GetParentForm(this)) {
    SendMessage(form->Handle(), vcl::CM_FOCUSCHANGED, 0,
                reinterpret_cast<LPARAM>(form->ActiveControl()));
  }
}

void TtlButton::SetAllowAllUp(bool value) {
  if (value == FAllowAllUp) return;
  // Stored before the broadcast, because the other buttons of the group copy this value from the
  // sender in GroupPressed.
  FAllowAllUp = value;
  NotifyGroup();
}

void TtlButton::SetGroupIndex(std::int32_t value) {
  if (value == FGroupIndex) return;
  FGroupIndex = value;
  NotifyGroup();
}

// A button outside a group can never be set down. In a group without AllowAllUp, a down button
// refuses to be released here and comes up only through GroupPressed, when another member goes
// down.
void TtlButton::SetDown(bool value) {
  if (FGroupIndex == 0) value = false;
  if (value == FDown) return;
  // A grouped button cannot be released by itself.
  if (FDown && !FAllowAllUp && FGroupIndex != 0) return;
  FDown = value;
  FState = value ? TButtonState::bsExclusive : TButtonState::bsUp;
  Invalidate();
  // Must follow the assignments above: the receivers release themselves only if the sender's
  // Down() is already true.
  if (value) NotifyGroup();
}

void TtlButton::NotifyGroup() {
  if (FGroupIndex == 0 || Parent() == nullptr) return;
  // The index passes through 32 unsigned bits, so -1 travels as 0xFFFFFFFF and GroupPressed casts
  // it back to -1. The sender is converted to TControl* first because the receiver reads the
  // pointer back as exactly that type.
  TMessage message{CM_GROUPPRESSED, static_cast<WPARAM>(static_cast<std::uint32_t>(FGroupIndex)),
                   reinterpret_cast<LPARAM>(static_cast<vcl::TControl*>(this)), 0};
  Parent()->Broadcast(message);
}

// With A down in group 1, pressing B sets B down and broadcasts; A sees the sender down and
// releases itself. It writes the fields directly, since SetDown would refuse the release and would
// not be a plain reaction to the message. The sender also gets its own message and ignores it.
void TtlButton::GroupPressed(TMessage& message) {
  if (static_cast<std::int32_t>(message.WParam) != FGroupIndex) return;
  auto* sender = dynamic_cast<TtlButton*>(reinterpret_cast<vcl::TControl*>(message.LParam));
  if (sender == nullptr || sender == this) return;
  if (sender->Down() && FDown) {
    FDown = false;
    FState = TButtonState::bsUp;
    Invalidate();
  }
  FAllowAllUp = sender->AllowAllUp();
}

// While a TtlButton has the focus, it alone is active, even if another one is the default. With
// the focus on some other control, or on none, the default button is active.
void TtlButton::FocusChanged(TMessage& message) {
  auto* focused = reinterpret_cast<vcl::TWinControl*>(message.LParam);
  const bool is_button = dynamic_cast<TtlButton*>(focused) != nullptr;
  const bool active = is_button ? focused == this : FDefault;
  if (active != FActive) {
    FActive = active;
    Repaint();
  }
}

// Enter reaches the active button and Escape the cancel button, in both cases only without Shift,
// Ctrl or Alt. It goes straight to Click, so unlike PerformClick it does not toggle a grouped
// button.
bool TtlButton::DialogKey(TMessage& message) {
  const bool wanted =
      (message.WParam == VK_RETURN && FActive) || (message.WParam == VK_ESCAPE && FCancel);
  const bool shifted = (vcl::KeyboardShiftState() & (vcl::ssShift | vcl::ssCtrl | vcl::ssAlt)) != 0;
  if (!wanted || shifted || !CanFocus()) return false;
  if (!FDropDownOnEnter) FKeyWasPressed = true;
  try {
    Click();
  } catch (...) {
    // Reset on the exception path too, so the flag is true only while the click runs.
    FKeyWasPressed = false;
    throw;
  }
  FKeyWasPressed = false;
  return true;
}

void TtlButton::CreateWnd() {
  TtlCustomButton::CreateWnd();
  FActive = FDefault;
}

void TtlButton::Click() {
  // Set before the inherited Click, so a click handler can still replace the modal result.
  if (vcl::TCustomForm* form = vcl::GetParentForm(this)) form->SetModalResult(FModalResult);
  TtlCustomButton::Click();
}

// A grouped button toggles first, so handlers see the new Down(). Clicking the down button of a
// group without AllowAllUp leaves it down, yet Click still runs.
void TtlButton::PerformClick() {
  if (FGroupIndex == 0) {
    RedrawFace();
  } else {
    SetDown(!FDown);
  }
  FClicking = true;
  try {
    Click();
  } catch (...) {
    FClicking = false;
    throw;
  }
  FClicking = false;
}

void TtlButton::KeyDown(std::uint16_t& key, vcl::TShiftState shift) {
  // Alt+Space is left alone because Windows uses it to open the system menu.
  if (key == VK_SPACE && (shift & vcl::ssAlt) == 0) {
    FKeyToggle = true;
    FShowDownVersion = true;
    RedrawFace();
  }
  TtlCustomButton::KeyDown(key, shift);
}

void TtlButton::KeyUp(std::uint16_t& key, vcl::TShiftState shift) {
  if (key == VK_SPACE) {
    FShowDownVersion = false;
    // Only a key-up whose key-down reached this button clicks it.
    if (FKeyToggle) {
      // Cleared before the click, so a handler that processes further messages cannot cause a
      // second click from the same key press.
      FKeyToggle = false;
      PerformClick();
    }
    RedrawFace();
  }
  TtlCustomButton::KeyUp(key, shift);
}

void TtlButton::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_KILLFOCUS:
      // A space held while the focus leaves neither clicks later nor stays
      // pressed.
      FKeyToggle = false;
      // A mouse press in progress keeps its look here; MouseUp ends it.
      if (FShowDownVersion && !FDragging) {
        FShowDownVersion = false;
        RedrawFace();
      }
      TtlCustomButton::Dispatch(message);
      return;
    case vcl::CM_DIALOGKEY:
      if (DialogKey(message)) {
        message.Result = 1;
        return;
      }
      TtlCustomButton::Dispatch(message);
      return;
    case vcl::CM_DIALOGCHAR:
      if (vcl::IsAccel(static_cast<std::uint32_t>(message.WParam), Caption()) && CanFocus()) {
        Click();
        message.Result = 1;
        return;
      }
      TtlCustomButton::Dispatch(message);
      return;
    case vcl::CM_FOCUSCHANGED:
      FocusChanged(message);
      TtlCustomButton::Dispatch(message);
      return;
    case CM_GROUPPRESSED:
      GroupPressed(message);
      return;
    default:
      TtlCustomButton::Dispatch(message);
  }
}

// ---------------------------------------------------------------------------
// Painting

bool TtlButton::Pressed() const {
  // A group's latched state is held in FState, while a press by mouse or space is held in
  // FShowDownVersion; either one gives the pressed look.
  return FState == TButtonState::bsDown || FState == TButtonState::bsExclusive || FShowDownVersion;
}

void TtlButton::GetCaptionRect(RECT& rect) {
  rect = ClientRect();
  rect.left += kCaptionInset;
  rect.top += kCaptionInset;
  rect.right -= kCaptionInset;
  rect.bottom -= kCaptionInset;
  // With hot tracking the caption stays put, as the changed gradient shows the press. Without it a
  // pressed caption moves by one pixel: on a 76 x 24 button from (5, 5, 71, 19) to (6, 6, 72, 20).
  if (FHotTrack) return;
  const bool pressed = FGroupIndex == 0 ? FShowDownVersion : Pressed();
  if (pressed) rect = Offset(rect, 1, 1);
}

void TtlButton::Paint() {
  TtlCustomButton::Paint();
  const RECT r = ClientRect();
  const bool pressed = Pressed();
  TColor top = FGradientTop;
  TColor bottom = FGradientBottom;
  if (!FHotTrack) {
    // One face whatever the state.
  } else if (!Enabled()) {
    top = DarkenColor(FGradientTop, 10);
  } else if (pressed && FUseDownGradient) {
    top = FDownGradientTop;
    bottom = FDownGradientBottom;
  } else if (pressed) {
    // The two ends trade places and both are darkened, so the light seems to come from below and
    // the face looks sunken.
    top = DarkenColor(FGradientBottom, 20);
    bottom = DarkenColor(FGradientTop, 10);
  } else if (FMouseOverButton) {
    top = LightenColor(FGradientTop, 30);
  }
  DrawFace(r, top, bottom);

  vcl::TCanvas* c = Canvas();
  c->SetFont(*Font());
  c->Brush()->SetStyle(vcl::TBrushStyle::bsClear);
  // Must come after SetFont, which would otherwise bring back the control's own font colour.
  c->Font()->SetColor(pressed ? FDownFontColor : Font()->Color());
  DrawCaption();

  if (Focused() && FShowFocusRect) {
    HRGN ring = CreateRoundRectRgn(r.left + 1, r.top + 1, r.right, r.bottom, 2, 2);
    c->Brush()->SetColor(LightenColor(FBorderColor, 40));
    FrameRgn(c->Handle(), ring, c->Brush()->Handle(), 1, 1);
    DeleteObject(ring);
  }
}

void TtlButton::DrawFace(const RECT& r, TColor top, TColor bottom) {
  vcl::TCanvas* c = Canvas();
  // The corners are painted before the clip is set, because they lie outside the rounded region.
  // ColorToRGB turns a system colour into a real one for the pixels.
  const TColor corner = vcl::ColorToRGB(FParentCol);
  c->SetPixel(r.left, r.top, corner);
  c->SetPixel(r.left, r.bottom - 1, corner);
  c->SetPixel(r.right - 1, r.top, corner);
  c->SetPixel(r.right - 1, r.bottom - 1, corner);
  // GDI leaves out the right and bottom edge of a rounded region, hence the extra pixel that puts
  // the border on the last column and row.
  HRGN face = CreateRoundRectRgn(r.left, r.top, r.right + 1, r.bottom + 1, 2, 2);
  c->Brush()->SetColor(FBorderColor);
  // The face clip stays selected for the caption.
  SelectClipRgn(c->Handle(), face);
  DrawVerticalGradient(c, r, top, bottom);
  FrameRgn(c->Handle(), face, c->Brush()->Handle(), 1, 1);
  // SelectClipRgn works on a copy, so the region can be deleted while the clip stays in force.
  DeleteObject(face);
}

void TtlButton::DrawCaption() {
  RECT r;
  GetCaptionRect(r);
  UINT format = kCaptionFormat;
  if (FAlignment == vcl::TAlignment::taRightJustify) format |= DT_RIGHT;
  if (FAlignment == vcl::TAlignment::taCenter) format |= DT_CENTER;
  DrawCaptionText(r, format);
}

void TtlButton::DrawCaptionText(RECT r, UINT format) {
  vcl::TCanvas* c = Canvas();
  c->Brush()->SetStyle(vcl::TBrushStyle::bsClear);
  const char* caption = Caption().c_str();
  // Measured on a copy, because DT_CALCRECT overwrites the rectangle it is given.
  RECT measure = r;
  const int h = DrawText(c->Handle(), caption, -1, &measure, kMeasureFormat);
  switch (FAlignmentVertical) {
    case TAlignmentVertical::avCenter:
      // A signed halving, so a caption taller than the rectangle stays
      // centred on it instead of wrapping far off the face.
      r.top = (r.bottom + r.top - h) >> 1;
      r.bottom = r.top + h;
      break;
    case TAlignmentVertical::avBottom:
      r.top = r.bottom - h - 1;
      break;
    case TAlignmentVertical::avTop:
      break;
  }
  // A right-to-left layout adds right alignment to whatever SetAlignment chose.
  if (UseRightToLeftAlignment()) format |= DT_RTLREADING | DT_RIGHT;
  if (Enabled()) {
    if (format & DT_RIGHT) r = Offset(r, -FTextShadowDepth, 0);
    DrawText(c->Handle(), caption, -1, &r, format);
  } else {
    // A disabled caption looks engraved: a highlight copy one pixel down and right, then the
    // shadow copy at the original place on top of it.
    c->Font()->SetColor(vcl::clBtnHighlight);
    r = Offset(r, 1, 1);
    DrawText(c->Handle(), caption, -1, &r, format);
    c->Font()->SetColor(vcl::clBtnShadow);
    r = Offset(r, -1, -1);
    DrawText(c->Handle(), caption, -1, &r, format);
  }
  // Later drawing, such as the focus ring in Paint, needs a solid brush again.
  c->Brush()->SetStyle(vcl::TBrushStyle::bsSolid);
}

void TtlButton::CreateDownPattern(vcl::TBitmap* bitmap) {
  bitmap->SetSize(8, 8);
  vcl::TCanvas* c = bitmap->Canvas();
  c->Brush()->SetColor(Color());
  c->FillRect(RECT{0, 0, 8, 8});
  // Silver dots would vanish on a silver button, so grey replaces them there.
  const TColor dots = Color() == vcl::clSilver ? vcl::clGray : vcl::clSilver;
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 8; ++x) {
      if (x % 2 == y % 2) c->SetPixel(x, y, dots);
    }
  }
}

}  // namespace tl

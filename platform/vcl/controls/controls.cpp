// TControl: properties, events and the message path shared by every control.
#include "controls.h"

#include <algorithm>
#include <cctype>

#include "app.h"
#include "forms.h"
#include "menus.h"
#include "rect_tools.h"

namespace vcl {

using namespace win32;

TShiftState ShiftStateFromMouse(WPARAM keys) {
  TShiftState s = 0;
  if (keys & MK_SHIFT) s |= ssShift;
  if (keys & MK_CONTROL) s |= ssCtrl;
  if (keys & MK_LBUTTON) s |= ssLeft;
  if (keys & MK_RBUTTON) s |= ssRight;
  if (keys & MK_MBUTTON) s |= ssMiddle;
  // Mouse messages carry no flag for Alt, so it is read from the key state, which is negative
  // while the key is down.
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  return s;
}

TShiftState KeyboardShiftState() {
  TShiftState s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= ssShift;
  if (GetKeyState(VK_CONTROL) < 0) s |= ssCtrl;
  if (GetKeyState(VK_MENU) < 0) s |= ssAlt;
  if (GetKeyState(VK_LBUTTON) < 0) s |= ssLeft;
  if (GetKeyState(VK_RBUTTON) < 0) s |= ssRight;
  if (GetKeyState(VK_MBUTTON) < 0) s |= ssMiddle;
  return s;
}

// The first single "&" decides, and a trailing "&" marks nothing. With "Save && E&xit" the loop
// steps over the pair, stops at "&x" and accepts both 'x' and 'X'. Characters from 0x80 up never
// match, which also keeps the argument of toupper in range.
bool IsAccel(std::uint32_t ch, const std::string& caption) {
  // Written as i + 1 < size so that an empty caption does not wrap around below zero.
  for (std::size_t i = 0; i + 1 < caption.size(); ++i) {
    if (caption[i] != '&') continue;
    if (caption[i + 1] == '&') {
      ++i;  // "&&" is a plain "&"
      continue;
    }
    auto c = static_cast<unsigned char>(caption[i + 1]);
    return ch < 0x80 && std::toupper(c) == std::toupper(static_cast<int>(ch));
  }
  return false;
}

TCustomForm* GetParentForm(TControl* control) {
  while (control && control->Parent()) control = control->Parent();
  return dynamic_cast<TCustomForm*>(control);
}

TControl::TControl(TComponent* owner) : TComponent(owner), font_(std::make_unique<TFont>()) {
  // Any edit of the font object reaches FontChanged this way, whether it comes through SetFont or
  // through the pointer that Font() hands out.
  font_->OnChange = [this](TGraphicsObject*) { FontChanged(); };
  WindowProc = [this](TMessage& m) { WndProc(m); };
}

TControl::~TControl() {
  // Deleted without Free: still leave no pointer to this control behind.
  TApplication::ForgetControl(this);
  if (parent_) parent_->RemoveControl(this);
}

void TControl::BeforeDestruction() {
  Destroying();
  TApplication::ForgetControl(this);
  if (parent_) parent_->RemoveControl(this);
  TComponent::BeforeDestruction();
}

// The parent link itself is not written here; leaving the old parent comes first, so the control
// is never in two child lists. Passing nullptr just detaches it.
void TControl::SetParent(TWinControl* parent) {
  if (parent == parent_) return;
  if (parent_) parent_->RemoveControl(this);
  if (parent) parent->InsertControl(this);
}

// Negative sizes become 0. Unchanged bounds return early, so repeating a layout causes no repaint,
// realignment or OnResize. A plain move does reach Resize.
void TControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (left == left_ && top == top_ && width == width_ && height == height_) return;
  // This has to come before the fields change: the place being left belongs to the parent and must
  // be redrawn as well as the new one.
  if (parent_) parent_->Invalidate();
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
  Invalidate();
  RequestAlign();
  if (!InState(csLoading)) Resize();
}

// Only records the numbers: no repaint, realignment or OnResize. That suits constructors setting a
// default size and bounds that the window already has.
void TControl::StoreBounds(int left, int top, int width, int height) {
  left_ = left;
  top_ = top;
  width_ = width;
  height_ = height;
}

RECT TControl::ClientRect() {
  return RECT{0, 0, width_, height_};
}

// The client rectangle starts at (0, 0), so its right and bottom are the client size. A control
// 200 wide with a client width of 184 has a frame of 16, and SetClientWidth(300) then asks for a
// width of 316.
win32::SIZE TControl::FrameExtent() {
  RECT c = ClientRect();
  return win32::SIZE{width_ - c.right, height_ - c.bottom};
}

void TControl::SetClientWidth(int v) {
  SetWidth(v + FrameExtent().cx);
}
void TControl::SetClientHeight(int v) {
  SetHeight(v + FrameExtent().cy);
}

// A windowed control asks the system, creating its window if need be. Others add their own
// position and pass the point up: (3, 4) in a control at (10, 20) becomes (13, 24) in its parent.
// Without a parent the point comes back unchanged.
POINT TControl::ClientToScreen(POINT p) {
  if (auto* w = dynamic_cast<TWinControl*>(this)) {
    win32::ClientToScreen(w->Handle(), &p);
    return p;
  }
  if (!parent_) return p;
  return parent_->ClientToScreen(POINT{p.x + left_, p.y + top_});
}

// The mapping is taken as a pure shift, so subtracting the screen position of the client origin
// undoes it.
POINT TControl::ScreenToClient(POINT p) {
  POINT origin = ClientToScreen(POINT{0, 0});
  return POINT{p.x - origin.x, p.y - origin.y};
}

void TControl::RequestAlign() {
  if (parent_ && align_ != TAlign::alNone) parent_->Realign();
}

void TControl::SetAlign(TAlign a) {
  if (a == align_) return;
  TAlign old = align_;
  align_ = a;
  // RequestAlign would not do here, since it looks at the new value only; going back to alNone
  // must also realign, to let the siblings use the freed room.
  if (parent_ && (old != TAlign::alNone || a != TAlign::alNone)) parent_->Realign();
}

void TControl::SetAlignWithMargins(bool v) {
  if (v == align_with_margins_) return;
  align_with_margins_ = v;
  RequestAlign();
}

void TControl::SetMargins(const TMargins& m) {
  margins_ = m;
  if (align_with_margins_) RequestAlign();
}

// Choosing a different colour ends the following of the parent's colour; setting the present
// colour again leaves ParentColor as it is.
void TControl::SetColor(TColor c) {
  if (c == color_) return;
  color_ = c;
  parent_color_ = false;
  Perform(CM_COLORCHANGED, 0, 0);
}

void TControl::SetParentColor(bool v) {
  if (v == parent_color_) return;
  parent_color_ = v;
  if (parent_ && v) Perform(CM_PARENTCOLORCHANGED, 0, 0);
}

// Writes color_ directly because SetColor would clear parent_color_. The flag is set once more at
// the end in case a handler of CM_COLORCHANGED called SetColor.
void TControl::ParentColorChanged() {
  if (!parent_color_ || !parent_) return;
  TColor c = parent_->Color();
  if (c != color_) {
    color_ = c;
    Perform(CM_COLORCHANGED, 0, 0);
  }
  parent_color_ = true;
}

void TControl::SetParentFont(bool v) {
  if (v == parent_font_) return;
  parent_font_ = v;
  if (parent_ && v) Perform(CM_PARENTFONTCHANGED, 0, 0);
}

void TControl::ParentFontChanged() {
  if (!parent_font_ || !parent_) return;
  if (font_->SameAs(*parent_->Font())) return;
  // While this is set, FontChanged knows the change comes from the parent and leaves ParentFont
  // on.
  applying_font_ = true;
  font_->Assign(*parent_->Font());
  applying_font_ = false;
}

void TControl::FontChanged() {
  if (!applying_font_) parent_font_ = false;
  Perform(CM_FONTCHANGED, 0, 0);
}

void TControl::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  Perform(CM_ENABLEDCHANGED, 0, 0);
}

void TControl::SetVisible(bool v) {
  if (v == visible_) return;
  visible_ = v;
  Perform(CM_VISIBLECHANGED, v ? 1 : 0, 0);
  // An aligned control gives its room to its siblings when hidden and takes it back when shown.
  RequestAlign();
}

// The question climbs the parents until an override answers for itself, as a form does from its
// window. A control without a parent is not showing.
bool TControl::Showing() const {
  return visible_ && parent_ && parent_->Showing();
}

void TControl::SetText(const std::string& s) {
  if (s == text_) return;
  text_ = s;
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated())
    SetWindowText(w->Handle(), s.c_str());
  Perform(CM_TEXTCHANGED, 0, 0);
}

void TControl::SetBiDiMode(TBiDiMode m) {
  if (m == bidi_mode_) return;
  bidi_mode_ = m;
  Invalidate();
}

void TControl::SetPopupMenu(TPopupMenu* menu) {
  popup_menu_ = menu;
  if (menu) menu->FreeNotification(this);
}

// A control without a window is drawn on its parent's, so the rectangle is in the parent's
// coordinates. Opaque controls cover their whole area and skip the background erase, which avoids
// flicker.
void TControl::Invalidate() {
  if (parent_ && parent_->HandleAllocated()) {
    RECT r = BoundsRect();
    InvalidateRect(parent_->Handle(), &r, (control_style_ & csOpaque) ? FALSE : TRUE);
  }
}

void TControl::Update() {
  if (parent_) parent_->Update();
}

void TControl::Repaint() {
  Invalidate();
  Update();
}

// Moves the window in the system's order and the control to the end of the parent's list, so both
// orders agree. A control without a window needs only the second.
void TControl::BringToFront() {
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated())
    SetWindowPos(w->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  if (parent_) {
    auto& list = parent_->controls_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    list.push_back(this);
  }
}

// Runs at once, without the message queue, and works before any window exists. The result starts
// at 0.
LRESULT TControl::Perform(UINT msg, WPARAM wparam, LPARAM lparam) {
  TMessage m{msg, wparam, lparam, 0};
  WindowProc(m);
  return m.Result;
}

void TControl::WndProc(TMessage& message) {
  Dispatch(message);
}

void TControl::Changed(UINT) {
  Invalidate();
}

void TControl::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_LBUTTONDBLCLK:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
    case WM_RBUTTONDBLCLK:
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP:
    case WM_MBUTTONDBLCLK:
      HandleMouse(message);
      return;
    case CM_MOUSEENTER:
    case CM_MOUSELEAVE:
      // The application tells the control under the pointer (LParam 0);
      // parents hear of it with LParam naming the child.
      if (parent_)
        parent_->Perform(message.Msg, 0,
                         message.LParam ? message.LParam : reinterpret_cast<LPARAM>(this));
      return;
    case CM_COLORCHANGED:
    case CM_FONTCHANGED:
    case CM_ENABLEDCHANGED:
      Changed(message.Msg);
      return;
    case CM_PARENTCOLORCHANGED:
      ParentColorChanged();
      return;
    case CM_PARENTFONTCHANGED:
      ParentFontChanged();
      return;
    case CM_VISIBLECHANGED:
      // The whole parent is invalidated, since a control just hidden leaves an area that the
      // parent must fill.
      if (parent_) parent_->Invalidate();
      return;
    default:
      DefaultHandler(message);
  }
}

void TControl::DefaultHandler(TMessage& message) {
  message.Result = 0;
}

void TControl::SendCancelMode() {
  if (TCustomForm* form = GetParentForm(this); form && form->HandleAllocated())
    form->Perform(CM_CANCELMODE, 0, reinterpret_cast<LPARAM>(this));
}

// Default handling comes first, then the events. For a control without a window `own` stays null,
// so leave tracking and mouse capture are skipped.
void TControl::HandleMouse(TMessage& message) {
  // The coordinates are signed: with the mouse captured, a pointer left of or above the window
  // gives negative values.
  const int x = GET_X_LPARAM(message.LParam), y = GET_Y_LPARAM(message.LParam);
  const TShiftState shift = ShiftStateFromMouse(message.WParam);
  HWND own = nullptr;
  if (auto* w = dynamic_cast<TWinControl*>(this); w && w->HandleAllocated()) own = w->Handle();
  DefaultHandler(message);
  switch (message.Msg) {
    case WM_MOUSEMOVE:
      if (own) {
        // Told when the pointer leaves, so hot looks do not stay behind.
        TRACKMOUSEEVENT t;
        t.hwndTrack = own;
        TrackMouseEvent(&t);
      }
      TApplication::MouseOver(this);
      MouseMove(shift, x, y);
      break;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      bool dbl = message.Msg == WM_LBUTTONDBLCLK;
      // Capture makes the button-up arrive here even when the button is released outside the
      // window.
      if ((control_style_ & csCaptureMouse) && own) SetCapture(own);
      // The second press of a double click does not set csClicked, so its release raises no Click:
      // the full sequence gives one Click and one DblClick.
      if (dbl) {
        if (control_style_ & csClickEvents) DblClick();
      } else if (control_style_ & csClickEvents) {
        control_state_ |= csClicked;
      }
      control_state_ |= csLButtonDown;
      MouseDown(TMouseButton::mbLeft, shift | (dbl ? ssDouble : 0), x, y);
      break;
    }
    case WM_LBUTTONUP:
      // Released only if this window still holds the capture; another window may have taken it
      // since the press.
      if ((control_style_ & csCaptureMouse) && own && GetCapture() == own) ReleaseCapture();
      control_state_ &= ~csLButtonDown;
      if (control_state_ & csClicked) {
        // Cleared before Click runs, so a handler that processes messages cannot set off the same
        // click twice. A release outside the client area drops the click, while MouseUp still
        // follows.
        control_state_ &= ~csClicked;
        if (win32::Contains(ClientRect(), x, y)) Click();
      }
      MouseUp(TMouseButton::mbLeft, shift, x, y);
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONDBLCLK:
      MouseDown(TMouseButton::mbRight, shift | (message.Msg == WM_RBUTTONDBLCLK ? ssDouble : 0), x,
                y);
      break;
    case WM_RBUTTONUP:
      MouseUp(TMouseButton::mbRight, shift, x, y);
      if (popup_menu_) {
        POINT p = ClientToScreen(POINT{x, y});
        // The menu learns which control it was opened for before it appears, so its handlers can
        // ask.
        popup_menu_->SetPopupComponent(this);
        popup_menu_->Popup(p.x, p.y);
        message.Result = 1;
      }
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONDBLCLK:
      MouseDown(TMouseButton::mbMiddle, shift | (message.Msg == WM_MBUTTONDBLCLK ? ssDouble : 0), x,
                y);
      break;
    case WM_MBUTTONUP:
      MouseUp(TMouseButton::mbMiddle, shift, x, y);
      break;
    default:
      break;
  }
}

void TControl::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseDown) OnMouseDown(this, button, shift, x, y);
}
void TControl::MouseMove(TShiftState shift, int x, int y) {
  if (OnMouseMove) OnMouseMove(this, shift, x, y);
}
void TControl::MouseUp(TMouseButton button, TShiftState shift, int x, int y) {
  if (OnMouseUp) OnMouseUp(this, button, shift, x, y);
}
void TControl::Click() {
  if (OnClick) OnClick(this);
}
void TControl::DblClick() {
  if (OnDblClick) OnDblClick(this);
}
void TControl::Resize() {
  if (OnResize) OnResize(this);
}

}  // namespace vcl

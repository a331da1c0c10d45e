// TWinControl: the control's window, its children and their alignment,
// painting, focus and keys; TControlCanvas and TCustomControl.
#include <algorithm>

#include "app.h"
#include "controls.h"
#include "forms.h"

namespace vcl {

using namespace win32;

namespace {
constexpr const char* kControlClass = "TWinControl";

// Called for each window created, but registers just once; the procedure is passed in because it
// is a member of TWinControl.
void RegisterControlClass(WNDPROC proc) {
  if (GetClassInfo(kControlClass, nullptr)) return;
  WNDCLASS cls;
  // Without this style the window would receive no double-click messages.
  cls.style = CS_DBLCLKS;
  cls.lpfnWndProc = proc;
  cls.lpszClassName = kControlClass;
  RegisterClass(cls);
}

// How deeply window messages of controls are nested (a handler sending
// another message), so that canvases give back their device contexts only
// when the outermost message is done.
int g_message_depth = 0;
}  // namespace

TWinControl::TWinControl(TComponent* owner) : TControl(owner) {}

// After BeforeDestruction both steps find nothing left to do. Otherwise they keep the window and
// the children from pointing at a freed object.
TWinControl::~TWinControl() {
  if (handle_) DestroyHandle();
  for (TControl* c : controls_) c->parent_ = nullptr;
}

void TWinControl::BeforeDestruction() {
  Destroying();
  // The window goes while the children are still listed, so DestroyHandle reaches theirs too and
  // RemoveControl has no windows left to destroy.
  if (handle_) DestroyHandle();
  // Children are owned elsewhere: they only lose their parent.
  while (!controls_.empty()) {
    TControl* c = controls_.back();
    // Takes c out of controls_, which is what ends the loop.
    RemoveControl(c);
  }
  TControl::BeforeDestruction();
}

// Links a window to its control: the pointer given to CreateWindowEx is stored in the user data,
// and later messages go through the control's WindowProc, which others may have replaced.
LRESULT TWinControl::ClassWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
  if (msg == WM_NCCREATE) {
    auto* cs = reinterpret_cast<CREATESTRUCT*>(lparam);
    auto* control = static_cast<TWinControl*>(cs->lpCreateParams);
    SetWindowLongPtr(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(control));
    // Set before CreateWindowEx returns, so a handler that asks for Handle() during creation gets
    // this window and does not start another.
    if (control) control->handle_ = hwnd;
  }
  auto* control = reinterpret_cast<TWinControl*>(GetWindowLongPtr(hwnd, GWLP_USERDATA));
  // Covers messages that come before WM_NCCREATE or after the link was cut.
  if (!control) return DefWindowProc(hwnd, msg, wparam, lparam);
  TMessage m{msg, wparam, lparam, 0};
  ++g_message_depth;
  control->WindowProc(m);
  // The last message of a window, so the link is cut in both directions. handle_ is cleared only
  // if it still names this window.
  if (msg == WM_NCDESTROY) {
    SetWindowLongPtr(hwnd, GWLP_USERDATA, 0);
    if (control->handle_ == hwnd) control->handle_ = nullptr;
  }
  // A paint that sends an erase message goes from depth 1 to 2 and back; the canvases are released
  // only when it reaches 0.
  if (--g_message_depth == 0) TApplication::MessageDone();
  return m.Result;
}

// Creates the window on first use; the result is null if creation failed.
HWND TWinControl::Handle() {
  if (!handle_) CreateHandle();
  return handle_;
}

void TWinControl::CreateParams(TCreateParams& params) {
  params.Caption = Text();
  // WS_VISIBLE is left out, so the window starts hidden and is shown later by UpdateShowing or by
  // the form.
  params.Style = parent_ ? (WS_CHILD | WS_CLIPSIBLINGS) : WS_POPUP;
  if (tab_stop_) params.Style |= WS_TABSTOP;
  if (!Enabled()) params.Style |= WS_DISABLED;
  params.X = Left();
  params.Y = Top();
  params.Width = Width();
  params.Height = Height();
  // Handle() makes the parent's window first if it has none, as a child window cannot be created
  // without it.
  params.WndParent = parent_ ? parent_->Handle() : nullptr;
}

void TWinControl::CreateWnd() {
  RegisterControlClass(ClassWindowProc);
  TCreateParams params;
  CreateParams(params);
  HWND h =
      CreateWindowEx(params.ExStyle, kControlClass, params.Caption.c_str(), params.Style, params.X,
                     params.Y, params.Width, params.Height, params.WndParent, 0, this);
  // WM_NCCREATE has already stored this value on success; on failure this resets the field to
  // null.
  handle_ = h;
}

void TWinControl::CreateHandle() {
  if (handle_) return;
  control_state_ |= csCreating;
  CreateWnd();
  control_state_ &= ~csCreating;
  // After a failed creation the control simply stays without a window, and a later Handle() tries
  // again.
  if (!handle_) return;
  // Children get their windows with their parent.
  for (TControl* c : std::vector<TControl*>(controls_))
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->HandleNeeded();
  // Done once the children have windows, so their new bounds go straight to those.
  Realign();
  // A form shows itself when made visible; children follow Visible at once.
  if (parent_) UpdateShowing();
}

// handle_ stays set during DestroyWindow because the control still handles the messages it sends.
void TWinControl::DestroyWnd() {
  HWND h = handle_;
  DestroyWindow(h);
  handle_ = nullptr;
}

// Children are taken down one by one before the parent, so each clears its own handle_ while its
// window still exists.
void TWinControl::DestroyHandle() {
  if (!handle_) return;
  control_state_ |= csDestroyingHandle;
  // Our window's children go with it.
  for (TControl* c : controls_)
    if (auto* w = dynamic_cast<TWinControl*>(c)) w->DestroyHandle();
  DestroyWnd();
  control_state_ &= ~csDestroyingHandle;
}

void TWinControl::RecreateWnd() {
  // Sent as a message and not called directly, so a replaced window method sees it too. Without a
  // window there is nothing to renew.
  if (handle_) Perform(CM_RECREATEWND, 0, 0);
}

void TWinControl::UpdateShowing() {
  if (!handle_) return;
  bool want = Visible();
  // IsWindowVisible is also false when a parent is hidden, so the window's own style bit is
  // checked as well. A visible child on a hidden form thus counts as shown and gets no further
  // ShowWindow call.
  if (want != (IsWindowVisible(handle_) || (GetWindowLong(handle_, GWL_STYLE) & WS_VISIBLE)))
    ShowWindow(handle_, want ? SW_SHOWNA : SW_HIDE);
}

// Every control up the chain must be visible, but only the topmost one is checked for a window on
// the screen.
bool TWinControl::Showing() const {
  if (!Visible()) return false;
  if (!parent_) return handle_ && IsWindowVisible(handle_);
  return parent_->Showing();
}

// Adds c here without touching the list of a former parent, so c must have left that one before.
void TWinControl::InsertControl(TControl* c) {
  if (!c || c->parent_ == this) return;
  controls_.push_back(c);
  c->parent_ = this;
  if (auto* w = dynamic_cast<TWinControl*>(c)) tab_list_.push_back(w);
  // Inherited colour and font are announced before a window is made for c.
  c->Perform(CM_PARENTCOLORCHANGED, 0, 0);
  c->Perform(CM_PARENTFONTCHANGED, 0, 0);
  if (auto* w = dynamic_cast<TWinControl*>(c); w && handle_) {
    // A window that already exists is moved under ours; otherwise one is created, but only if we
    // have a window ourselves.
    if (w->handle_) {
      win32::SetParent(w->handle_, handle_);
    } else {
      w->HandleNeeded();
    }
  }
  if (c->Align() != TAlign::alNone) Realign();
  // The last argument tells the two cases apart: 1 for an added control, 0 for a removed one.
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<WPARAM>(c), 1);
}

void TWinControl::RemoveControl(TControl* c) {
  auto it = std::find(controls_.begin(), controls_.end(), c);
  if (it == controls_.end()) return;
  // The form and the application drop their references to c before it leaves the list.
  if (TCustomForm* form = GetParentForm(this)) form->ControlRemoved(c);
  TApplication::ForgetControl(c);
  controls_.erase(it);
  tab_list_.erase(std::remove(tab_list_.begin(), tab_list_.end(), c), tab_list_.end());
  c->parent_ = nullptr;
  // The window was a child of ours and cannot stay behind once c has no parent.
  if (auto* w = dynamic_cast<TWinControl*>(c); w && w->handle_) w->DestroyHandle();
  if (c->Align() != TAlign::alNone && !InState(csDestroying)) Realign();
  Invalidate();
  Perform(CM_CONTROLLISTCHANGE, reinterpret_cast<WPARAM>(c), 0);
}

// Offers the message to the children in order until one sets a nonzero Result, which means it was
// handled.
void TWinControl::Broadcast(TMessage& message) {
  for (TControl* c : std::vector<TControl*>(controls_)) {
    // Works on a copy of the list, as a handler may remove or free siblings. The pointer is looked
    // up in the live list before it is used.
    if (std::find(controls_.begin(), controls_.end(), c) == controls_.end()) continue;
    c->WindowProc(message);
    if (message.Result != 0) return;
  }
}

RECT TWinControl::ClientRect() {
  if (handle_) {
    RECT r;
    GetClientRect(handle_, &r);
    return r;
  }
  return TControl::ClientRect();
}

// Measures the frame by asking the window what client area a large rectangle would leave. With a
// frame of 8 by 31 the probe comes back as 9992 by 9969. The current size plays no part, so this
// also works for a window smaller than its frame.
win32::SIZE TWinControl::FrameExtent() {
  if (!handle_) return TControl::FrameExtent();
  constexpr LONG kProbe = 10000;
  RECT r{0, 0, kProbe, kProbe};
  SendMessage(handle_, WM_NCCALCSIZE, FALSE, reinterpret_cast<LPARAM>(&r));
  return win32::SIZE{kProbe - (r.right - r.left), kProbe - (r.bottom - r.top)};
}

void TWinControl::SetBounds(int left, int top, int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  // Unchanged bounds end here, which also stops layout passes from setting each other off again.
  if (left == Left() && top == Top() && width == Width() && height == Height()) return;
  if (handle_) {
    // The window reports the new bounds back (WM_WINDOWPOSCHANGED, WM_SIZE).
    SetWindowPos(handle_, nullptr, left, top, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    RequestAlign();
    return;
  }
  // Without a window no messages come back, so storing, aligning and resizing are done by hand.
  StoreBounds(left, top, width, height);
  RequestAlign();
  Realign();
  if (!InState(csLoading)) Resize();
}

void TWinControl::WindowPosChanged() {
  RECT r;
  GetWindowRect(handle_, &r);
  POINT p{r.left, r.top};
  // Bounds are kept relative to the parent's client area: with its origin at screen (100, 200), a
  // window at (110, 215) is stored as (10, 15). Without a parent they stay screen coordinates.
  if (parent_ && parent_->handle_) win32::ScreenToClient(parent_->handle_, &p);
  StoreBounds(p.x, p.y, r.right - r.left, r.bottom - r.top);
}

void TWinControl::Invalidate() {
  // An opaque control paints its whole area, so erasing the background first would only cause
  // flicker.
  if (handle_) InvalidateRect(handle_, nullptr, (ControlStyle() & csOpaque) ? FALSE : TRUE);
}

void TWinControl::Update() {
  if (handle_) UpdateWindow(handle_);
}

void TWinControl::Repaint() {
  Invalidate();
  Update();
}

void TWinControl::EnableAlign() {
  if (align_disabled_ > 0) --align_disabled_;
  // Requests that came in while alignment was disabled are made up for by a single pass when the
  // last lock goes.
  if (align_disabled_ == 0 && align_pending_) Realign();
}

void TWinControl::Realign() {
  // in_realign_ stops a pass from starting inside another, since moving a child can lead back
  // here. Only a request held up by align_disabled_ is remembered; a nested one is dropped.
  if (align_disabled_ > 0 || in_realign_ || InState(csDestroying)) {
    align_pending_ = align_disabled_ > 0;
    return;
  }
  align_pending_ = false;
  in_realign_ = true;
  RECT r = ClientRect();
  AdjustClientRect(r);
  AlignControls(nullptr, r);
  in_realign_ = false;
}

// Does nothing here; an override can shrink the area left to aligned children.
void TWinControl::AdjustClientRect(RECT&) {}

void TWinControl::AlignControls(TControl* control, RECT& rect) {
  // Each kind of alignment in turn takes its strip off the remaining area:
  // top, bottom, left, right, then the client control gets what is left.
  const TAlign order[] = {TAlign::alTop, TAlign::alBottom, TAlign::alLeft, TAlign::alRight,
                          TAlign::alClient};
  for (TAlign a : order) {
    // Which control is placed first: the one nearest the edge it sticks to;
    // on a tie the control being moved, then the earlier one.
    auto before = [a](TControl* c1, TControl* c2) {
      switch (a) {
        case TAlign::alTop:
          return c1->Top() < c2->Top();
        case TAlign::alBottom:
          return c1->Top() + c1->Height() > c2->Top() + c2->Height();
        case TAlign::alLeft:
          return c1->Left() < c2->Left();
        case TAlign::alRight:
          return c1->Left() + c1->Width() > c2->Left() + c2->Width();
        default:
          // Client controls have no edge to sort by, so they keep their list order.
          return false;
      }
    };
    std::vector<TControl*> list;
    // Placed in the list first, so it wins a tie against the others.
    if (control && control->Align() == a && control->Visible()) list.push_back(control);
    for (TControl* c : controls_) {
      if (c == control || c->Align() != a || !c->Visible()) continue;
      // Inserts c before the first control it strictly precedes, so equal ones keep their order.
      std::size_t j = 0;
      while (j < list.size() && !before(c, list[j])) ++j;
      list.insert(list.begin() + static_cast<long>(j), c);
    }
    for (TControl* c : list) {
      const TMargins m = c->AlignWithMargins() ? c->Margins() : TMargins{0, 0, 0, 0};
      int l = rect.left, t = rect.top, w = rect.right - rect.left, h = rect.bottom - rect.top;
      // Each edge case moves one side of rect inwards for the next control. A bottom panel 27 high
      // in a 220 by 140 area gets top 113 and leaves 113 rows. The client case leaves rect alone,
      // so several client controls get the same area.
      switch (a) {
        case TAlign::alTop:
          h = c->Height() + m.Top + m.Bottom;
          rect.top += h;
          break;
        case TAlign::alBottom:
          h = c->Height() + m.Top + m.Bottom;
          t = rect.bottom - h;
          rect.bottom -= h;
          break;
        case TAlign::alLeft:
          w = c->Width() + m.Left + m.Right;
          rect.left += w;
          break;
        case TAlign::alRight:
          w = c->Width() + m.Left + m.Right;
          l = rect.right - w;
          rect.right -= w;
          break;
        default:
          break;
      }
      // The strip includes the margins and the control is set inside them: height 27 with margins
      // of 3 takes 33 rows. Margins wider than the strip give size 0, not a negative one.
      c->SetBounds(l + m.Left, t + m.Top, std::max(w - m.Left - m.Right, 0),
                   std::max(h - m.Top - m.Bottom, 0));
    }
  }
}

bool TWinControl::Focused() {
  return handle_ && GetFocus() == handle_;
}

// A control can take the focus only on a visible, enabled form and with no hidden or disabled
// parent above it.
bool TWinControl::CanFocus() {
  TCustomForm* form = GetParentForm(this);
  if (!form || !form->Visible() || !form->Enabled()) return false;
  for (TControl* c = this; c; c = c->Parent())
    if (!c->Visible() || !c->Enabled()) return false;
  return true;
}

void TWinControl::SetFocus() {
  // Goes through the form so that its active control and the real focus stay in step. The form
  // itself, or a control without a form, takes the focus directly.
  if (TCustomForm* form = GetParentForm(this); form && form != this) {
    form->SetActiveControl(this);
    return;
  }
  win32::SetFocus(Handle());
}

int TWinControl::TabOrder() const {
  if (!parent_) return -1;
  auto& l = parent_->tab_list_;
  auto it = std::find(l.begin(), l.end(), this);
  return it == l.end() ? -1 : static_cast<int>(it - l.begin());
}

void TWinControl::SetTabOrder(int order) {
  if (!parent_) return;
  auto& l = parent_->tab_list_;
  // Removed before clamping, so the highest position is the end of the shortened list: order 10
  // for A in A, B, C is cut to 2 and gives B, C, A.
  l.erase(std::remove(l.begin(), l.end(), this), l.end());
  order = std::clamp(order, 0, static_cast<int>(l.size()));
  l.insert(l.begin() + order, this);
}

namespace {
// Lists each control before its own children, so the tab order goes into a container before moving
// on to its neighbour.
void CollectTabOrder(const std::vector<TWinControl*>& list, std::vector<TWinControl*>& out,
                     std::vector<TWinControl*> (*children)(TWinControl*)) {
  for (TWinControl* w : list) {
    out.push_back(w);
    CollectTabOrder(children(w), out, children);
  }
}
std::vector<TWinControl*> TabChildren(TWinControl* w) {
  std::vector<TWinControl*> out;
  std::vector<std::pair<int, TWinControl*>> sorted;
  // The children come in list order and are sorted by their tab position afterwards.
  for (int i = 0; i < w->ControlCount(); ++i)
    if (auto* c = dynamic_cast<TWinControl*>(w->Controls(i))) sorted.emplace_back(c->TabOrder(), c);
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [o, c] : sorted) out.push_back(c);
  return out;
}
}  // namespace

// Searches the whole tree below this control, wrapping round once. In A, B, C with C as current,
// first is 3 and 3 % 3 leads to A. A current that is null or not found starts the search at the
// first entry.
TWinControl* TWinControl::FindNextControl(TWinControl* current, bool forward, bool check_tab_stop) {
  std::vector<TWinControl*> order;
  CollectTabOrder(TabChildren(this), order, TabChildren);
  if (order.empty()) return nullptr;
  if (!forward) std::reverse(order.begin(), order.end());
  auto start = std::find(order.begin(), order.end(), current);
  std::size_t n = order.size();
  std::size_t first =
      start == order.end() ? 0 : static_cast<std::size_t>(start - order.begin()) + 1;
  for (std::size_t k = 0; k < n; ++k) {
    TWinControl* c = order[(first + k) % n];
    // Back at the starting control, so no other one qualifies and the result is null.
    if (c == current) break;
    if (c->CanFocus() && (!check_tab_stop || c->TabStop())) return c;
  }
  return nullptr;
}

void TWinControl::SelectNext(TWinControl* current, bool forward, bool check_tab_stop) {
  if (TWinControl* next = FindNextControl(current, forward, check_tab_stop)) next->SetFocus();
}

void TWinControl::KeyDown(std::uint16_t& key, TShiftState shift) {
  if (OnKeyDown) OnKeyDown(this, key, shift);
}
void TWinControl::KeyUp(std::uint16_t& key, TShiftState shift) {
  if (OnKeyUp) OnKeyUp(this, key, shift);
}
void TWinControl::KeyPress(char& key) {
  if (OnKeyPress) OnKeyPress(this, key);
}

// Returns true when the form used the key, in which case the control must not see it.
bool TWinControl::DialogKey(TMessage& message) {
  // Tab, arrows, Enter and Escape go to the form (CM_DIALOGKEY) unless the
  // control asks for them (WM_GETDLGCODE).
  LRESULT mask = 0;
  switch (message.WParam) {
    case VK_TAB:
      mask = DLGC_WANTTAB;
      break;
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
      mask = DLGC_WANTARROWS;
      break;
    case VK_RETURN:
    case VK_ESCAPE:
      mask = DLGC_WANTALLKEYS;
      break;
    default:
      return false;
  }
  // The control may claim this single key first; WM_GETDLGCODE then asks about the whole group the
  // key belongs to.
  if (Perform(CM_WANTSPECIALKEY, message.WParam, 0) != 0) return false;
  if (Perform(WM_GETDLGCODE, 0, 0) & mask) return false;
  TCustomForm* form = GetParentForm(this);
  return form && form->Perform(CM_DIALOGKEY, message.WParam, message.LParam) != 0;
}

void TWinControl::HandleKey(TMessage& message) {
  switch (message.Msg) {
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN: {
      if (DialogKey(message)) return;
      auto key = static_cast<std::uint16_t>(message.WParam);
      KeyDown(key, KeyboardShiftState());
      // A handler swallows the key by setting it to 0, which keeps it from the default handling.
      if (key == 0) return;
      break;
    }
    case WM_KEYUP:
    case WM_SYSKEYUP: {
      auto key = static_cast<std::uint16_t>(message.WParam);
      KeyUp(key, KeyboardShiftState());
      if (key == 0) return;
      break;
    }
    case WM_CHAR: {
      TCustomForm* form = GetParentForm(this);
      // The form may use the character as a shortcut first, unless the control wants characters
      // for itself.
      if (!(Perform(WM_GETDLGCODE, 0, 0) & DLGC_WANTCHARS) && form &&
          form->Perform(CM_DIALOGCHAR, message.WParam, message.LParam) != 0)
        return;
      char ch = static_cast<char>(message.WParam);
      KeyPress(ch);
      if (ch == 0) return;
      break;
    }
    case WM_SYSCHAR: {
      TCustomForm* form = GetParentForm(this);
      if (form && form->Perform(CM_DIALOGCHAR, message.WParam, message.LParam) != 0) return;
      break;
    }
    default:
      break;
  }
  DefaultHandler(message);
}

void TWinControl::PaintWindow(HDC) {}

void TWinControl::PaintHandler(TMessage& message) {
  HDC dc = reinterpret_cast<HDC>(message.WParam);
  PAINTSTRUCT ps;
  // A caller may pass its own device context in WParam. Only one obtained here is closed with
  // EndPaint, and BeginPaint also marks the area as painted so that WM_PAINT does not keep coming.
  if (!dc) dc = BeginPaint(Handle(), &ps);
  PaintWindow(dc);
  if (!message.WParam) EndPaint(Handle(), &ps);
  message.Result = 0;
}

void TWinControl::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_PAINT:
      PaintHandler(message);
      return;
    case WM_ERASEBKGND: {
      HBRUSH b = CreateSolidBrush(ColorToRGB(BackgroundColor()));
      FillRect(reinterpret_cast<HDC>(message.WParam), ClientRect(), b);
      DeleteObject(b);
      // Reports the background as erased, so the default handling does not have to do it.
      message.Result = 1;
      return;
    }
    case WM_WINDOWPOSCHANGED:
      // Stored before the default handling, because that sends WM_SIZE, whose Realign and Resize
      // must see the new bounds.
      WindowPosChanged();
      DefaultHandler(message);
      return;
    case WM_SIZE:
      DefaultHandler(message);
      Realign();
      if (!InState(csLoading)) Resize();
      return;
    case WM_SETFOCUS:
      DefaultHandler(message);
      if (TCustomForm* form = GetParentForm(this); form && form != this)
        form->FocusedControlChanged(this);
      if (OnEnter) OnEnter(this);
      return;
    case WM_KILLFOCUS:
      DefaultHandler(message);
      if (OnExit) OnExit(this);
      return;
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
    case WM_KEYUP:
    case WM_SYSKEYUP:
    case WM_CHAR:
    case WM_SYSCHAR:
      HandleKey(message);
      return;
    case CM_DIALOGKEY:
    case CM_DIALOGCHAR:
    case CM_FOCUSCHANGED:
      // Child window controls broadcast in turn, so the message travels down the tree until one
      // handles it.
      Broadcast(message);
      return;
    case WM_MOUSELEAVE:
      if (TApplication::MouseControl() == this) TApplication::MouseOver(nullptr);
      DefaultHandler(message);
      return;
    case CM_COLORCHANGED:
      Invalidate();
      // The copied list keeps the loop valid if a handler adds or removes children.
      for (TControl* c : std::vector<TControl*>(controls_)) c->Perform(CM_PARENTCOLORCHANGED, 0, 0);
      return;
    case CM_FONTCHANGED:
      Invalidate();
      for (TControl* c : std::vector<TControl*>(controls_)) c->Perform(CM_PARENTFONTCHANGED, 0, 0);
      return;
    case CM_ENABLEDCHANGED:
      // The focus is given up before the window is disabled, so keys do not go on to a control
      // that cannot use them.
      if (!Enabled() && Focused())
        if (TCustomForm* form = GetParentForm(this)) form->SetActiveControl(nullptr);
      if (handle_) EnableWindow(handle_, Enabled() ? TRUE : FALSE);
      Invalidate();
      return;
    case CM_VISIBLECHANGED:
      UpdateShowing();
      return;
    case CM_RECREATEWND:
      // The control and its children stay; only their windows are replaced, and HandleNeeded
      // builds them anew from the current properties.
      DestroyHandle();
      HandleNeeded();
      return;
    default:
      TControl::Dispatch(message);
  }
}

void TWinControl::DefaultHandler(TMessage& message) {
  if (handle_) {
    message.Result =
        CallWindowProc(DefWindowProc, handle_, message.Msg, message.WParam, message.LParam);
    return;
  }
  TControl::DefaultHandler(message);
}

TControlCanvas::~TControlCanvas() {
  FreeHandle();
}

// Borrows the window's device context for drawing outside WM_PAINT and keeps it for further calls.
// Registering it lets the application take it back once the outermost message is done.
void TControlCanvas::CreateHandle() {
  if (!control_ || own_dc_) return;
  own_window_ = control_->Handle();
  own_dc_ = GetDC(own_window_);
  SetHandle(own_dc_);
  TApplication::CanvasInUse(this);
}

void TControlCanvas::FreeHandle() {
  if (!own_dc_) return;
  // Detached before the release, so the canvas never holds a context that has been given back.
  SetHandle(nullptr);
  ReleaseDC(own_window_, own_dc_);
  own_dc_ = nullptr;
  own_window_ = nullptr;
  TApplication::CanvasReleased(this);
}

TCustomControl::TCustomControl(TComponent* owner)
    : TWinControl(owner), canvas_(std::make_unique<TControlCanvas>(this)) {}

TCustomControl::~TCustomControl() = default;

void TCustomControl::Dispatch(TMessage& message) {
  if (message.Msg == WM_PAINT) {
    // The flag is set just while WM_PAINT is handled, so other code can tell painting from other
    // drawing.
    SetControlState(ControlState() | csCustomPaint);
    TWinControl::Dispatch(message);
    SetControlState(ControlState() & ~csCustomPaint);
    return;
  }
  TWinControl::Dispatch(message);
}

void TCustomControl::PaintWindow(HDC dc) {
  // A context borrowed earlier is given back first, as the canvas must now draw on the one passed
  // in.
  canvas_->FreeHandle();
  int saved = SaveDC(dc);
  canvas_->SetHandle(dc);
  Paint();
  // The context belongs to the caller, so the canvas lets go of it before its saved state is
  // restored.
  canvas_->SetHandle(nullptr);
  RestoreDC(dc, saved);
}

}  // namespace vcl

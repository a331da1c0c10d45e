/*
 * Gives a top-level window its frame, position, visibility, focus and closing. Showing goes
 * through SetVisible and CM_VISIBLECHANGED to VisibleChanged, which creates the window, places it
 * and then shows it. Closing runs from WM_CLOSE or a direct call through Close, which asks
 * CloseQuery, then OnClose, and ends the application, releases the form or hides it. The active
 * control is remembered while the form is hidden or inactive and gets the focus back on
 * activation, so it must be cleared when that control goes away.
 */
#include "forms.h"

#include <algorithm>

#include "app.h"

namespace vcl {

using namespace win32;

TCustomForm::TCustomForm(TComponent* owner) : TWinControl(owner) {
  // Set directly, since SetVisible would send CM_VISIBLECHANGED from inside the constructor.
  visible_ = false;
  SetColor(clBtnFace);
  SetParentFont(false);
  StoreBounds(0, 0, 320, 240);
}

TCustomForm::~TCustomForm() = default;

void TCustomForm::AfterConstruction() {
  DoCreate();
}

void TCustomForm::BeforeDestruction() {
  Destroying();
  // OnDestroy runs before the base teardown, so its handler still finds the form's controls in
  // place.
  DoDestroy();
  TWinControl::BeforeDestruction();
}

void TCustomForm::DoCreate() {
  if (OnCreate) OnCreate(this);
}

void TCustomForm::DoDestroy() {
  if (OnDestroy) OnDestroy(this);
}

void TCustomForm::CreateParams(TCreateParams& params) {
  TWinControl::CreateParams(params);
  // A form stands on its own, so the base's parent and style bits are replaced, not added to.
  params.WndParent = nullptr;
  params.Style = WS_CLIPCHILDREN;
  params.ExStyle = 0;
  switch (border_style_) {
    case TFormBorderStyle::bsNone:
      params.Style |= WS_POPUP;
      break;
    case TFormBorderStyle::bsSingle:
      params.Style |= WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX | WS_MAXIMIZEBOX;
      break;
    case TFormBorderStyle::bsSizeable:
      params.Style |= WS_OVERLAPPEDWINDOW;
      break;
    case TFormBorderStyle::bsDialog:
      params.Style |= WS_POPUP | WS_CAPTION | WS_SYSMENU;
      params.ExStyle |= WS_EX_DLGMODALFRAME;
      break;
    case TFormBorderStyle::bsToolWindow:
      params.Style |= WS_CAPTION | WS_SYSMENU;
      params.ExStyle |= WS_EX_TOOLWINDOW;
      break;
    case TFormBorderStyle::bsSizeToolWin:
      params.Style |= WS_CAPTION | WS_THICKFRAME | WS_SYSMENU;
      params.ExStyle |= WS_EX_TOOLWINDOW;
      break;
  }
  if (form_style_ == TFormStyle::fsStayOnTop) params.ExStyle |= WS_EX_TOPMOST;
  if (!Enabled()) params.Style |= WS_DISABLED;
}

void TCustomForm::SetBorderStyle(TFormBorderStyle s) {
  if (s == border_style_) return;
  // The client area keeps its size; the window grows or shrinks around it.
  int cw = ClientWidth(), ch = ClientHeight();
  // The client size has to be read before this, while the old frame still applies.
  border_style_ = s;
  RecreateWnd();
  SetClientWidth(cw);
  SetClientHeight(ch);
}

void TCustomForm::SetFormStyle(TFormStyle s) {
  if (s == form_style_) return;
  form_style_ = s;
  if (HandleAllocated())
    SetWindowPos(Handle(), s == TFormStyle::fsStayOnTop ? HWND_TOPMOST : HWND_NOTOPMOST, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

win32::SIZE TCustomForm::FrameExtent() {
  HandleNeeded();
  return TWinControl::FrameExtent();
}

RECT TCustomForm::ClientRect() {
  // The frame decides the client area, so the window is made first.
  HandleNeeded();
  return TWinControl::ClientRect();
}

bool TCustomForm::Showing() const {
  return Visible() && HandleAllocated() && IsWindowVisible(handle_);
}

void TCustomForm::Show() {
  SetVisible(true);
  BringToFront();
}

void TCustomForm::BringToFront() {
  if (HandleAllocated()) SetForegroundWindow(Handle());
}

// Works once per form, so later showings keep the place the user gave it. An owner that is not a
// form falls back to the main form, and a form that would be centred on itself goes to the middle
// of the screen.
void TCustomForm::PlaceForShow() {
  if (placed_) return;
  placed_ = true;
  TCustomForm* over = nullptr;
  switch (position_) {
    case TPosition::poOwnerFormCenter:
      over = dynamic_cast<TCustomForm*>(Owner());
      [[fallthrough]];
    case TPosition::poMainFormCenter:
      if (!over) over = Application()->MainForm();
      if (over == this) over = nullptr;
      break;
    case TPosition::poScreenCenter:
    case TPosition::poDesktopCenter:
      break;
    default:
      return;
  }
  int x, y;
  if (over) {
    // A form 320 wide over one at 100 that is 800 wide lands at 100 + 480 / 2 = 340.
    x = over->Left() + (over->Width() - Width()) / 2;
    y = over->Top() + (over->Height() - Height()) / 2;
  } else {
    x = (GetSystemMetrics(SM_CXSCREEN) - Width()) / 2;
    y = (GetSystemMetrics(SM_CYSCREEN) - Height()) / 2;
  }
  // Keep the caption on the screen.
  SetBounds(std::max(x, 0), std::max(y, 0), Width(), Height());
}

void TCustomForm::VisibleChanged() {
  if (Visible()) {
    HandleNeeded();
    // Placed before ShowWindow, so the form does not appear and then jump.
    PlaceForShow();
    ShowWindow(Handle(), SW_SHOW);
    if (GetActiveWindow() == Handle()) FocusActiveControl();
    if (OnShow) OnShow(this);
  } else {
    if (HandleAllocated()) ShowWindow(Handle(), SW_HIDE);
    if (OnHide) OnHide(this);
  }
}

bool TCustomForm::CloseQuery() {
  bool can_close = true;
  if (OnCloseQuery) OnCloseQuery(this, can_close);
  return can_close;
}

// OnClose may change the action, which starts as caHide. For the main form any action but caNone
// ends the application.
void TCustomForm::Close() {
  if (!CloseQuery()) return;
  TCloseAction action = TCloseAction::caHide;
  if (OnClose) OnClose(this, action);
  if (action == TCloseAction::caNone) return;
  if (Application()->MainForm() == this) {
    Application()->Terminate();
    return;
  }
  if (action == TCloseAction::caFree)
    Release();
  else
    Hide();
}

// Posted rather than done at once, because the caller may be a handler of this very form, which
// must return before the object goes.
void TCustomForm::Release() {
  if (HandleAllocated()) PostMessage(Handle(), CM_RELEASE, 0, 0);
}

// On a hidden form the choice is only stored, and FocusActiveControl applies it later. Passing
// nullptr moves the focus from a child to the form itself.
void TCustomForm::SetActiveControl(TWinControl* control) {
  active_control_ = control;
  if (!HandleAllocated() || !Visible()) return;
  if (control && control->CanFocus())
    win32::SetFocus(control->Handle());
  else if (!control && GetFocus() && IsChild(Handle(), GetFocus()))
    win32::SetFocus(Handle());
}

bool TCustomForm::FocusActiveControl() {
  // Without an active control the first control in tab order that takes the
  // focus gets it, so that keys and the wheel reach a control at once.
  if (!active_control_) active_control_ = FindNextControl(nullptr, true, true);
  if (!active_control_ || !active_control_->CanFocus()) return false;
  win32::SetFocus(active_control_->Handle());
  return true;
}

void TCustomForm::FocusedControlChanged(TWinControl* c) {
  active_control_ = c;
  Perform(CM_FOCUSCHANGED, 0, reinterpret_cast<LPARAM>(c));
}

// Walks up from the active control, because removing a panel also takes away the focused control
// inside it.
void TCustomForm::ControlRemoved(TControl* c) {
  for (TControl* p = active_control_; p; p = p->Parent())
    if (p == c) {
      active_control_ = nullptr;
      return;
    }
}

void TCustomForm::Notification(TComponent* component, TOperation operation) {
  TWinControl::Notification(component, operation);
  if (operation == TOperation::opRemove && component == active_control_) active_control_ = nullptr;
}

void TCustomForm::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_CLOSE:
      Close();
      message.Result = 0;
      return;
    case CM_RELEASE:
      TApplication::QueueRelease(this);
      return;
    case WM_ACTIVATE:
      // Returning here skips the default handling, which would put the focus on the form's own
      // window.
      if (LOWORD(message.WParam) != WA_INACTIVE && FocusActiveControl()) return;
      DefaultHandler(message);
      return;
    case CM_VISIBLECHANGED:
      VisibleChanged();
      return;
    case CM_DIALOGKEY:
      // Keys pressed with Alt, and Ctrl+Tab, go on to the base. Plain Tab moves forward, and Shift
      // reverses it.
      if (GetKeyState(VK_MENU) >= 0) {
        switch (message.WParam) {
          case VK_TAB:
            if (GetKeyState(VK_CONTROL) >= 0) {
              SelectNext(active_control_, GetKeyState(VK_SHIFT) >= 0, true);
              message.Result = 1;
              return;
            }
            break;
          case VK_LEFT:
          case VK_RIGHT:
          case VK_UP:
          case VK_DOWN:
            // Arrows move among the active control's siblings and ignore TabStop, unlike Tab;
            // Right and Down go forward.
            if (active_control_ && active_control_->Parent()) {
              active_control_->Parent()->SelectNext(
                  active_control_, message.WParam == VK_RIGHT || message.WParam == VK_DOWN, false);
              message.Result = 1;
            }
            return;
          default:
            break;
        }
      }
      TWinControl::Dispatch(message);
      return;
    default:
      TWinControl::Dispatch(message);
  }
}

}  // namespace vcl

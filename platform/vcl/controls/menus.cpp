/*
 * Keeps a tree of menu items and shows the visible children of one root item as rows in a popup
 * window. Popup measures the captions, creates the window, then takes the focus and the mouse
 * capture, so that keys and presses outside the window reach HandleMessage too. Painting and hit
 * testing each rebuild the row list through Shown, so a row number such as hot_ fits an item just
 * as long as the items and their visibility stay unchanged. window_ is null while no menu is open,
 * which lets ClosePopup be called at any time.
 */
#include "menus.h"

#include <algorithm>

#include "util_window.h"

namespace vcl {

using namespace win32;

namespace {
// Room left and right of an item's caption.
constexpr int kTextIndent = 24;
constexpr int kMinWidth = 100;
}  // namespace

// Cuts the links on both sides: the action forgets this client, the parent drops the item, and the
// children lose their parent pointer but are not freed here.
void TMenuItem::BeforeDestruction() {
  Destroying();
  SetAction(nullptr);
  if (parent_) parent_->Remove(this);
  for (TMenuItem* i : std::vector<TMenuItem*>(items_)) i->parent_ = nullptr;
  items_.clear();
  TComponent::BeforeDestruction();
}

// Clearing the action leaves caption, enabling and visibility as the old action last set them.
void TMenuItem::SetAction(TBasicAction* action) {
  if (action == action_) return;
  if (action_) action_->UnregisterClient(this);
  action_ = action;
  if (action_) {
    action_->RegisterClient(this);
    ActionChanged(action_);
  }
}

// A null action means it is being destroyed, so the pointer is dropped without unregistering. An
// action that is not a TAction copies no properties, yet Click still runs it.
void TMenuItem::ActionChanged(TBasicAction* action) {
  if (!action) {
    action_ = nullptr;  // the action is going
    return;
  }
  if (auto* a = dynamic_cast<TAction*>(action)) {
    caption_ = a->Caption();
    enabled_ = a->Enabled();
    visible_ = a->Visible();
  }
}

// An item has one parent at most, so adding it here takes it out of its old one; a present child
// keeps its place.
void TMenuItem::Add(TMenuItem* item) {
  if (!item || item->parent_ == this) return;
  if (item->parent_) item->parent_->Remove(item);
  items_.push_back(item);
  item->parent_ = this;
}

void TMenuItem::Remove(TMenuItem* item) {
  auto it = std::find(items_.begin(), items_.end(), item);
  if (it == items_.end()) return;
  items_.erase(it);
  item->parent_ = nullptr;
}

// OnClick is the fallback, run when there is no action or its Execute returns false.
void TMenuItem::Click() {
  if (!enabled_) return;
  if (action_ && action_->Execute()) return;
  if (OnClick) OnClick(this);
}

TPopupMenu::TPopupMenu(TComponent* owner) : TComponent(owner), items_(new TMenuItem(this)) {}

// The window's handler holds this object's pointer, so the window has to go first.
void TPopupMenu::BeforeDestruction() {
  ClosePopup();
  TComponent::BeforeDestruction();
}

std::vector<TMenuItem*> TPopupMenu::Shown() const {
  std::vector<TMenuItem*> out;
  for (int i = 0; i < items_->Count(); ++i)
    if (items_->Items(i)->Visible()) out.push_back(items_->Items(i));
  return out;
}

void TPopupMenu::Popup(int x, int y) {
  ClosePopup();
  // Runs before the rows are collected, so the handler can still add, hide or rename items.
  if (OnPopup) OnPopup(this);
  std::vector<TMenuItem*> shown = Shown();
  if (shown.empty()) return;
  int width = kMinWidth;
  HDC screen = GetDC(nullptr);
  // PaintList draws with this same font, so the measured widths fit.
  HGDIOBJ old = SelectObject(screen, GetStockObject(DEFAULT_GUI_FONT));
  for (TMenuItem* i : shown) {
    SIZE s;
    GetTextExtentPoint32(screen, i->Caption().c_str(), -1, &s);
    // A caption 40 pixels wide needs 40 + 48 = 88 and gets the minimum of 100; one of 80 gets 128.
    width = std::max<int>(width, s.cx + 2 * kTextIndent);
  }
  SelectObject(screen, old);
  ReleaseDC(nullptr, screen);
  window_ = AllocateHWnd([this](TMessage& m) { HandleMessage(m); });
  SetWindowLong(window_, GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_BORDER));
  SetWindowLong(window_, GWL_EXSTYLE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST);
  hot_ = -1;
  // Three rows give 3 * 22 + 2 = 68; the extra 2 is for the border.
  int height = static_cast<int>(shown.size()) * kItemHeight + 2;
  SetWindowPos(window_, HWND_TOPMOST, x, y, width + 2, height, SWP_FRAMECHANGED | SWP_SHOWWINDOW);
  win32::SetFocus(window_);
  SetCapture(window_);
}

void TPopupMenu::ClosePopup() {
  if (!window_) return;
  HWND w = window_;
  // Cleared before the calls below, so a nested ClosePopup returns at once.
  window_ = nullptr;
  if (GetCapture() == w) ReleaseCapture();
  DeallocateHWnd(w);
}

int TPopupMenu::ItemAt(int y) const {
  int i = y / kItemHeight;
  // The test of y is needed because division rounds toward zero: -5 / 22 is 0, which would name
  // the first row.
  return y >= 0 && i < static_cast<int>(Shown().size()) ? i : -1;
}

void TPopupMenu::PaintList(HDC dc) {
  std::vector<TMenuItem*> shown = Shown();
  RECT all;
  GetClientRect(window_, &all);
  FillRect(dc, all, reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_MENU + 1)));
  SelectObject(dc, GetStockObject(DEFAULT_GUI_FONT));
  SetBkMode(dc, TRANSPARENT);
  for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
    RECT r{0, i * kItemHeight, all.right, (i + 1) * kItemHeight};
    bool hot = i == hot_ && shown[static_cast<std::size_t>(i)]->Enabled();
    if (hot)
      FillRect(dc, r, reinterpret_cast<HBRUSH>(static_cast<std::intptr_t>(COLOR_HIGHLIGHT + 1)));
    SetTextColor(dc, GetSysColor(!shown[static_cast<std::size_t>(i)]->Enabled() ? COLOR_GRAYTEXT
                                 : hot ? COLOR_HIGHLIGHTTEXT
                                       : COLOR_MENUTEXT));
    RECT text{r.left + kTextIndent, r.top, r.right - kTextIndent, r.bottom};
    DrawText(dc, shown[static_cast<std::size_t>(i)]->Caption().c_str(), -1, &text,
             DT_SINGLELINE | DT_VCENTER);
  }
}

void TPopupMenu::HandleMessage(TMessage& m) {
  HWND w = window_;
  switch (m.Msg) {
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(w, &ps);
      PaintList(dc);
      EndPaint(w, &ps);
      return;
    }
    case WM_MOUSEMOVE: {
      // The capture also delivers points left of or above the window, so these can be negative.
      int y = GET_Y_LPARAM(m.LParam), x = GET_X_LPARAM(m.LParam);
      RECT c;
      GetClientRect(w, &c);
      int hot = (x >= 0 && x < c.right) ? ItemAt(y) : -1;
      if (hot != hot_) {
        hot_ = hot;
        InvalidateRect(w, nullptr, FALSE);
      }
      return;
    }
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN: {
      // A press outside the menu closes it.
      RECT c;
      GetClientRect(w, &c);
      int x = GET_X_LPARAM(m.LParam), y = GET_Y_LPARAM(m.LParam);
      if (x < 0 || y < 0 || x >= c.right || y >= c.bottom) ClosePopup();
      return;
    }
    case WM_LBUTTONUP: {
      RECT c;
      GetClientRect(w, &c);
      int x = GET_X_LPARAM(m.LParam);
      int i = (x >= 0 && x < c.right) ? ItemAt(GET_Y_LPARAM(m.LParam)) : -1;
      if (i < 0) return;
      // Picked before closing; the menu is gone by the time the item's handler runs.
      TMenuItem* item = Shown()[static_cast<std::size_t>(i)];
      if (!item->Enabled()) return;
      ClosePopup();
      item->Click();
      return;
    }
    case WM_KEYDOWN:
      if (m.WParam == VK_ESCAPE) ClosePopup();
      return;
    case WM_CAPTURECHANGED:
      return;
    default:
      m.Result = DefWindowProc(w, m.Msg, m.WParam, m.LParam);
  }
}

}  // namespace vcl

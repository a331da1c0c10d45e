/*
 * Turns the ticks of a hidden window into timer events, and draws a bevelled panel that can hold
 * other controls. The timer's setters all end in UpdateTimer, which stops the system timer and
 * starts it again only if it is still wanted. The panel's bevel and border settings feed both
 * AdjustClientRect, which places aligned children, and Paint, which draws the edges; the two must
 * use the same insets, or children would cover the bevel.
 */
#include "extctrls.h"

#include "util_window.h"

namespace vcl {

using namespace win32;

namespace {
constexpr std::uintptr_t kTimerId = 1;
}

TTimer::TTimer(TComponent* owner) : TComponent(owner) {
  window_ = AllocateHWnd([this](TMessage& m) {
    if (m.Msg == WM_TIMER) {
      Timer();
      return;
    }
    m.Result = DefWindowProc(window_, m.Msg, m.WParam, m.LParam);
  });
}

TTimer::~TTimer() {
  if (window_) DeallocateHWnd(window_);
}

void TTimer::BeforeDestruction() {
  // Cleared first so that a tick arriving during teardown raises no event.
  enabled_ = false;
  if (window_) {
    KillTimer(window_, kTimerId);
    DeallocateHWnd(window_);
    window_ = nullptr;
  }
  TComponent::BeforeDestruction();
}

// Restarting begins a full new interval, so changing the handler or the interval also delays the
// next tick.
void TTimer::UpdateTimer() {
  if (!window_) return;
  KillTimer(window_, kTimerId);
  if (interval_ != 0 && enabled_ && on_timer_) SetTimer(window_, kTimerId, interval_, nullptr);
}

void TTimer::SetEnabled(bool v) {
  if (v == enabled_) return;
  enabled_ = v;
  UpdateTimer();
}

void TTimer::SetInterval(unsigned ms) {
  if (ms == interval_) return;
  interval_ = ms;
  UpdateTimer();
}

void TTimer::SetOnTimer(TNotifyEvent handler) {
  on_timer_ = std::move(handler);
  UpdateTimer();
}

void TTimer::Timer() {
  // Checked again because a WM_TIMER already in the queue survives KillTimer.
  if (enabled_ && on_timer_) on_timer_(this);
}

TCustomPanel::TCustomPanel(TComponent* owner) : TCustomControl(owner) {
  SetControlStyle(csAcceptsControls | csCaptureMouse | csClickEvents | csSetCaption | csOpaque |
                  csDoubleClicks | csReplicatable);
  StoreBounds(0, 0, 185, 41);
  SetColor(clBtnFace);
}

void TCustomPanel::SetAlignment(TAlignment a) {
  alignment_ = a;
  Invalidate();
}
void TCustomPanel::SetBevelOuter(TBevelCut b) {
  bevel_outer_ = b;
  Realign();
  Invalidate();
}
void TCustomPanel::SetBevelInner(TBevelCut b) {
  bevel_inner_ = b;
  Realign();
  Invalidate();
}
void TCustomPanel::SetBevelWidth(int w) {
  bevel_width_ = w;
  Realign();
  Invalidate();
}
void TCustomPanel::SetBorderWidth(int w) {
  border_width_ = w;
  Realign();
  Invalidate();
}

// With a border of 2, a raised outer bevel of width 1 and no inner bevel, the inset is 3: a 185 by
// 41 area becomes (3, 3, 182, 38).
void TCustomPanel::AdjustClientRect(RECT& rect) {
  int inset = border_width_;
  if (bevel_outer_ != TBevelCut::bvNone) inset += bevel_width_;
  if (bevel_inner_ != TBevelCut::bvNone) inset += bevel_width_;
  rect = RECT{rect.left + inset, rect.top + inset, rect.right - inset, rect.bottom - inset};
}

void TCustomPanel::Paint() {
  TCanvas* c = Canvas();
  RECT r = ClientRect();
  auto bevel = [&](TBevelCut cut) {
    if (cut == TBevelCut::bvNone) return;
    TColor tl = cut == TBevelCut::bvLowered ? clBtnShadow : clBtnHighlight;
    TColor br = cut == TBevelCut::bvLowered ? clBtnHighlight : clBtnShadow;
    for (int i = 0; i < bevel_width_; ++i) {
      c->Pen()->SetColor(tl);
      c->Polyline({{r.left, r.bottom - 1}, {r.left, r.top}, {r.right - 1, r.top}});
      c->Pen()->SetColor(br);
      // A polyline leaves out its last point, so it runs to r.left - 1 for the corner pixel to be
      // drawn.
      c->Polyline({{r.right - 1, r.top}, {r.right - 1, r.bottom - 1}, {r.left - 1, r.bottom - 1}});
      r = RECT{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    }
  };
  bevel(bevel_outer_);
  r = RECT{r.left + border_width_, r.top + border_width_, r.right - border_width_,
           r.bottom - border_width_};
  bevel(bevel_inner_);
  c->Brush()->SetColor(Color());
  c->FillRect(r);
  c->SetFont(*Font());
  // Keeps the text from painting a box over the face just filled.
  c->Brush()->SetStyle(TBrushStyle::bsClear);
  UINT format = DT_SINGLELINE | DT_VCENTER;
  if (alignment_ == TAlignment::taCenter) format |= DT_CENTER;
  if (alignment_ == TAlignment::taRightJustify) format |= DT_RIGHT;
  DrawText(c->Handle(), Caption().c_str(), -1, &r, format);
}

void TCustomPanel::Dispatch(TMessage& message) {
  TCustomControl::Dispatch(message);
  if (message.Msg == CM_TEXTCHANGED || message.Msg == CM_ENABLEDCHANGED) Invalidate();
}

}  // namespace vcl

/*
 * Builds the whole panel face in memory and copies it to the window in one step, so no half-drawn
 * state shows. Setters that affect the look store their value and invalidate, which leads to a
 * later Paint. Dispatch fits the window messages to this: it skips background erasing, adds the
 * wanted keys to the dialog code and repaints when the caption or enabled state changes.
 */
#include "tlPanelUnit.h"

#include "rect_tools.h"
#include "tlControlUtilities.h"

namespace tl {

using namespace win32;

TtlPanel::TtlPanel(vcl::TComponent* owner) : vcl::TCustomPanel(owner) {
  SetParentFont(true);
  SetParentColor(true);
  SetControlStyle(ControlStyle() | vcl::csAcceptsControls | vcl::csOpaque);
  SetBounds(0, 0, 185, 41);
}

void TtlPanel::SetTransparent(bool value) {
  FTransparent = value;
  Invalidate();
}

void TtlPanel::SetLineColor(int index, TColor value) {
  (index == 0 ? FColorHighlight : FColorShadow) = value;
  Invalidate();
}

void TtlPanel::SetDrawLines(TLines value) {
  if (value == FDrawLines) return;
  FDrawLines = value;
  Invalidate();
}

void TtlPanel::Paint() {
  const RECT client = ClientRect();
  RECT text = client;
  // Left alignment needs no flag of its own, as it is what DrawText does by default.
  UINT format = DT_SINGLELINE | DT_VCENTER;
  if (Alignment() == vcl::TAlignment::taRightJustify) format |= DT_RIGHT;
  if (Alignment() == vcl::TAlignment::taCenter) format |= DT_CENTER;

  // The whole face is drawn off-screen and copied in one block; the bitmap
  // goes with this scope, also when a handler throws.
  vcl::TBitmap bitmap;
  bitmap.SetSize(client.right, client.bottom);
  vcl::TCanvas* c = bitmap.Canvas();

  if (FTransparent) {
    PaintParentBackground(this, c);
  } else {
    c->Brush()->SetColor(Color());
    c->FillRect(client);
  }

  if (FDrawLines == kAllLines) {
    DrawFrame3D(c, client, FColorHighlight, FColorShadow, 1);
  } else {
    const int w = Width();
    const int h = Height();
    // Single edges all use the highlight colour; the shadow colour appears only in the full frame.
    c->Pen()->SetColor(FColorHighlight);
    auto line = [c](int x0, int y0, int x1, int y1) {
      c->MoveTo(x0, y0);
      c->LineTo(x1, y1);
    };
    // LineTo leaves out its end point, so the line runs to w: at width 185 it covers pixels 0 to
    // 184.
    if (FDrawLines & LineOf(lpTop)) line(0, 0, w, 0);
    if (FDrawLines & LineOf(lpBottom)) line(0, h - 1, w, h - 1);
    if (FDrawLines & LineOf(lpLeft)) line(0, 0, 0, h);
    if (FDrawLines & LineOf(lpRight)) line(w - 1, 0, w - 1, h);
  }

  c->SetFont(*Font());
  // Without a clear brush the text would be drawn on filled boxes over the face.
  c->Brush()->SetStyle(vcl::TBrushStyle::bsClear);
  const std::string& caption = Caption();
  const int length = static_cast<int>(caption.size());
  if (Enabled()) {
    DrawText(c->Handle(), caption.c_str(), length, &text, format);
  } else {
    // A light copy one pixel down and right under a shadow-coloured caption.
    text = Offset(text, 1, 1);
    c->Font()->SetColor(vcl::clBtnHighlight);
    DrawText(c->Handle(), caption.c_str(), length, &text, format);
    // Undoes the shift, so the shadow-coloured text lands where an enabled caption would.
    text = Offset(text, -1, -1);
    c->Font()->SetColor(vcl::clBtnShadow);
    DrawText(c->Handle(), caption.c_str(), length, &text, format);
  }

  if (OnDrawFace) OnDrawFace(c);
  Canvas()->CopyRect(client, c, client);
}

void TtlPanel::Dispatch(vcl::TMessage& message) {
  switch (message.Msg) {
    case WM_ERASEBKGND:
      // Paint covers the whole client area through the bitmap.
      message.Result = 0;
      return;
    case WM_GETDLGCODE:
      // The inherited handler goes first, because its result is what the wanted keys are added to.
      vcl::TCustomPanel::Dispatch(message);
      if (FWantTabs) message.Result |= DLGC_WANTTAB;
      if (FWantArrows) message.Result |= DLGC_WANTARROWS;
      return;
    case vcl::CM_ENABLEDCHANGED:
    case vcl::CM_TEXTCHANGED:
      vcl::TCustomPanel::Dispatch(message);
      Invalidate();
      return;
    default:
      vcl::TCustomPanel::Dispatch(message);
  }
}

}  // namespace tl

/*
 * Resolves a horizontal position to a column's edge or cell, and paints the header cell by cell in
 * display order, then the area to the right. For each cell the owner may first claim elements; the
 * background and caption are then drawn either by its draw event or by the default painters. Both
 * paths read the columns' cached left edges, so these must be current before hit testing or
 * painting.
 */
#include "vt_header.h"

#include <cstdlib>

#include "gdi.h"

namespace vcl {

TVTHeader::TVTHeader() : font_(std::make_unique<TFont>()) {}

TVTHeader::THitInfo TVTHeader::HitTest(int x) {
  THitInfo hit;
  if (options_ & hoColumnResize) {
    // The nearest edge wins where narrow columns put two within reach.
    int best = kDividerGrip + 1;
    for (int i = 0; i < columns_.Count(); ++i) {
      TVirtualTreeColumn* c = columns_.Items(i);
      const int distance = std::abs(x - (c->Left() + c->Width()));
      // With edges at 100 and 104, x = 103 is within reach of both, at distances 3 and 1, and
      // takes the second. On a tie, x = 102, the lower index stays.
      if (distance <= kDividerGrip && distance < best) {
        best = distance;
        hit = THitInfo{c->Index(), true};
      }
    }
    if (hit.Divider) return hit;
  }
  if (options_ & hoDrag) hit.Column = columns_.ColumnFromPosition(x);
  return hit;
}

void TVTHeader::Paint(TCanvas* canvas, const win32::RECT& rect,
                      const TVTHeaderPaintQueryElementsEvent& query,
                      const TVTAdvancedHeaderPaintEvent& draw) {
  // What an owner leaves undrawn in a cell shows the header's background.
  canvas->Brush()->SetStyle(TBrushStyle::bsSolid);
  canvas->Brush()->SetColor(background_);
  canvas->FillRect(rect);

  THeaderPaintInfo info;
  info.TargetCanvas = canvas;
  for (int i = 0; i < columns_.Count(); ++i) {
    TVirtualTreeColumn* column = columns_.AtPosition(i);
    info.Column = column;
    info.PaintRectangle = {rect.left + column->Left(), rect.top,
                           rect.left + column->Left() + column->Width(), rect.bottom};
    PaintCell(canvas, info, query, draw);
  }
  const int rest_left = rect.left + columns_.TotalWidth();
  if (rest_left < rect.right) {
    info.Column = nullptr;
    info.PaintRectangle = {rest_left, rect.top, rect.right, rect.bottom};
    PaintCell(canvas, info, query, draw);
  }
}

void TVTHeader::PaintCell(TCanvas* canvas, THeaderPaintInfo& info,
                          const TVTHeaderPaintQueryElementsEvent& query,
                          const TVTAdvancedHeaderPaintEvent& draw) {
  // Handlers receive info by reference and may change its rectangle, so clipping and default
  // drawing use this copy.
  const win32::RECT cell = info.PaintRectangle;
  if (cell.right <= cell.left) return;
  THeaderPaintElements owner_elements = 0;
  // Without the option or either event no element counts as claimed, and the defaults draw the
  // whole cell.
  if ((options_ & hoOwnerDraw) && query && draw) query(this, info, owner_elements);

  // The state saved holds none of the canvas's objects, so restoring it
  // cannot leave one selected behind the canvas's back.
  win32::HDC dc = canvas->Handle();
  canvas->Refresh();
  const int saved = win32::SaveDC(dc);
  win32::IntersectClipRect(dc, cell.left, cell.top, cell.right, cell.bottom);
  if (owner_elements & hpeBackground)
    draw(this, info, hpeBackground);
  else
    PaintDefaultBackground(canvas, cell);
  if (info.Column) {
    if (owner_elements & hpeText)
      draw(this, info, hpeText);
    else
      PaintCaption(canvas, cell, info.Column->Text());
  }
  // The owner's pens and brushes are its own business; ours come back.
  canvas->Refresh();
  // Also lifts the cell's clip; left in place, it would intersect with the next cell's and leave
  // nothing to draw in.
  win32::RestoreDC(dc, saved);
  info.PaintRectangle = cell;
}

void TVTHeader::PaintDefaultBackground(TCanvas* canvas, const win32::RECT& r) {
  canvas->Brush()->SetStyle(TBrushStyle::bsSolid);
  canvas->Brush()->SetColor(background_);
  canvas->FillRect(r);
  // A raised plate: light top and left, shadowed bottom and right.
  canvas->Pen()->SetStyle(TPenStyle::psSolid);
  canvas->Pen()->SetWidth(1);
  canvas->Pen()->SetColor(clBtnHighlight);
  canvas->MoveTo(r.left, r.bottom - 1);
  canvas->LineTo(r.left, r.top);
  canvas->LineTo(r.right - 1, r.top);
  canvas->Pen()->SetColor(clBtnShadow);
  canvas->MoveTo(r.right - 1, r.top);
  canvas->LineTo(r.right - 1, r.bottom - 1);
  // A GDI line leaves out its end pixel, so it runs to r.left - 1 for the shadow to cover the
  // corner at r.left.
  canvas->LineTo(r.left - 1, r.bottom - 1);
}

void TVTHeader::PaintCaption(TCanvas* canvas, const win32::RECT& r, const std::string& text) {
  canvas->SetFont(*font_);
  // A clear brush keeps the text from filling its box over the background just drawn, which may be
  // the owner's.
  canvas->Brush()->SetStyle(TBrushStyle::bsClear);
  win32::HDC dc = canvas->Handle();
  win32::RECT text_rect{r.left + kTextMargin, r.top, r.right - kTextMargin, r.bottom};
  win32::DrawText(dc, text.c_str(), static_cast<int>(text.size()), &text_rect,
                  win32::DT_LEFT | win32::DT_VCENTER | win32::DT_SINGLELINE | win32::DT_NOPREFIX |
                      win32::DT_END_ELLIPSIS);
}

}  // namespace vcl

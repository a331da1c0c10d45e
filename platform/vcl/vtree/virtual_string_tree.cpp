/*
 * Draws equally tall rows under a column header and lets the user scroll them, focus a row, and
 * resize or move columns. Window messages enter through Dispatch, which leaves scrolling
 * arithmetic to layout_ and follows header drags in header_tracking_. layout_ holds the row count,
 * row height, client height and offset, so it must be changed before the scroll bar is updated
 * from it. Bevel and header lie in the non-client area: NcCalcSize reserves their room and NcPaint
 * fills it, while Paint draws the rows and the space below them, fetching texts through OnGetText.
 */
#include "virtual_string_tree.h"

#include <algorithm>

#include "gdi.h"

namespace vcl {

using namespace win32;

TVirtualStringTree::TVirtualStringTree(TComponent* owner)
    : TCustomControl(owner), header_(std::make_unique<TVTHeader>()) {
  SetColor(clWindow);
  SetTabStop(true);
  SetControlStyle(ControlStyle() | csCaptureMouse | csClickEvents | csDoubleClicks | csOpaque);
  SetBounds(0, 0, 200, 100);
}

void TVirtualStringTree::CreateParams(TCreateParams& params) {
  TCustomControl::CreateParams(params);
  // The vertical bar is always there; it shows an empty track while
  // everything fits.
  params.Style |= WS_VSCROLL | WS_CLIPCHILDREN;
}

// SWP_FRAMECHANGED makes the window recompute its client area through WM_NCCALCSIZE; a plain
// repaint would keep the old room for header and bevel.
void TVirtualStringTree::HeaderChanged() {
  if (HandleAllocated())
    SetWindowPos(Handle(), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED);
}

void TVirtualStringTree::SetPaintOptions(TVTPaintOptions o) {
  paint_options_ = o;
  Invalidate();
}

void TVirtualStringTree::SetLineStyle(TVTLineStyle s) {
  line_style_ = s;
  Invalidate();
}

void TVirtualStringTree::SetBevel(TBevelCut inner, TBevelCut outer, TBevelKind kind) {
  bevel_inner_ = inner;
  bevel_outer_ = outer;
  bevel_kind_ = kind;
  HeaderChanged();
}

// Each edge that is not bvNone takes one pixel on all four sides. NcCalcSize, NcPaint and
// PaintHeader share this figure, so reserved and painted widths agree.
int TVirtualStringTree::BevelSize() const {
  if (bevel_kind_ == TBevelKind::bkNone) return 0;
  return (bevel_inner_ != TBevelCut::bvNone ? 1 : 0) + (bevel_outer_ != TBevelCut::bvNone ? 1 : 0);
}

void TVirtualStringTree::SetRootNodeCount(unsigned count) {
  nodes_.resize(count);
  for (unsigned i = 0; i < count; ++i) nodes_[i].Index = i;
  // The focus is a row number, not a pointer, so it outlives the resize unless its row is gone:
  // with focus on row 3, a count of 2 resets it to -1, meaning no focus.
  if (focused_row_ >= static_cast<int>(count)) focused_row_ = -1;
  layout_.SetRowCount(count);
  UpdateScrollBar();
  Invalidate();
}

void TVirtualStringTree::SetDefaultNodeHeight(int height) {
  layout_.SetRowHeight(height);
  UpdateScrollBar();
  Invalidate();
}

void TVirtualStringTree::SetOffsetY(std::int64_t offset) {
  OffsetChanged(layout_.SetOffsetY(offset));
}

// Scrolling by offset, wheel, scroll bar and ScrollIntoView ends here. The flag comes from
// layout_, so a request that is clamped to the current offset costs no repaint.
void TVirtualStringTree::OffsetChanged(bool changed) {
  if (!changed) return;
  UpdateScrollBar();
  Invalidate();
}

PVirtualNode TVirtualStringTree::Node(unsigned index) {
  return index < nodes_.size() ? &nodes_[index] : nullptr;
}

PVirtualNode TVirtualStringTree::GetNodeAt(int, int y) {
  const int row = layout_.RowAt(y);
  return row < 0 ? nullptr : Node(static_cast<unsigned>(row));
}

PVirtualNode TVirtualStringTree::FocusedNode() {
  return focused_row_ < 0 ? nullptr : Node(static_cast<unsigned>(focused_row_));
}

// Null clears the focus. Only the node's Index is used, and the view does not scroll; callers that
// want the row visible call ScrollIntoView afterwards.
void TVirtualStringTree::SetFocusedNode(PVirtualNode node) {
  const int row = node ? static_cast<int>(node->Index) : -1;
  if (row == focused_row_) return;
  focused_row_ = row;
  Invalidate();
}

bool TVirtualStringTree::ScrollIntoView(PVirtualNode node) {
  if (!node) return false;
  const bool changed = layout_.ScrollIntoView(node->Index);
  OffsetChanged(changed);
  return changed;
}

void TVirtualStringTree::FocusRow(std::int64_t row) {
  // With no rows the upper bound below would be -1, less than the lower bound 0, which std::clamp
  // does not allow.
  if (nodes_.empty()) return;
  row = std::clamp<std::int64_t>(row, 0, static_cast<std::int64_t>(nodes_.size()) - 1);
  SetFocusedNode(Node(static_cast<unsigned>(row)));
  ScrollIntoView(FocusedNode());
}

void TVirtualStringTree::LayoutChanged() {
  layout_.SetClientHeight(HandleAllocated() ? ClientHeight() : 0);
  UpdateScrollBar();
}

void TVirtualStringTree::UpdateScrollBar() {
  // Before the window exists the values simply stay in layout_; a later call passes them to the
  // bar.
  if (!HandleAllocated()) return;
  SCROLLINFO info = layout_.ScrollInfo();
  SetScrollInfo(Handle(), SB_VERT, &info, TRUE);
}

void TVirtualStringTree::Dispatch(TMessage& message) {
  switch (message.Msg) {
    case WM_NCCALCSIZE:
      NcCalcSize(message);
      return;
    case WM_NCPAINT:
      NcPaint(message);
      return;
    case WM_ERASEBKGND:
      // Paint covers every pixel of the client area.
      message.Result = 1;
      return;
    case WM_SIZE:
    case WM_WINDOWPOSCHANGED:
      // The base class goes first so that LayoutChanged reads the client height after the resize
      // has been processed.
      TCustomControl::Dispatch(message);
      LayoutChanged();
      return;
    case WM_VSCROLL:
      OffsetChanged(layout_.ScrollCode(LOWORD(message.WParam),
                                       static_cast<std::int16_t>(HIWORD(message.WParam))));
      message.Result = 0;
      return;
    case WM_MOUSEWHEEL:
      OffsetChanged(layout_.Wheel(GET_WHEEL_DELTA_WPARAM(message.WParam)));
      message.Result = 0;
      return;
    case WM_GETDLGCODE:
      // Without this answer a dialog would take the arrow keys to move between controls, and
      // KeyDown would not see them.
      message.Result = DLGC_WANTARROWS;
      return;
    case WM_NCLBUTTONDOWN:
    case WM_NCLBUTTONDBLCLK:  // a quick second press takes hold again
      if (header_->Visible() &&
          HeaderMouseDown(POINT{static_cast<std::int16_t>(LOWORD(message.LParam)),
                                static_cast<std::int16_t>(HIWORD(message.LParam))})) {
        message.Result = 0;
        return;
      }
      TCustomControl::Dispatch(message);
      return;
    case WM_MOUSEMOVE:
    case WM_LBUTTONUP:
      // A column in header_tracking_ marks a header drag in progress. Capture brings its moves
      // here in client coordinates even outside the window, so x may be negative: a low word of
      // 65486 means -50. The y position is ignored, so the cursor may stray off the header.
      if (header_tracking_.column != NoColumn) {
        const int x = static_cast<std::int16_t>(LOWORD(message.LParam));
        if (message.Msg == WM_MOUSEMOVE)
          HeaderMouseMove(x);
        else
          HeaderMouseUp(x);
        message.Result = 0;
        return;
      }
      TCustomControl::Dispatch(message);
      return;
    case WM_CAPTURECHANGED:
      header_tracking_.column = NoColumn;  // taken away: the drag ends where it is
      TCustomControl::Dispatch(message);
      return;
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      TCustomControl::Dispatch(message);
      Invalidate();  // the selection colour follows the focus
      return;
    default:
      TCustomControl::Dispatch(message);
  }
}

bool TVirtualStringTree::HeaderMouseDown(POINT screen) {
  // Header and client area share their left edge: client x is header x.
  POINT p = screen;
  win32::ScreenToClient(Handle(), &p);
  // The header lies just above the client area, at negative client y. With a height of 17 and the
  // client origin at screen (1, 18), a press at (99, 9) becomes (98, -9) and counts; presses at y
  // 0 or below, such as on the scroll bar, get the default handling.
  if (p.y >= 0 || p.y < -header_->Height()) return false;
  const TVTHeader::THitInfo hit = header_->HitTest(p.x);
  if (hit.Column == NoColumn) return false;
  header_tracking_ =
      HeaderTracking{hit.Column, hit.Divider, p.x, header_->Columns().Items(hit.Column)->Width()};
  SetCapture(Handle());
  return true;
}

void TVirtualStringTree::HeaderMouseMove(int x) {
  if (header_tracking_.resizing) ResizeColumn(header_tracking_, x);
  // A moved column changes place when it is dropped.
}

// The width is measured from the start of the drag, not from the last move, so a drag past a limit
// and back stays in step with the cursor. A column 100 wide, gripped at 98 and dragged to 138,
// becomes 100 + 138 - 98 = 140.
void TVirtualStringTree::ResizeColumn(const HeaderTracking& tracking, int x) {
  TVirtualTreeColumn* column = header_->Columns().Items(tracking.column);
  const int width = std::clamp(tracking.start_width + x - tracking.start_x,
                               TVirtualTreeColumn::kMinWidth, TVirtualTreeColumn::kMaxWidth);
  if (width == column->Width()) return;
  column->SetWidth(width);
  HeaderLayoutChanged();
}

void TVirtualStringTree::HeaderMouseUp(int x) {
  // ReleaseCapture sends WM_CAPTURECHANGED, whose handler clears the tracked column, so the rest
  // of this method works from a copy.
  const HeaderTracking done = header_tracking_;
  header_tracking_.column = NoColumn;
  ReleaseCapture();
  if (done.resizing) {
    ResizeColumn(done, x);
    return;
  }
  // Dropped on a column: the moved column takes that column's place; left
  // or right of every column: the first or the last place.
  TVirtualTreeColumns& columns = header_->Columns();
  const TColumnIndex target = columns.ColumnFromPosition(x);
  int position;
  if (target != NoColumn)
    position = columns.Items(target)->Position();
  else
    position = x < 0 ? 0 : columns.Count() - 1;
  // A click without a real move ends here, as the column is dropped on its own place.
  if (position == columns.Items(done.column)->Position()) return;
  columns.MoveColumn(done.column, position);
  HeaderLayoutChanged();
}

// Left edges must be recomputed before painting, since header and cells are placed by them.
// RDW_FRAME repaints the header along with the rows; the client area keeps its size, so no
// WM_NCCALCSIZE is needed.
void TVirtualStringTree::HeaderLayoutChanged() {
  header_->Columns().UpdatePositions();
  RedrawWindow(Handle(), nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
}

// Turns the proposed window rectangle into the client rectangle in place. The bevel comes off
// first, then the base class takes border and bar, and the header comes off the top last. A 320 by
// 240 window with a bevel of 1 and a header of 17 keeps a client height of 240 - 2 - 17 = 221.
void TVirtualStringTree::NcCalcSize(TMessage& message) {
  RECT* r = message.WParam ? &reinterpret_cast<NCCALCSIZE_PARAMS*>(message.LParam)->rgrc[0]
                           : reinterpret_cast<RECT*>(message.LParam);
  const int bevel = BevelSize();
  if (r) *r = RECT{r->left + bevel, r->top + bevel, r->right - bevel, r->bottom - bevel};
  TCustomControl::Dispatch(message);
  // The limit keeps the client height from going negative in a window shorter than its header.
  if (r && header_->Visible()) r->top = std::min(r->top + header_->Height(), r->bottom);
}

void TVirtualStringTree::NcPaint(TMessage& message) {
  TCustomControl::Dispatch(message);  // border and standard bars
  HWND h = Handle();
  RECT window;
  GetWindowRect(h, &window);
  const int width = window.right - window.left, height = window.bottom - window.top;
  HDC dc = GetWindowDC(h);
  if (!dc) return;
  const int bevel = BevelSize();
  if (bevel > 0) {
    TCanvas canvas;
    canvas.SetHandle(dc);
    // Outer edge outermost, inner inside it; a flat bevel is one shadow
    // line whatever its cut.
    RECT edge{0, 0, width, height};
    for (TBevelCut cut : {bevel_outer_, bevel_inner_}) {
      if (cut == TBevelCut::bvNone) continue;
      TColor light = cut == TBevelCut::bvRaised ? clBtnHighlight : clBtnShadow;
      TColor dark = cut == TBevelCut::bvRaised ? clBtnShadow : clBtnHighlight;
      if (bevel_kind_ == TBevelKind::bkFlat) light = dark = clBtnShadow;
      canvas.Pen()->SetColor(light);
      // A line leaves out its end pixel, so the two strokes share no pixel and still close the
      // ring: the light one holds the bottom left and top right corners, the dark one the bottom
      // right.
      canvas.MoveTo(edge.left, edge.bottom - 1);
      canvas.LineTo(edge.left, edge.top);
      canvas.LineTo(edge.right, edge.top);
      canvas.Pen()->SetColor(dark);
      canvas.MoveTo(edge.right - 1, edge.top + 1);
      canvas.LineTo(edge.right - 1, edge.bottom - 1);
      canvas.LineTo(edge.left, edge.bottom - 1);
      edge = RECT{edge.left + 1, edge.top + 1, edge.right - 1, edge.bottom - 1};
    }
    // The canvas lets go of the DC here because this method releases it itself.
    canvas.SetHandle(nullptr);
  }
  if (header_->Visible()) {
    // The header spans the window inside the bevel, over the bar too, and
    // ends where the client area starts.
    POINT origin{0, 0};
    win32::ClientToScreen(h, &origin);
    // A window DC counts from the window's top left corner, so screen positions are made relative
    // to it.
    const int client_top = origin.y - window.top;
    const int header_top = client_top - header_->Height();
    const int saved = SaveDC(dc);
    // Clipping keeps owner-draw handlers off the bevel and the rows. It is undone by RestoreDC, so
    // it does not outlast the header.
    IntersectClipRect(dc, bevel, header_top, width - bevel, client_top);
    {
      TCanvas canvas;
      canvas.SetHandle(dc);
      PaintHeader(&canvas, bevel, header_top);
      canvas.SetHandle(nullptr);
    }
    RestoreDC(dc, saved);
  }
  ReleaseDC(h, dc);
  message.Result = 0;
}

void TVirtualStringTree::PaintHeader(TCanvas* canvas, int x, int y) {
  const int bevel = BevelSize();
  const int width = Width() - 2 * bevel;
  const RECT r{x, y, x + width, y + header_->Height()};
  header_->Paint(canvas, r, OnHeaderDrawQueryElements, OnAdvancedHeaderDraw);
}

std::string TVirtualStringTree::CellText(unsigned row, TColumnIndex column) {
  std::string text;
  if (OnGetText) OnGetText(this, Node(row), column, text);
  return text;
}

// Fills the whole client area, since WM_ERASEBKGND is answered without erasing. EndVisibleRow is
// exclusive: at offset 0 with rows of 18 and a client height of 221, rows 0 to 12 are drawn, the
// last one cut off at the bottom.
void TVirtualStringTree::Paint() {
  TCanvas* canvas = Canvas();
  const RECT client = ClientRect();
  layout_.SetClientHeight(client.bottom);
  const int row_width = std::max<int>(client.right, header_->Columns().TotalWidth());
  const bool focused = HandleAllocated() && GetFocus() == Handle();
  for (unsigned row = layout_.FirstVisibleRow(); row < layout_.EndVisibleRow(); ++row) {
    const int top = static_cast<int>(layout_.RowTop(row));
    PaintRow(row, RECT{0, top, row_width, top + layout_.RowHeight()}, focused);
  }
  // Below the last row the tree's own colour shows.
  const std::int64_t rows_bottom = layout_.RowTop(layout_.EndVisibleRow());
  // With 3 rows of 18 the fill starts at 54; with no rows it covers the whole client area.
  if (rows_bottom < client.bottom) {
    canvas->Brush()->SetStyle(TBrushStyle::bsSolid);
    canvas->Brush()->SetColor(Color());
    canvas->FillRect(RECT{0, static_cast<int>(std::max<std::int64_t>(rows_bottom, 0)), client.right,
                          client.bottom});
  }
}

// Paints in layers: background, selection, grid line, then text on top. Pen and brush are set
// again before each use because the canvas is shared with event handlers and earlier rows.
void TVirtualStringTree::PaintRow(unsigned row, const RECT& item_rect, bool focused) {
  TCanvas* canvas = Canvas();
  TColor color = Color();
  TItemEraseAction action = TItemEraseAction::eaDefault;
  if (OnBeforeItemErase) OnBeforeItemErase(this, canvas, Node(row), item_rect, color, action);
  // A handler that picks eaNone must have painted the row itself. Its colour counts only with
  // eaColor; eaDefault uses the tree's own.
  if (action != TItemEraseAction::eaNone) {
    canvas->Brush()->SetStyle(TBrushStyle::bsSolid);
    canvas->Brush()->SetColor(action == TItemEraseAction::eaColor ? color : Color());
    canvas->FillRect(item_rect);
  }
  const bool grid = (paint_options_ & toShowHorzGridLines) != 0;
  RECT content = item_rect;
  if (grid) --content.bottom;  // the grid line takes the row's last pixel row

  if (static_cast<int>(row) == focused_row_ && !(paint_options_ & toAlwaysHideSelection)) {
    RECT sel = content;
    // Without full row select the mark covers only the column with index 0, wherever it has been
    // moved to; a tree without columns marks the whole row.
    if (!(selection_options_ & toFullRowSelect) && header_->Columns().Count() > 0) {
      TVirtualTreeColumn* first = header_->Columns().Items(0);
      sel.left = first->Left();
      sel.right = first->Left() + first->Width();
    }
    canvas->Brush()->SetStyle(TBrushStyle::bsSolid);
    canvas->Brush()->SetColor(focused ? colors_.FocusedSelectionColor
                                      : colors_.UnfocusedSelectionColor);
    canvas->FillRect(sel);
    canvas->Brush()->SetColor(focused ? colors_.FocusedSelectionBorderColor
                                      : colors_.UnfocusedSelectionBorderColor);
    canvas->FrameRect(sel);
  }
  if (grid) {
    canvas->Pen()->SetStyle(TPenStyle::psSolid);
    canvas->Pen()->SetWidth(1);
    canvas->Pen()->SetColor(colors_.GridLineColor);
    canvas->MoveTo(item_rect.left, item_rect.bottom - 1);
    canvas->LineTo(item_rect.right, item_rect.bottom - 1);
  }

  canvas->SetFont(*Font());
  // A clear brush keeps the text from painting a box over the row colour or selection.
  canvas->Brush()->SetStyle(TBrushStyle::bsClear);
  auto draw_cell = [&](TColumnIndex column, int left, int right) {
    const std::string text = CellText(row, column);
    if (text.empty()) return;
    RECT r{left + kMargin + kTextMargin, content.top, right - kTextMargin, content.bottom};
    // A column narrower than its margins has no room for text.
    if (r.right <= r.left) return;
    DrawText(canvas->Handle(), text.c_str(), static_cast<int>(text.size()), &r,
             DT_LEFT | DT_VCENTER | DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
  };
  TVirtualTreeColumns& columns = header_->Columns();
  if (columns.Count() == 0) {
    draw_cell(NoColumn, item_rect.left, item_rect.right);
  } else {
    // Columns are visited by index and placed by Left(), so a moved column takes its texts along.
    for (int i = 0; i < columns.Count(); ++i) {
      TVirtualTreeColumn* c = columns.Items(i);
      draw_cell(c->Index(), c->Left(), c->Left() + c->Width());
    }
  }
}

void TVirtualStringTree::KeyDown(std::uint16_t& key, TShiftState shift) {
  // The base class goes first and gets the key by reference, so it can change or clear it before
  // the tree acts on it.
  TCustomControl::KeyDown(key, shift);
  // Whole rows per page, at least one so that paging still moves in a very low window: 221 / 18
  // gives 12.
  const int page = std::max(1, layout_.ClientHeight() / layout_.RowHeight());
  const std::int64_t current = focused_row_;
  const std::int64_t last = static_cast<std::int64_t>(nodes_.size()) - 1;
  if (shift & ssCtrl) {
    // With Ctrl the view scrolls and the focus stays.
    switch (key) {
      case VK_UP:
        // Offsets are zero or negative, so adding moves the view up. The sum is made in 64 bits to
        // avoid overflow, and layout_ clamps it.
        SetOffsetY(static_cast<std::int64_t>(OffsetY()) + layout_.RowHeight());
        break;
      case VK_DOWN:
        SetOffsetY(static_cast<std::int64_t>(OffsetY()) - layout_.RowHeight());
        break;
      case VK_PRIOR:
        SetOffsetY(static_cast<std::int64_t>(OffsetY()) + layout_.ClientHeight());
        break;
      case VK_NEXT:
        SetOffsetY(static_cast<std::int64_t>(OffsetY()) - layout_.ClientHeight());
        break;
      case VK_HOME:
        SetOffsetY(0);
        break;
      case VK_END:
        // Far below any content, so layout_ clamps it to the lowest offset: 221 - 1800 = -1579 for
        // 100 rows of 18.
        SetOffsetY(INT32_MIN);
        break;
      default:
        return;
    }
    key = 0;
    return;
  }
  switch (key) {
    case VK_UP:
      // FocusRow clamps the result, so moves past either end stop at the first or last row. With
      // no focus, current is -1: Up and Page Up start at row 0, and Down reaches it by adding 1.
      FocusRow(current < 0 ? 0 : current - 1);
      break;
    case VK_DOWN:
      FocusRow(current + 1);
      break;
    case VK_PRIOR:
      FocusRow(current < 0 ? 0 : current - page);
      break;
    case VK_NEXT:
      FocusRow(current < 0 ? page - 1 : current + page);
      break;
    case VK_HOME:
      FocusRow(0);
      break;
    case VK_END:
      FocusRow(last);
      break;
    default:
      return;
  }
  // Zero marks the key as used; keys the tree does not handle return earlier and keep their value.
  key = 0;
}

void TVirtualStringTree::MouseDown(TMouseButton button, TShiftState shift, int x, int y) {
  if (CanFocus() && !Focused()) SetFocus();
  if (button == TMouseButton::mbLeft) {
    PVirtualNode node = GetNodeAt(x, y);
    if (node) {
      SetFocusedNode(node);
      // A click on a row that is only partly visible brings it fully into view: row 12 at 216 to
      // 233 in a client height of 221 moves the offset from 0 to -13.
      ScrollIntoView(node);
    }
  }
  TCustomControl::MouseDown(button, shift, x, y);
}

}  // namespace vcl

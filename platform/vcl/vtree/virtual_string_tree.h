// A virtual list of rows shown in columns under an owner-drawable header.
// The tree keeps no data: it knows how many rows there are and asks for
// each visible cell's text by row index when it paints. It scrolls
// vertically (offset clamped to the content), by wheel, keys and the
// vertical scroll bar's messages; a click or a key selects a whole row.
// Dragging a column's right edge in the header resizes the column, dragging
// a header cell moves the column to where it is dropped (as the header's
// options allow).
//
// Like the component it stands in for, the header and the bevel live in the
// window's non-client area: the client area is the rows' area alone.
#pragma once

#include <memory>
#include <vector>

#include "controls.h"
#include "extctrls.h"
#include "vt_header.h"
#include "vt_row_layout.h"

namespace vcl {

// Paint options.
using TVTPaintOptions = std::uint32_t;
constexpr TVTPaintOptions toHideFocusRect = 1u << 0;
constexpr TVTPaintOptions toShowButtons = 1u << 1;
constexpr TVTPaintOptions toShowDropmark = 1u << 2;
constexpr TVTPaintOptions toShowHorzGridLines = 1u << 3;
constexpr TVTPaintOptions toShowTreeLines = 1u << 4;
constexpr TVTPaintOptions toThemeAware = 1u << 5;
constexpr TVTPaintOptions toUseBlendedImages = 1u << 6;
constexpr TVTPaintOptions toAlwaysHideSelection = 1u << 7;

// Selection options.
using TVTSelectionOptions = std::uint32_t;
constexpr TVTSelectionOptions toFullRowSelect = 1u << 0;

enum class TVTLineStyle { lsDotted, lsSolid };
enum class TItemEraseAction { eaColor, eaDefault, eaNone };
enum class TBevelKind { bkNone, bkTile, bkSoft, bkFlat };

// Colours of the selection and the grid lines.
struct TVTColors {
  TColor FocusedSelectionColor = clHighlight;
  TColor FocusedSelectionBorderColor = clHighlight;
  TColor UnfocusedSelectionColor = clBtnFace;
  TColor UnfocusedSelectionBorderColor = clBtnFace;
  TColor GridLineColor = clBtnFace;
};

class TVirtualStringTree;

using TVSTGetTextEvent = std::function<void(TVirtualStringTree* sender, PVirtualNode node,
                                            TColumnIndex column, std::string& text)>;
using TVTBeforeItemEraseEvent = std::function<void(
    TVirtualStringTree* sender, TCanvas* canvas, PVirtualNode node, const win32::RECT& item_rect,
    TColor& item_color, TItemEraseAction& erase_action)>;

class TVirtualStringTree : public TCustomControl {
 public:
  // Room left of a cell's content, and between content and text.
  static constexpr int kMargin = 4;
  static constexpr int kTextMargin = 4;

  explicit TVirtualStringTree(TComponent* owner);

  TVTHeader* Header() { return header_.get(); }
  // Call after changing the header's height or visibility.
  void HeaderChanged();
  TVTColors& Colors() { return colors_; }
  TVTPaintOptions PaintOptions() const { return paint_options_; }
  void SetPaintOptions(TVTPaintOptions o);
  TVTSelectionOptions SelectionOptions() const { return selection_options_; }
  void SetSelectionOptions(TVTSelectionOptions o) { selection_options_ = o; }
  TVTLineStyle LineStyle() const { return line_style_; }
  void SetLineStyle(TVTLineStyle s);
  int AutoScrollInterval() const { return auto_scroll_interval_; }
  void SetAutoScrollInterval(int ms) { auto_scroll_interval_ = ms; }
  // Bevels drawn in the non-client area, inside any border.
  TBevelCut BevelInner() const { return bevel_inner_; }
  TBevelCut BevelOuter() const { return bevel_outer_; }
  TBevelKind BevelKind() const { return bevel_kind_; }
  void SetBevel(TBevelCut inner, TBevelCut outer, TBevelKind kind);

  unsigned RootNodeCount() const { return layout_.RowCount(); }
  void SetRootNodeCount(unsigned count);
  int DefaultNodeHeight() const { return layout_.RowHeight(); }
  void SetDefaultNodeHeight(int height);
  // Total height of every row.
  std::int64_t RangeY() const { return layout_.TotalHeight(); }
  // 0 at the top, negative when scrolled down; set values are clamped.
  int OffsetY() const { return layout_.OffsetY(); }
  void SetOffsetY(std::int64_t offset);
  int ClientHeight() { return ClientRect().bottom; }

  // The row node with this index (nullptr beyond the count).
  PVirtualNode Node(unsigned index);
  PVirtualNode GetNodeAt(int x, int y);
  PVirtualNode FocusedNode();
  void SetFocusedNode(PVirtualNode node);
  bool Selected(PVirtualNode node) const {
    return node && static_cast<int>(node->Index) == focused_row_;
  }
  bool ScrollIntoView(PVirtualNode node);

  TVSTGetTextEvent OnGetText;
  TVTBeforeItemEraseEvent OnBeforeItemErase;
  TVTHeaderPaintQueryElementsEvent OnHeaderDrawQueryElements;
  TVTAdvancedHeaderPaintEvent OnAdvancedHeaderDraw;

  void Dispatch(TMessage& message) override;

  // Paints the header into `canvas` with its top-left corner at (x, y), as
  // the non-client painting does.
  void PaintHeader(TCanvas* canvas, int x, int y);

 protected:
  void CreateParams(TCreateParams& params) override;
  void Paint() override;
  void KeyDown(std::uint16_t& key, TShiftState shift) override;
  void MouseDown(TMouseButton button, TShiftState shift, int x, int y) override;

 private:
  int BevelSize() const;
  void NcCalcSize(TMessage& message);
  void NcPaint(TMessage& message);
  // The client area was resized or the rows changed: clamp, update the bar.
  void LayoutChanged();
  void UpdateScrollBar();
  void OffsetChanged(bool changed);
  void PaintRow(unsigned row, const win32::RECT& item_rect, bool focused);
  std::string CellText(unsigned row, TColumnIndex column);
  // Moves the focus to `row` (clamped) and shows it.
  void FocusRow(std::int64_t row);

  std::unique_ptr<TVTHeader> header_;
  TVTRowLayout layout_;
  std::vector<TVirtualNode> nodes_;
  TVTColors colors_;
  TVTPaintOptions paint_options_ = toShowButtons | toShowTreeLines | toShowDropmark | toThemeAware;
  TVTSelectionOptions selection_options_ = 0;
  TVTLineStyle line_style_ = TVTLineStyle::lsDotted;
  int auto_scroll_interval_ = 1;
  TBevelCut bevel_inner_ = TBevelCut::bvRaised;
  TBevelCut bevel_outer_ = TBevelCut::bvLowered;
  TBevelKind bevel_kind_ = TBevelKind::bkNone;
  int focused_row_ = -1;

  // A press in the header holds a column's edge (resizing) or its cell
  // (moving) until the button is released.
  bool HeaderMouseDown(win32::POINT screen);
  void HeaderMouseMove(int x);
  void HeaderMouseUp(int x);
  void HeaderLayoutChanged();
  struct HeaderTracking {
    TColumnIndex column = NoColumn;  // NoColumn: not tracking
    bool resizing = false;
    int start_x = 0;
    int start_width = 0;
  } header_tracking_;
  void ResizeColumn(const HeaderTracking& tracking, int x);
};

}  // namespace vcl

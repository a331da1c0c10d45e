// The tree's header: its columns, height, font and options, and its
// painting. Each cell (every column, then the area right of the last
// column) is offered to the owner, who may draw some elements of it
// itself; the header draws the rest.
#pragma once

#include <memory>

#include "vt_columns.h"

namespace vcl {

using THeaderOptions = std::uint32_t;
constexpr THeaderOptions hoAutoResize = 1u << 0;
constexpr THeaderOptions hoColumnResize = 1u << 1;
constexpr THeaderOptions hoDrag = 1u << 2;
constexpr THeaderOptions hoOwnerDraw = 1u << 3;
constexpr THeaderOptions hoVisible = 1u << 4;

enum class THeaderStyle { hsThickButtons, hsFlatButtons, hsPlates };

class TVTHeader {
 public:
  static constexpr int kDefaultHeight = 17;
  // Room left and right of a caption inside its cell.
  static constexpr int kTextMargin = 4;

  // Pixels either side of a column's right edge that take hold of it for
  // resizing.
  static constexpr int kDividerGrip = 3;

  // What a press at x (tree coordinates) in the header takes hold of: a
  // column's right edge (resizing, with hoColumnResize) or a column's cell
  // (moving, with hoDrag); NoColumn when neither.
  struct THitInfo {
    TColumnIndex Column = NoColumn;
    bool Divider = false;
  };

  TVTHeader();

  THitInfo HitTest(int x);

  TVirtualTreeColumns& Columns() { return columns_; }
  int Height() const { return height_; }
  void SetHeight(int height) { height_ = height < 0 ? 0 : height; }
  TFont* Font() { return font_.get(); }
  TColor Background() const { return background_; }
  void SetBackground(TColor color) { background_ = color; }
  THeaderOptions Options() const { return options_; }
  void SetOptions(THeaderOptions options) { options_ = options; }
  bool Visible() const { return (options_ & hoVisible) != 0; }
  THeaderStyle Style() const { return style_; }
  void SetStyle(THeaderStyle style) { style_ = style; }
  // -1: no column takes up spare width.
  TColumnIndex AutoSizeIndex() const { return auto_size_index_; }
  void SetAutoSizeIndex(TColumnIndex index) { auto_size_index_ = index; }

  // Paints the header into `rect` of the canvas (rect.left is the tree's
  // left edge, the columns' origin).
  void Paint(TCanvas* canvas, const win32::RECT& rect,
             const TVTHeaderPaintQueryElementsEvent& query,
             const TVTAdvancedHeaderPaintEvent& draw);

 private:
  void PaintCell(TCanvas* canvas, THeaderPaintInfo& info,
                 const TVTHeaderPaintQueryElementsEvent& query,
                 const TVTAdvancedHeaderPaintEvent& draw);
  void PaintDefaultBackground(TCanvas* canvas, const win32::RECT& r);
  void PaintCaption(TCanvas* canvas, const win32::RECT& r, const std::string& text);

  TVirtualTreeColumns columns_;
  int height_ = kDefaultHeight;
  std::unique_ptr<TFont> font_;
  TColor background_ = clBtnFace;
  THeaderOptions options_ = hoVisible;
  THeaderStyle style_ = THeaderStyle::hsThickButtons;
  TColumnIndex auto_size_index_ = NoColumn;
};

}  // namespace vcl

// Where the rows of the tree are: a fixed row height, the rows' total
// height, the view's client height and the vertical offset, which is 0 at
// the top and negative when scrolled down. Every change of offset is
// clamped, so the view never shows space below the last row while rows are
// hidden above, and never scrolls above the first row.
#pragma once

#include <cstdint>

#include "user.h"

namespace vcl {

class TVTRowLayout {
 public:
  static constexpr int kDefaultRowHeight = 18;
  // Lines one wheel notch scrolls (the platform's default wheel setting).
  static constexpr int kWheelScrollLines = 3;
  // Pixels one arrow step of the scroll bar scrolls.
  static constexpr int kVerticalIncrement = 20;

  unsigned RowCount() const { return row_count_; }
  // Clamps the offset again for the new content height.
  void SetRowCount(unsigned count);
  int RowHeight() const { return row_height_; }
  void SetRowHeight(int height);
  int ClientHeight() const { return client_height_; }
  void SetClientHeight(int height);

  std::int64_t TotalHeight() const { return static_cast<std::int64_t>(row_count_) * row_height_; }
  int OffsetY() const { return offset_y_; }
  // The lowest valid offset: the last row ends at the client's bottom, or
  // 0 while everything fits.
  int MinOffsetY() const;
  // Stores `offset` clamped to [MinOffsetY, 0]; true when it changed.
  bool SetOffsetY(std::int64_t offset);

  // Row under client point y, or -1 (no row there).
  int RowAt(int y) const;
  // Top of row `row` in client coordinates.
  std::int64_t RowTop(unsigned row) const {
    return static_cast<std::int64_t>(row) * row_height_ + offset_y_;
  }
  // First row any part of which shows, and one past the last; equal when
  // none shows.
  unsigned FirstVisibleRow() const;
  unsigned EndVisibleRow() const;
  // Scrolls the least so that the whole of `row` shows; true when scrolled.
  bool ScrollIntoView(unsigned row);

  // The scroll information of the vertical bar: range 0 .. total - 1, page
  // the client height, position -offset.
  win32::SCROLLINFO ScrollInfo() const;
  // Applies a scroll-bar code (low word of WM_VSCROLL's WParam) with its
  // position (high word); true when the offset changed.
  bool ScrollCode(int code, int position);
  // Applies a wheel turn of `delta` (120 a notch, positive away from the
  // user, which scrolls up); true when the offset changed.
  bool Wheel(int delta);

 private:
  unsigned row_count_ = 0;
  int row_height_ = kDefaultRowHeight;
  int client_height_ = 0;
  int offset_y_ = 0;
};

}  // namespace vcl

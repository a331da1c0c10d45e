/*
 * Turns row count, row height, client height and a zero or negative pixel offset into visible rows
 * and scroll bar values. Each change of offset, whether from a resize, the bar, the wheel or
 * showing a row, ends in SetOffsetY, which clamps it and reports whether it moved. Sums run in 64
 * bits because row count times height can exceed an int.
 */
#include "vt_row_layout.h"

#include <algorithm>

namespace vcl {

void TVTRowLayout::SetRowCount(unsigned count) {
  row_count_ = count;
  SetOffsetY(offset_y_);
}

void TVTRowLayout::SetRowHeight(int height) {
  row_height_ = std::max(1, height);
  SetOffsetY(offset_y_);
}

void TVTRowLayout::SetClientHeight(int height) {
  client_height_ = std::max(0, height);
  // A taller client raises the lowest offset: for 180 pixels of rows, growing from 100 to 150
  // pulls -80 back to -30.
  SetOffsetY(offset_y_);
}

int TVTRowLayout::MinOffsetY() const {
  const std::int64_t lowest = static_cast<std::int64_t>(client_height_) - TotalHeight();
  if (lowest >= 0) return 0;
  return static_cast<int>(std::max<std::int64_t>(lowest, INT32_MIN));
}

bool TVTRowLayout::SetOffsetY(std::int64_t offset) {
  const int clamped = static_cast<int>(std::clamp<std::int64_t>(offset, MinOffsetY(), 0));
  if (clamped == offset_y_) return false;
  offset_y_ = clamped;
  return true;
}

int TVTRowLayout::RowAt(int y) const {
  if (y < 0 || y >= client_height_) return -1;
  // At offset -40, y = 5 is content pixel 45, which is row 2 at height 18.
  const std::int64_t content_y = static_cast<std::int64_t>(y) - offset_y_;
  const std::int64_t row = content_y / row_height_;
  return row < static_cast<std::int64_t>(row_count_) ? static_cast<int>(row) : -1;
}

unsigned TVTRowLayout::FirstVisibleRow() const {
  const std::int64_t first = static_cast<std::int64_t>(-offset_y_) / row_height_;
  return static_cast<unsigned>(std::min<std::int64_t>(first, row_count_));
}

unsigned TVTRowLayout::EndVisibleRow() const {
  const std::int64_t bottom = static_cast<std::int64_t>(client_height_) - offset_y_;
  // Rounds up so that a partly shown last row counts: client 100 at offset -40 gives (140 + 17) /
  // 18 = 8, so row 7 is the last.
  const std::int64_t end = (bottom + row_height_ - 1) / row_height_;
  return static_cast<unsigned>(std::min<std::int64_t>(end, row_count_));
}

bool TVTRowLayout::ScrollIntoView(unsigned row) {
  if (row >= row_count_) return false;
  const std::int64_t top = RowTop(row);
  if (top < 0) return SetOffsetY(static_cast<std::int64_t>(offset_y_) - top);
  const std::int64_t bottom = top + row_height_;
  if (bottom > client_height_)
    return SetOffsetY(static_cast<std::int64_t>(offset_y_) - (bottom - client_height_));
  return false;
}

win32::SCROLLINFO TVTRowLayout::ScrollInfo() const {
  win32::SCROLLINFO info;
  info.fMask = win32::SIF_ALL;
  info.nMin = 0;
  // The bar's maximum is inclusive, hence the minus one; with no rows that gives -1, which is
  // raised to 0.
  info.nMax = static_cast<int>(std::min<std::int64_t>(TotalHeight(), INT32_MAX)) - 1;
  if (info.nMax < 0) info.nMax = 0;
  info.nPage = static_cast<win32::UINT>(client_height_);
  info.nPos = -offset_y_;
  info.nTrackPos = info.nPos;
  return info;
}

bool TVTRowLayout::ScrollCode(int code, int position) {
  const std::int64_t offset = offset_y_;
  switch (code) {
    case win32::SB_LINEUP:
      return SetOffsetY(offset + kVerticalIncrement);
    case win32::SB_LINEDOWN:
      return SetOffsetY(offset - kVerticalIncrement);
    case win32::SB_PAGEUP:
      return SetOffsetY(offset + client_height_);
    case win32::SB_PAGEDOWN:
      return SetOffsetY(offset - client_height_);
    case win32::SB_THUMBPOSITION:
    case win32::SB_THUMBTRACK:
      return SetOffsetY(-static_cast<std::int64_t>(position));
    case win32::SB_TOP:
      return SetOffsetY(0);
    case win32::SB_BOTTOM:
      // Lies at or below any lowest offset, so the clamp lands on the last row.
      return SetOffsetY(INT32_MIN);
    default:  // SB_ENDSCROLL and unknown codes
      return false;
  }
}

bool TVTRowLayout::Wheel(int delta) {
  // Multiplying before dividing keeps partial notches: a delta of 40 at height 18 scrolls 2160 /
  // 120 = 18 pixels.
  const std::int64_t step =
      static_cast<std::int64_t>(delta) * kWheelScrollLines * row_height_ / win32::WHEEL_DELTA;
  return SetOffsetY(static_cast<std::int64_t>(offset_y_) + step);
}

}  // namespace vcl

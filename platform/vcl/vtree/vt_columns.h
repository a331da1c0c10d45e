// The tree's columns: captions and widths, laid out left to right in their
// display order. A column keeps its index (what the get-text event is asked
// for) when it is moved to another position.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vt_types.h"

namespace vcl {

class TVirtualTreeColumn {
 public:
  static constexpr int kMinWidth = 10;
  static constexpr int kMaxWidth = 10000;

  TVirtualTreeColumn(TColumnIndex index, std::string text, int width)
      : index_(index), text_(std::move(text)), width_(width) {}

  TColumnIndex Index() const { return index_; }
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text) { text_ = text; }
  int Width() const { return width_; }
  void SetWidth(int width) { width_ = width < 0 ? 0 : width; }
  // Position of the left edge from the tree's left edge (set by the columns).
  int Left() const { return left_; }
  // Place in the display order, 0 leftmost (set by the columns).
  int Position() const { return position_; }

 private:
  friend class TVirtualTreeColumns;
  TColumnIndex index_;
  std::string text_;
  int width_;
  int left_ = 0;
  int position_ = 0;
};

class TVirtualTreeColumns {
 public:
  TVirtualTreeColumn* Add(const std::string& text, int width);
  int Count() const { return static_cast<int>(columns_.size()); }
  TVirtualTreeColumn* Items(TColumnIndex i) const {
    return columns_.at(static_cast<size_t>(i)).get();
  }
  // The column shown at display position `position`.
  TVirtualTreeColumn* AtPosition(int position) const {
    return order_.at(static_cast<size_t>(position));
  }
  void Clear() {
    order_.clear();
    columns_.clear();
  }
  // Sum of the widths: where the area right of the last column starts.
  int TotalWidth() const;
  // The column at horizontal position x (tree coordinates), or NoColumn.
  TColumnIndex ColumnFromPosition(int x) const;
  // Shows column `index` at display position `position` (clamped); the
  // columns between shift by one.
  void MoveColumn(TColumnIndex index, int position);
  // Recomputes each column's left edge after a width or the order changed.
  void UpdatePositions();

 private:
  std::vector<std::unique_ptr<TVirtualTreeColumn>> columns_;  // by index
  std::vector<TVirtualTreeColumn*> order_;                    // left to right
};

}  // namespace vcl

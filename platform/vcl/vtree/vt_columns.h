// The tree's columns: captions and widths, laid out left to right.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "vt_types.h"

namespace vcl {

class TVirtualTreeColumn {
 public:
  TVirtualTreeColumn(TColumnIndex index, std::string text, int width)
      : index_(index), text_(std::move(text)), width_(width) {}

  TColumnIndex Index() const { return index_; }
  const std::string& Text() const { return text_; }
  void SetText(const std::string& text) { text_ = text; }
  int Width() const { return width_; }
  void SetWidth(int width) { width_ = width < 0 ? 0 : width; }
  // Position of the left edge from the tree's left edge (set by the columns).
  int Left() const { return left_; }

 private:
  friend class TVirtualTreeColumns;
  TColumnIndex index_;
  std::string text_;
  int width_;
  int left_ = 0;
};

class TVirtualTreeColumns {
 public:
  TVirtualTreeColumn* Add(const std::string& text, int width);
  int Count() const { return static_cast<int>(columns_.size()); }
  TVirtualTreeColumn* Items(TColumnIndex i) const {
    return columns_.at(static_cast<size_t>(i)).get();
  }
  void Clear() { columns_.clear(); }
  // Sum of the widths: where the area right of the last column starts.
  int TotalWidth() const;
  // The column at horizontal position x (tree coordinates), or NoColumn.
  TColumnIndex ColumnFromPosition(int x) const;
  // Recomputes each column's left edge after a width changed.
  void UpdatePositions();

 private:
  std::vector<std::unique_ptr<TVirtualTreeColumn>> columns_;
};

}  // namespace vcl

/*
 * Keeps two lists of the same columns, one owning them by index and one of raw pointers in display
 * order, and recomputes cached edges from the latter after adding or moving; changing a width
 * needs a separate UpdatePositions call.
 */
#include "vt_columns.h"

#include <algorithm>

namespace vcl {

TVirtualTreeColumn* TVirtualTreeColumns::Add(const std::string& text, int width) {
  columns_.push_back(std::make_unique<TVirtualTreeColumn>(Count(), text, width));
  order_.push_back(columns_.back().get());
  UpdatePositions();
  return columns_.back().get();
}

int TVirtualTreeColumns::TotalWidth() const {
  int total = 0;
  for (const auto& c : columns_) total += c->Width();
  return total;
}

TColumnIndex TVirtualTreeColumns::ColumnFromPosition(int x) const {
  for (const auto& c : columns_)
    if (x >= c->Left() && x < c->Left() + c->Width()) return c->Index();
  return NoColumn;
}

void TVirtualTreeColumns::MoveColumn(TColumnIndex index, int position) {
  TVirtualTreeColumn* moved = Items(index);
  // Erased before clamping, so the position counts among the remaining columns: of three, a move
  // to 9 clamps to 2, the end.
  order_.erase(std::find(order_.begin(), order_.end(), moved));
  position = std::clamp(position, 0, static_cast<int>(order_.size()));
  order_.insert(order_.begin() + position, moved);
  UpdatePositions();
}

void TVirtualTreeColumns::UpdatePositions() {
  int left = 0;
  int position = 0;
  for (TVirtualTreeColumn* c : order_) {
    c->left_ = left;
    c->position_ = position++;
    left += c->Width();
  }
}

}  // namespace vcl

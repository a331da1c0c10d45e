#include "vt_columns.h"

namespace vcl {

TVirtualTreeColumn* TVirtualTreeColumns::Add(const std::string& text, int width) {
  columns_.push_back(std::make_unique<TVirtualTreeColumn>(Count(), text, width));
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

void TVirtualTreeColumns::UpdatePositions() {
  int left = 0;
  for (auto& c : columns_) {
    c->left_ = left;
    left += c->Width();
  }
}

}  // namespace vcl

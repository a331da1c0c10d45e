// Shared types of the virtual tree: nodes asked for by index, column
// indexes, and the header's paint elements with the record its drawing
// events receive.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "graphics.h"

namespace vcl {

using TColumnIndex = int;
// The area of the header right of the last column, and "no column".
constexpr TColumnIndex NoColumn = -1;

// One row. The tree keeps no data of its own: a row is its index, and its
// texts come from the get-text event.
struct TVirtualNode {
  unsigned Index = 0;
};
using PVirtualNode = TVirtualNode*;

// Parts of a header cell that the owner may draw itself.
using THeaderPaintElements = std::uint32_t;
constexpr THeaderPaintElements hpeBackground = 1u << 0;
constexpr THeaderPaintElements hpeDropMark = 1u << 1;
constexpr THeaderPaintElements hpeHeaderGlyph = 1u << 2;
constexpr THeaderPaintElements hpeSortGlyph = 1u << 3;
constexpr THeaderPaintElements hpeText = 1u << 4;
constexpr THeaderPaintElements hpeOverlay = 1u << 5;

class TVirtualTreeColumn;
class TVTHeader;

// What the header drawing events are given: the canvas, the cell and its
// column (nullptr for the area right of the last column).
struct THeaderPaintInfo {
  TCanvas* TargetCanvas = nullptr;
  win32::RECT PaintRectangle;
  TVirtualTreeColumn* Column = nullptr;
  bool IsHoverIndex = false;
  bool IsDownIndex = false;
};

using TVTHeaderPaintQueryElementsEvent =
    std::function<void(TVTHeader* sender, THeaderPaintInfo& info, THeaderPaintElements& elements)>;
using TVTAdvancedHeaderPaintEvent =
    std::function<void(TVTHeader* sender, THeaderPaintInfo& info, THeaderPaintElements elements)>;

}  // namespace vcl

// TPen: colour, width and style of lines and outlines.
#pragma once

#include "tcolor.h"
#include "tgraphics_object.h"

namespace vcl {

enum class TPenStyle { psSolid, psDash, psDot, psDashDot, psDashDotDot, psClear, psInsideFrame };

class TPen : public TGraphicsObject {
 public:
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  int Width() const { return width_; }
  void SetWidth(int width);
  TPenStyle Style() const { return style_; }
  void SetStyle(TPenStyle style);
  void Assign(const TPen& other);
  // Changed() drops the cached object when an attribute changes, so ask for the handle again after
  // a change instead of storing it. The pen keeps the cached object, and callers only borrow it.
  win32::HPEN Handle() { return CachedHandle(); }

 private:
  win32::HGDIOBJ Make() const override;

  TColor color_ = clBlack;
  int width_ = 1;
  TPenStyle style_ = TPenStyle::psSolid;
};

}  // namespace vcl

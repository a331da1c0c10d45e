// TBrush: the fill of shapes and the background of text.
#pragma once

#include "tcolor.h"
#include "tgraphics_object.h"

namespace vcl {

enum class TBrushStyle { bsSolid, bsClear };

class TBrush : public TGraphicsObject {
 public:
  TColor Color() const { return color_; }
  // Setting a colour makes a clear brush solid again.
  void SetColor(TColor color);
  TBrushStyle Style() const { return style_; }
  void SetStyle(TBrushStyle style);
  void Assign(const TBrush& other);
  win32::HBRUSH Handle() { return CachedHandle(); }

 private:
  win32::HGDIOBJ Make() const override;

  TColor color_ = clWhite;
  TBrushStyle style_ = TBrushStyle::bsSolid;
};

}  // namespace vcl

// TCanvas: drawing through a device context with a pen, a brush and a font
// that are selected into it whenever the handle is asked for. A canvas
// either gets its device context from outside (SetHandle) or makes one on
// demand in CreateHandle (controls and bitmaps override it).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tbrush.h"
#include "tfont.h"
#include "tpen.h"

namespace vcl {

class TBitmap;

// Raster operation of Draw, StretchDraw and CopyRect.
using TCopyMode = win32::DWORD;
constexpr TCopyMode cmSrcCopy = win32::SRCCOPY;

class TCanvas {
 public:
  TCanvas();
  virtual ~TCanvas();
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  // The device context with the current pen, brush and font selected, the
  // text colour set from the font and the background from the brush
  // (transparent for a clear brush). Throws std::logic_error when the
  // canvas has no device context and cannot make one.
  win32::HDC Handle();
  void SetHandle(win32::HDC dc);
  bool HandleAllocated() const { return handle_ != nullptr; }

  TPen* Pen() { return pen_.get(); }
  TBrush* Brush() { return brush_.get(); }
  TFont* Font() { return font_.get(); }
  void SetPen(const TPen& pen) { pen_->Assign(pen); }
  void SetBrush(const TBrush& brush) { brush_->Assign(brush); }
  void SetFont(const TFont& font) { font_->Assign(font); }
  TCopyMode CopyMode() const { return copy_mode_; }
  void SetCopyMode(TCopyMode mode) { copy_mode_ = mode; }

  win32::POINT PenPos();
  void SetPenPos(win32::POINT p) { MoveTo(p.x, p.y); }
  void MoveTo(int x, int y);
  // Draws to (x, y), leaving out (x, y) itself.
  void LineTo(int x, int y);
  void Polyline(const std::vector<win32::POINT>& points);
  void Rectangle(int left, int top, int right, int bottom);
  void Rectangle(const win32::RECT& r) { Rectangle(r.left, r.top, r.right, r.bottom); }
  void FillRect(const win32::RECT& r);
  void FrameRect(const win32::RECT& r);
  // The pixel's colour; CLR_INVALID outside the clip.
  TColor Pixel(int x, int y);
  void SetPixel(int x, int y, TColor color);

  // Text at (x, y), top-left of the cell; the pen position moves to its end.
  void TextOut(int x, int y, const std::string& text);
  // Text at (x, y) clipped to `r`; a solid brush fills `r` first.
  void TextRect(const win32::RECT& r, int x, int y, const std::string& text);
  win32::SIZE TextExtent(const std::string& text);
  int TextWidth(const std::string& text) { return TextExtent(text).cx; }
  int TextHeight(const std::string& text) { return TextExtent(text).cy; }

  void Draw(int x, int y, TBitmap* bitmap);
  void StretchDraw(const win32::RECT& r, TBitmap* bitmap);
  void CopyRect(const win32::RECT& dest, TCanvas* source, const win32::RECT& source_rect);
  // The area that can be drawn, in logical coordinates.
  win32::RECT ClipRect();
  // Deselects the pen, brush and font, so the next use selects them again.
  void Refresh();

  // Called before and after each drawing operation (controls repaint on them).
  std::function<void(TCanvas*)> OnChanging;
  std::function<void(TCanvas*)> OnChange;

 protected:
  // Makes a device context on demand (SetHandle it); the base has none.
  virtual void CreateHandle() {}
  void Changing();
  void Changed();

 private:
  void SelectObjects();
  void DeselectHandles();

  win32::HDC handle_ = nullptr;
  std::unique_ptr<TPen> pen_;
  std::unique_ptr<TBrush> brush_;
  std::unique_ptr<TFont> font_;
  bool pen_valid_ = false;
  bool brush_valid_ = false;
  bool font_valid_ = false;
  // What the context held before our objects went in.
  win32::HGDIOBJ old_pen_ = nullptr;
  win32::HGDIOBJ old_brush_ = nullptr;
  win32::HGDIOBJ old_font_ = nullptr;
  TCopyMode copy_mode_ = cmSrcCopy;
};

}  // namespace vcl

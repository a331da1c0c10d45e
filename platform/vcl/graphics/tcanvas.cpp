/*
 * Draws lines, shapes, text and bitmaps through a device context. Each operation gets the context
 * from Handle, which calls OnChanging, makes a context if there is none, and selects the pen,
 * brush or font whose valid flag is down. Operations that paint then call Changed; queries and
 * MoveTo do not. Changing a pen, brush or font only lowers its flag, so the context catches up at
 * the next Handle call. The objects the context held at first are kept and put back before it is
 * let go.
 */
#include "tcanvas.h"

#include <stdexcept>

#include "tbitmap.h"

namespace vcl {

TCanvas::TCanvas()
    : pen_(std::make_unique<TPen>()),
      brush_(std::make_unique<TBrush>()),
      font_(std::make_unique<TFont>()) {
  // These callbacks are the canvas's only news of a change. Replacing OnChange on a canvas's own
  // pen, brush or font would leave the old settings in the context.
  pen_->OnChange = [this](TGraphicsObject*) { pen_valid_ = false; };
  brush_->OnChange = [this](TGraphicsObject*) { brush_valid_ = false; };
  font_->OnChange = [this](TGraphicsObject*) { font_valid_ = false; };
}

TCanvas::~TCanvas() {
  // Runs while the pen, brush and font members still exist, so their handles leave the context
  // before they are deleted. The context itself is left to whoever made it.
  DeselectHandles();
}

win32::HDC TCanvas::Handle() {
  // Queries such as Pixel and TextExtent come through here too, so OnChanging can fire with no
  // OnChange after it.
  Changing();
  if (handle_ == nullptr) CreateHandle();
  // CreateHandle reports success only by calling SetHandle; the base version does nothing, so a
  // plain canvas without a context ends here.
  if (handle_ == nullptr) throw std::logic_error("Canvas does not allow drawing");
  SelectObjects();
  return handle_;
}

void TCanvas::SetHandle(win32::HDC dc) {
  if (dc == handle_) return;
  // Must run while handle_ still names the old context, to which the saved objects belong. It also
  // lowers the flags, so the new context gets all three selections.
  DeselectHandles();
  handle_ = dc;
}

void TCanvas::SelectObjects() {
  if (!pen_valid_) {
    win32::HGDIOBJ old = win32::SelectObject(handle_, pen_->Handle());
    // Only the first swap returns the context's own pen. After a change from red to blue the swap
    // returns our former red pen, which must not be saved as the original.
    if (old_pen_ == nullptr) old_pen_ = old;
    pen_valid_ = true;
  }
  if (!brush_valid_) {
    win32::HGDIOBJ old = win32::SelectObject(handle_, brush_->Handle());
    if (old_brush_ == nullptr) old_brush_ = old;
    // Text background colour and mode follow the brush, so they share its flag and are set again
    // with it.
    win32::SetBkColor(handle_, ColorToRGB(brush_->Color()));
    win32::SetBkMode(handle_,
                     brush_->Style() == TBrushStyle::bsSolid ? win32::OPAQUE : win32::TRANSPARENT);
    brush_valid_ = true;
  }
  if (!font_valid_) {
    win32::HGDIOBJ old = win32::SelectObject(handle_, font_->Handle());
    if (old_font_ == nullptr) old_font_ = old;
    win32::SetTextColor(handle_, ColorToRGB(font_->Color()));
    font_valid_ = true;
  }
}

void TCanvas::DeselectHandles() {
  if (handle_ != nullptr) {
    if (old_pen_ != nullptr) win32::SelectObject(handle_, old_pen_);
    if (old_brush_ != nullptr) win32::SelectObject(handle_, old_brush_);
    if (old_font_ != nullptr) win32::SelectObject(handle_, old_font_);
  }
  old_pen_ = old_brush_ = old_font_ = nullptr;
  pen_valid_ = brush_valid_ = font_valid_ = false;
}

void TCanvas::Refresh() {
  DeselectHandles();
}

void TCanvas::Changing() {
  if (OnChanging) OnChanging(this);
}

void TCanvas::Changed() {
  if (OnChange) OnChange(this);
}

win32::POINT TCanvas::PenPos() {
  win32::POINT p;
  win32::GetCurrentPositionEx(Handle(), &p);
  return p;
}

void TCanvas::MoveTo(int x, int y) {
  win32::MoveToEx(Handle(), x, y, nullptr);
}

void TCanvas::LineTo(int x, int y) {
  win32::LineTo(Handle(), x, y);
  Changed();
}

void TCanvas::Polyline(const std::vector<win32::POINT>& points) {
  win32::Polyline(Handle(), points.data(), static_cast<int>(points.size()));
  Changed();
}

void TCanvas::Rectangle(int left, int top, int right, int bottom) {
  win32::Rectangle(Handle(), left, top, right, bottom);
  Changed();
}

void TCanvas::FillRect(const win32::RECT& r) {
  win32::HDC dc = Handle();
  // The brush is passed explicitly; Handle is still needed for the context and its notification.
  win32::FillRect(dc, r, brush_->Handle());
  Changed();
}

void TCanvas::FrameRect(const win32::RECT& r) {
  win32::HDC dc = Handle();
  win32::FrameRect(dc, r, brush_->Handle());
  Changed();
}

TColor TCanvas::Pixel(int x, int y) {
  return win32::GetPixel(Handle(), x, y);
}

void TCanvas::SetPixel(int x, int y, TColor color) {
  win32::SetPixel(Handle(), x, y, ColorToRGB(color));
  Changed();
}

void TCanvas::TextOut(int x, int y, const std::string& text) {
  win32::HDC dc = Handle();
  win32::ExtTextOut(dc, x, y, 0, nullptr, text.c_str(), static_cast<int>(text.size()));
  // ExtTextOut does not move the pen position by default, so it is set here. TextWidth asks for
  // Handle again, which fires OnChanging a second time.
  win32::MoveToEx(dc, x + TextWidth(text), y, nullptr);
  Changed();
}

void TCanvas::TextRect(const win32::RECT& r, int x, int y, const std::string& text) {
  win32::UINT options = win32::ETO_CLIPPED;
  // ETO_OPAQUE fills with the background colour, which SelectObjects has taken from the brush by
  // the time the text is drawn.
  if (brush_->Style() != TBrushStyle::bsClear) options |= win32::ETO_OPAQUE;
  win32::ExtTextOut(Handle(), x, y, options, &r, text.c_str(), static_cast<int>(text.size()));
  Changed();
}

win32::SIZE TCanvas::TextExtent(const std::string& text) {
  win32::SIZE size;
  win32::GetTextExtentPoint32(Handle(), text.c_str(), static_cast<int>(text.size()), &size);
  return size;
}

void TCanvas::Draw(int x, int y, TBitmap* bitmap) {
  if (bitmap == nullptr || bitmap->Empty()) return;
  // The source is read through its own canvas, so its context is made if needed and its OnChanging
  // fires too.
  win32::BitBlt(Handle(), x, y, bitmap->Width(), bitmap->Height(), bitmap->Canvas()->Handle(), 0, 0,
                copy_mode_);
  Changed();
}

void TCanvas::StretchDraw(const win32::RECT& r, TBitmap* bitmap) {
  if (bitmap == nullptr || bitmap->Empty()) return;
  win32::HDC dc = Handle();
  // Whole pixels are dropped or repeated instead of blended. The mode stays set on the context
  // afterwards.
  win32::SetStretchBltMode(dc, win32::COLORONCOLOR);
  win32::StretchBlt(dc, r.left, r.top, r.right - r.left, r.bottom - r.top,
                    bitmap->Canvas()->Handle(), 0, 0, bitmap->Width(), bitmap->Height(),
                    copy_mode_);
  Changed();
}

void TCanvas::CopyRect(const win32::RECT& dest, TCanvas* source, const win32::RECT& source_rect) {
  if (source == nullptr) return;
  // Right and bottom are exclusive, so {1, 1, 2, 2} is a single pixel. Rectangles of different
  // size stretch, using whatever stretch mode the context has.
  win32::StretchBlt(Handle(), dest.left, dest.top, dest.right - dest.left, dest.bottom - dest.top,
                    source->Handle(), source_rect.left, source_rect.top,
                    source_rect.right - source_rect.left, source_rect.bottom - source_rect.top,
                    copy_mode_);
  Changed();
}

win32::RECT TCanvas::ClipRect() {
  win32::RECT r;
  win32::GetClipBox(Handle(), &r);
  return r;
}

}  // namespace vcl

// TGraphicsObject, TPen, TBrush and TFont.
#include <cstdlib>

#include "tbrush.h"
#include "tfont.h"
#include "tpen.h"
#include "win32_muldiv.h"

namespace vcl {

TGraphicsObject::~TGraphicsObject() {
  // Deletes directly instead of calling Changed, so no listener is told of a change while the
  // object is being destroyed.
  if (handle_ != nullptr) win32::DeleteObject(handle_);
}

// Callers store the new attributes first, so a listener that asks for the handle gets one built
// from the new values.
void TGraphicsObject::Changed() {
  // A handle still selected somewhere stays alive until it is deselected.
  if (handle_ != nullptr) win32::DeleteObject(handle_);
  // Cleared before the notification: CachedHandle rebuilds only on null, so a listener would
  // otherwise be given the deleted handle.
  handle_ = nullptr;
  if (OnChange) OnChange(this);
}

win32::HGDIOBJ TGraphicsObject::CachedHandle() {
  if (handle_ == nullptr) handle_ = Make();
  return handle_;
}

// TPen

void TPen::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  Changed();
}

void TPen::SetWidth(int width) {
  // A negative width is dropped silently; zero is accepted and handed to CreatePen.
  if (width < 0 || width == width_) return;
  width_ = width;
  Changed();
}

void TPen::SetStyle(TPenStyle style) {
  if (style == style_) return;
  style_ = style;
  Changed();
}

// Copies attributes, never the handle, so each pen deletes only what it made. Unlike the setters
// it notifies even when nothing differs.
void TPen::Assign(const TPen& other) {
  color_ = other.color_;
  width_ = other.width_;
  style_ = other.style_;
  Changed();
}

win32::HGDIOBJ TPen::Make() const {
  // Indexed by the numeric value of TPenStyle, so the order must follow the enum and a new style
  // needs an entry here.
  static constexpr int kStyles[] = {win32::PS_SOLID,      win32::PS_DASH,       win32::PS_DOT,
                                    win32::PS_DASHDOT,    win32::PS_DASHDOTDOT, win32::PS_NULL,
                                    win32::PS_INSIDEFRAME};
  return win32::CreatePen(kStyles[static_cast<int>(style_)], width_, ColorToRGB(color_));
}

// TBrush

void TBrush::SetColor(TColor color) {
  // An equal colour alone is no reason to stop: a clear brush that already holds it must still
  // turn solid and notify.
  if (color == color_ && style_ == TBrushStyle::bsSolid) return;
  color_ = color;
  style_ = TBrushStyle::bsSolid;
  Changed();
}

void TBrush::SetStyle(TBrushStyle style) {
  if (style == style_) return;
  style_ = style;
  Changed();
}

void TBrush::Assign(const TBrush& other) {
  color_ = other.color_;
  style_ = other.style_;
  Changed();
}

win32::HGDIOBJ TBrush::Make() const {
  win32::LOGBRUSH lb;
  lb.lbStyle = style_ == TBrushStyle::bsClear ? win32::BS_NULL : win32::BS_SOLID;
  // System colours are resolved when the handle is made; the cached brush keeps that RGB value
  // until the next change.
  lb.lbColor = ColorToRGB(color_);
  return win32::CreateBrushIndirect(lb);
}

// TFont

void TFont::SetName(const std::string& name) {
  if (name.empty() || name == name_) return;
  name_ = name;
  Changed();
}

int TFont::Size() const {
  return -win32::MulDiv(height_, 72, PixelsPerInch);
}

void TFont::SetSize(int points) {
  // The result is rounded to whole pixels. At 96 pixels per inch, 10 points are 13.33 pixels,
  // stored as -13; Size turns that into 9.75 and rounds it back to 10.
  SetHeight(-win32::MulDiv(points, PixelsPerInch, 72));
}

void TFont::SetHeight(int pixels) {
  if (pixels == height_) return;
  height_ = pixels;
  Changed();
}

void TFont::SetStyle(TFontStyles style) {
  if (style == style_) return;
  style_ = style;
  Changed();
}

void TFont::SetColor(TColor color) {
  if (color == color_) return;
  color_ = color;
  // The colour is not part of the LOGFONT, but the notification is what makes a canvas set its
  // text colour again.
  Changed();
}

void TFont::SetCharset(std::uint8_t charset) {
  if (charset == charset_) return;
  charset_ = charset;
  Changed();
}

void TFont::Assign(const TFont& other) {
  name_ = other.name_;
  height_ = other.height_;
  style_ = other.style_;
  color_ = other.color_;
  charset_ = other.charset_;
  Changed();
}

bool TFont::SameAs(const TFont& other) const {
  return name_ == other.name_ && height_ == other.height_ && style_ == other.style_ &&
         color_ == other.color_ && charset_ == other.charset_;
}

win32::HGDIOBJ TFont::Make() const {
  win32::LOGFONT lf;
  lf.lfHeight = height_;
  lf.lfWeight = style_.Contains(TFontStyle::fsBold) ? win32::FW_BOLD : win32::FW_NORMAL;
  lf.lfItalic = style_.Contains(TFontStyle::fsItalic) ? 1 : 0;
  lf.lfUnderline = style_.Contains(TFontStyle::fsUnderline) ? 1 : 0;
  lf.lfStrikeOut = style_.Contains(TFontStyle::fsStrikeOut) ? 1 : 0;
  lf.lfCharSet = charset_;
  lf.lfFaceName = name_;
  return win32::CreateFontIndirect(lf);
}

}  // namespace vcl

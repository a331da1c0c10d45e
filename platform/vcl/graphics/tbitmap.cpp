/*
 * Holds an image behind a bitmap handle and lets a canvas draw on it through a memory context made
 * on first use. Operations that change the image build any new handle first, pass it to Replace,
 * and then notify. The canvas reads the owner's handle only when it makes its context, so Replace
 * frees that context and the next drawing picks up the new bitmap. A null handle stands for the
 * empty bitmap.
 */
#include "tbitmap.h"

#include <algorithm>
#include <vector>

#include "png_io.h"
#include "win32_resources.h"

namespace vcl {

// The bitmap's canvas: a memory device context made on first use with the
// bitmap selected into it, freed whenever the bitmap is replaced.
class TBitmap::BitmapCanvas : public TCanvas {
 public:
  explicit BitmapCanvas(TBitmap& owner) : owner_(owner) {}
  // Done here because the base destructor knows nothing of dc_; afterwards it finds no handle and
  // has nothing to deselect.
  ~BitmapCanvas() override { FreeContext(); }

  void FreeContext() {
    if (dc_ == nullptr) return;
    // Takes the pen, brush and font out while the context still exists, so this has to come before
    // DeleteDC.
    SetHandle(nullptr);
    // Puts the context's own bitmap back, so the owner's is no longer selected when it gets
    // deleted.
    if (old_bitmap_ != nullptr) win32::SelectObject(dc_, old_bitmap_);
    win32::DeleteDC(dc_);
    dc_ = nullptr;
    old_bitmap_ = nullptr;
  }

 protected:
  void CreateHandle() override {
    dc_ = win32::CreateCompatibleDC(nullptr);
    // An empty owner still gets a context, only without a bitmap of its own; old_bitmap_ then
    // stays null and nothing is put back later.
    if (owner_.handle_ != nullptr) old_bitmap_ = win32::SelectObject(dc_, owner_.handle_);
    SetHandle(dc_);
  }

 private:
  TBitmap& owner_;
  win32::HDC dc_ = nullptr;
  win32::HGDIOBJ old_bitmap_ = nullptr;
};

namespace {

constexpr std::uint32_t kWhite = 0xFFFFFF;

// Gives null when either side is not positive. SetSize(5, 0) therefore leaves no bitmap at all,
// and Width reads 0 as well as Height.
win32::HBITMAP NewBitmap(int width, int height) {
  if (width <= 0 || height <= 0) return nullptr;
  win32::HBITMAP b = win32::CreateCompatibleBitmap(nullptr, width, height);
  win32::Surface* s = win32::BitmapSurface(b);
  std::fill(s->pixels.begin(), s->pixels.end(), kWhite);
  return b;
}

win32::HBITMAP BitmapFrom(const win32::Surface& pixels) {
  win32::HBITMAP b = NewBitmap(pixels.width, pixels.height);
  if (b != nullptr) win32::BitmapSurface(b)->pixels = pixels.pixels;
  return b;
}

}  // namespace

TBitmap::TBitmap() : canvas_(std::make_unique<BitmapCanvas>(*this)) {}

TBitmap::~TBitmap() {
  // The canvas goes first, since freeing its context deselects handle_. Left to member
  // destruction, it would run after the bitmap was deleted.
  canvas_.reset();
  if (handle_ != nullptr) win32::DeleteObject(handle_);
}

int TBitmap::Width() const {
  const win32::Surface* s = Pixels();
  return s ? s->width : 0;
}

int TBitmap::Height() const {
  const win32::Surface* s = Pixels();
  return s ? s->height : 0;
}

const win32::Surface* TBitmap::Pixels() const {
  return handle_ != nullptr ? win32::BitmapSurface(handle_) : nullptr;
}

// Takes ownership of `bitmap`. Pen, brush and font settings survive in the canvas, but the pen
// position is lost with the context.
void TBitmap::Replace(win32::HBITMAP bitmap) {
  canvas_->FreeContext();
  if (handle_ != nullptr) win32::DeleteObject(handle_);
  handle_ = bitmap;
}

void TBitmap::Changed() {
  if (OnChange) OnChange(this);
}

void TBitmap::SetSize(int width, int height) {
  width = std::max(width, 0);
  height = std::max(height, 0);
  if (width == Width() && height == Height()) return;
  win32::HBITMAP fresh = NewBitmap(width, height);
  if (fresh != nullptr && handle_ != nullptr) {
    const win32::Surface& from = *Pixels();
    win32::Surface& to = *win32::BitmapSurface(fresh);
    // Copies the overlap before Replace deletes the source. Going from 2x2 to 3x3 copies four
    // pixels and leaves the other five white.
    for (int y = 0; y < std::min(from.height, height); ++y)
      for (int x = 0; x < std::min(from.width, width); ++x) to.At(x, y) = from.At(x, y);
  }
  Replace(fresh);
  Changed();
}

void TBitmap::SetPixelFormat(TPixelFormat format) {
  if (format == pixel_format_) return;
  pixel_format_ = format;
  Changed();
}

TCanvas* TBitmap::Canvas() {
  return canvas_.get();
}

win32::HBITMAP TBitmap::Handle() {
  // Drawing through the canvas goes straight into the bitmap's pixels, so
  // the handle is always current.
  return handle_;
}

void TBitmap::Assign(const TBitmap* other) {
  if (other == this) return;
  if (other == nullptr || other->Pixels() == nullptr) {
    // Emptying keeps the current pixel format.
    Replace(nullptr);
  } else {
    Replace(BitmapFrom(*other->Pixels()));
    pixel_format_ = other->pixel_format_;
  }
  Changed();
}

bool TBitmap::LoadFromPngData(const std::uint8_t* data, std::size_t size) {
  win32::Surface pixels;
  // Decoding goes into a local surface, so a failure returns before the picture or format is
  // touched, and without a notification.
  if (!win32::ReadPng(data, size, pixels)) return false;
  Replace(BitmapFrom(pixels));
  pixel_format_ = TPixelFormat::pf24bit;
  Changed();
  return true;
}

bool TBitmap::LoadFromFile(const std::string& path) {
  win32::Surface pixels;
  if (!win32::ReadPngFile(path, pixels)) return false;
  Replace(BitmapFrom(pixels));
  pixel_format_ = TPixelFormat::pf24bit;
  Changed();
  return true;
}

bool TBitmap::LoadFromResourceName(const std::string& name) {
  const auto data = win32::FindResourceData(name);
  if (data.empty()) return false;
  return LoadFromPngData(data.data(), data.size());
}

bool TBitmap::SaveToFile(const std::string& path) const {
  const win32::Surface* s = Pixels();
  return s != nullptr && win32::WritePng(*s, path);
}

}  // namespace vcl

// TBitmap: an image in memory with a canvas to draw on it. Pixels are
// always stored 32-bit; the pixel format is kept for callers that ask.
// New or grown areas are white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "tcanvas.h"

namespace vcl {

enum class TPixelFormat {
  pfDevice,
  pf1bit,
  pf4bit,
  pf8bit,
  pf15bit,
  pf16bit,
  pf24bit,
  pf32bit,
  pfCustom
};

class TBitmap {
 public:
  TBitmap();
  ~TBitmap();
  TBitmap(const TBitmap&) = delete;
  TBitmap& operator=(const TBitmap&) = delete;

  int Width() const;
  int Height() const;
  void SetWidth(int width) { SetSize(width, Height()); }
  void SetHeight(int height) { SetSize(Width(), height); }
  // Keeps the picture's top-left part.
  void SetSize(int width, int height);
  bool Empty() const { return Width() == 0 || Height() == 0; }
  TPixelFormat PixelFormat() const { return pixel_format_; }
  void SetPixelFormat(TPixelFormat format);

  TCanvas* Canvas();
  win32::HBITMAP Handle();
  // Pixels as 0x00BBGGRR rows; nullptr while empty.
  const win32::Surface* Pixels() const;

  // Copies the picture, size and pixel format of `other` (nullptr empties).
  void Assign(const TBitmap* other);
  // PNG bytes, a PNG file, or a linked PNG resource. On failure the bitmap
  // is left as it was and false is returned.
  bool LoadFromPngData(const std::uint8_t* data, std::size_t size);
  bool LoadFromFile(const std::string& path);
  bool LoadFromResourceName(const std::string& name);
  bool SaveToFile(const std::string& path) const;

  std::function<void(TBitmap*)> OnChange;

 private:
  class BitmapCanvas;
  friend class BitmapCanvas;
  void Replace(win32::HBITMAP bitmap);
  void Changed();

  win32::HBITMAP handle_ = nullptr;
  TPixelFormat pixel_format_ = TPixelFormat::pfDevice;
  std::unique_ptr<BitmapCanvas> canvas_;
};

}  // namespace vcl

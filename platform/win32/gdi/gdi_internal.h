// Inside of the canvas: drawing objects, device-context state and the pixel
// writer that applies the clip. Not for callers of the layer.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "gdi_objects.h"
#include "rect_tools.h"
#include "region.h"
#include "surface.h"

namespace win32 {

enum class ObjectKind { Pen, Brush, Font, Bitmap, Region };

struct GdiObject {
  explicit GdiObject(ObjectKind k) : kind(k) {}
  virtual ~GdiObject() = default;
  ObjectKind kind;
  bool stock = false;
  bool delete_pending = false;           // deleted while still in use by a context
  int uses = 0;                          // selections held by contexts and their saved states
  DeviceContext* selected_in = nullptr;  // bitmaps: the memory context holding it
};

struct PenObject : GdiObject {
  PenObject() : GdiObject(ObjectKind::Pen) {}
  int style = PS_SOLID;
  int width = 1;
  COLORREF color = 0;
};

struct BrushObject : GdiObject {
  BrushObject() : GdiObject(ObjectKind::Brush) {}
  UINT style = BS_SOLID;
  COLORREF color = 0;
};

struct FontObject : GdiObject {
  FontObject() : GdiObject(ObjectKind::Font) {}
  LOGFONT font;
};

struct BitmapObject : GdiObject {
  BitmapObject() : GdiObject(ObjectKind::Bitmap) {}
  Surface surface;
  UINT bits_per_pixel = 32;
};

struct RegionObject : GdiObject {
  RegionObject() : GdiObject(ObjectKind::Region) {}
  Region region;
};

// A handle that may be used: created by this layer and not yet freed.
bool IsLiveObject(HGDIOBJ object);
template <typename T>
T* ObjectAs(HGDIOBJ object, ObjectKind kind) {
  if (!IsLiveObject(object) || object->kind != kind) return nullptr;
  return static_cast<T*>(object);
}
// The 1 x 1 bitmap every memory context starts with; shared, never freed.
HBITMAP DefaultBitmap();
// Reference counting of selections, so that a deleted object lives on until
// the last context lets go of it.
void AddUse(HGDIOBJ object);
void ReleaseUse(HGDIOBJ object);

struct DcState {
  HPEN pen = nullptr;
  HBRUSH brush = nullptr;
  HFONT font = nullptr;
  POINT viewport_origin;
  POINT position;
  POINT brush_origin;
  COLORREF text_color = 0;
  COLORREF bk_color = RGB(255, 255, 255);
  int bk_mode = 2;             // OPAQUE
  int stretch_mode = 1;        // BLACKONWHITE
  std::optional<Region> clip;  // device coordinates
};

struct DeviceContext {
  Surface* surface = nullptr;
  POINT origin;  // device (0, 0) in surface pixels
  RECT bounds;   // drawable part of the surface, in surface pixels
  bool memory = false;
  HBITMAP bitmap = nullptr;  // memory contexts: the selected bitmap
  DcState state;
  std::vector<DcState> saved;
};

bool IsLiveDC(HDC dc);
void RegisterDC(HDC dc);
void UnregisterDC(HDC dc);
// Takes uses of the state's objects (a copy of the state now exists).
void AddStateUses(const DcState& state);
void ReleaseStateUses(const DcState& state);
// Makes a context use the stock objects at creation.
void InitDefaultState(DcState& state);

PenObject* CurrentPen(HDC dc);
BrushObject* CurrentBrush(HDC dc);
FontObject* CurrentFont(HDC dc);

// The pixels a context may write, in surface coordinates: its bounds within
// the surface, intersected with its clip region once, when a drawing call
// starts. Where that is one rectangle (the common case) a pixel's test is
// four comparisons; callers that draw blocks go by the area's rectangles
// and write whole row runs.
class PixelTarget {
 public:
  explicit PixelTarget(HDC dc);
  bool Valid() const { return surface_ != nullptr; }
  // Logical point to surface pixel.
  POINT ToSurface(int x, int y) const;
  void Put(int sx, int sy, COLORREF color) {  // surface coordinates, clipped
    if (Visible(sx, sy)) surface_->At(sx, sy) = color & 0x00FFFFFFu;
  }
  // Fills a rectangle in surface coordinates, clipped.
  void FillSurfaceRect(RECT r, COLORREF color);
  bool Visible(int sx, int sy) const {
    if (simple_) return Contains(box_, sx, sy);
    return area_.Contains(sx, sy);
  }
  const Region& Area() const { return area_; }
  // The area's bounding box; the area itself when Simple().
  const RECT& Box() const { return box_; }
  bool Simple() const { return simple_; }
  Surface& surface() { return *surface_; }

 private:
  Surface* surface_ = nullptr;
  POINT offset_;  // logical -> surface
  Region area_;
  RECT box_;
  bool simple_ = false;
};

}  // namespace win32

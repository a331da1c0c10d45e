// Drawing objects: creation, the live-handle registry, stock objects,
// selection and deletion.
#include <array>
#include <cstring>
#include <mutex>
#include <unordered_set>

#include "gdi_dc.h"
#include "gdi_internal.h"
#include "gdi_regions.h"

namespace win32 {

namespace {

// Never destroyed: objects held in other statics may be freed at exit.
std::mutex& RegistryLock() {
  // The local static is built on first call, under the language's own initialisation guard, so
  // this works even when another static's constructor creates an object.
  static auto* m = new std::mutex;
  return *m;
}
std::unordered_set<const GdiObject*>& Registry() {
  static auto* live = new std::unordered_set<const GdiObject*>;
  return *live;
}

// Turns ownership into a handle: the unique_ptr gives up the object, and from then on the registry
// entry marks it live until Free deletes it.
template <typename T>
T* Register(std::unique_ptr<T> object) {
  std::lock_guard lock(RegistryLock());
  T* raw = object.release();
  Registry().insert(raw);
  return raw;
}

// Erases the handle before deleting, so IsLiveObject never reports an object whose memory is gone.
// The delete runs outside the lock, and GdiObject's virtual destructor destroys the derived part.
void Free(GdiObject* object) {
  {
    std::lock_guard lock(RegistryLock());
    Registry().erase(object);
  }
  delete object;
}

// Makes a new object on each call; GetStockObject keeps them shared by calling it once per index.
// Unassigned indexes, such as 9 to 12, give nullptr.
HGDIOBJ MakeStock(int index) {
  auto brush = [](UINT style, COLORREF color) -> HGDIOBJ {
    auto b = std::make_unique<BrushObject>();
    b->style = style;
    b->color = color;
    b->stock = true;
    return Register(std::move(b));
  };
  auto pen = [](int style, COLORREF color) -> HGDIOBJ {
    auto p = std::make_unique<PenObject>();
    p->style = style;
    p->color = color;
    p->stock = true;
    return Register(std::move(p));
  };
  switch (index) {
    case WHITE_BRUSH:
      return brush(BS_SOLID, RGB(255, 255, 255));
    case LTGRAY_BRUSH:
      return brush(BS_SOLID, RGB(192, 192, 192));
    case GRAY_BRUSH:
      return brush(BS_SOLID, RGB(128, 128, 128));
    case DKGRAY_BRUSH:
      return brush(BS_SOLID, RGB(64, 64, 64));
    case BLACK_BRUSH:
      return brush(BS_SOLID, RGB(0, 0, 0));
    case NULL_BRUSH:
      return brush(BS_NULL, 0);
    case WHITE_PEN:
      return pen(PS_SOLID, RGB(255, 255, 255));
    case BLACK_PEN:
      return pen(PS_SOLID, RGB(0, 0, 0));
    case NULL_PEN:
      return pen(PS_NULL, 0);
    case SYSTEM_FONT:
    case DEFAULT_GUI_FONT: {
      auto f = std::make_unique<FontObject>();
      // Negative means em height: 8 * 96 / 72 = 10.67, rounded to 11 pixels.
      f->font.lfHeight = -11;  // 8 point at 96 dots per inch
      f->font.lfFaceName = "Tahoma";
      f->stock = true;
      return Register(std::move(f));
    }
    default:
      return nullptr;
  }
}

}  // namespace

// Compares the pointer's value only and never reads through it, so a handle that was already freed
// can be passed in.
bool IsLiveObject(HGDIOBJ object) {
  if (object == nullptr) return false;
  std::lock_guard lock(RegistryLock());
  return Registry().count(object) != 0;
}

void AddUse(HGDIOBJ object) {
  if (object != nullptr) ++object->uses;
}

void ReleaseUse(HGDIOBJ object) {
  if (object == nullptr) return;
  // Both conditions matter: an object nobody deleted stays alive at zero uses and can be selected
  // again.
  if (--object->uses == 0 && object->delete_pending) Free(object);
}

// The stock flag lets SelectObject put this one bitmap into many contexts without recording an
// owner, and makes DeleteObject leave it alone.
HBITMAP DefaultBitmap() {
  static HBITMAP bitmap = [] {
    auto b = std::make_unique<BitmapObject>();
    b->bits_per_pixel = 1;
    b->surface.Resize(1, 1, 0);
    b->stock = true;
    return Register(std::move(b));
  }();
  return bitmap;
}

HGDIOBJ GetStockObject(int index) {
  static std::array<HGDIOBJ, DEFAULT_GUI_FONT + 1> stock{};
  static std::once_flag once;
  // All slots are filled in one go, before the range check, so the first call with any index
  // builds the whole set.
  std::call_once(once, [] {
    for (int i = 0; i < static_cast<int>(stock.size()); ++i)
      stock[static_cast<std::size_t>(i)] = MakeStock(i);
  });
  if (index < 0 || index >= static_cast<int>(stock.size())) return nullptr;
  return stock[static_cast<std::size_t>(index)];
}

HPEN CreatePen(int style, int width, COLORREF color) {
  if (style < PS_SOLID || style > PS_INSIDEFRAME) return nullptr;
  auto p = std::make_unique<PenObject>();
  p->style = style;
  // Widths of zero or less become 1, so a stored pen is at least one pixel wide.
  p->width = width < 1 ? 1 : width;
  p->color = color;
  return Register(std::move(p));
}

HBRUSH CreateSolidBrush(COLORREF color) {
  auto b = std::make_unique<BrushObject>();
  b->color = color;
  return Register(std::move(b));
}

HBRUSH CreateBrushIndirect(const LOGBRUSH& brush) {
  // Only solid and null brushes exist here; lbHatch is not kept, and GetBrushObject reports it as
  // 0.
  if (brush.lbStyle != BS_SOLID && brush.lbStyle != BS_NULL) return nullptr;
  auto b = std::make_unique<BrushObject>();
  b->style = brush.lbStyle;
  b->color = brush.lbColor;
  return Register(std::move(b));
}

HFONT CreateFontIndirect(const LOGFONT& font) {
  auto f = std::make_unique<FontObject>();
  f->font = font;
  return Register(std::move(f));
}

HBITMAP CreateBitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  // Zero extents are accepted and give a bitmap without pixels, which the copy below and
  // GetBitmapObject both check for.
  if (width < 0 || height < 0 || planes != 1) return nullptr;
  switch (bits_per_pixel) {
    case 1:
    case 4:
    case 8:
    case 16:
    case 24:
    case 32:
      break;
    default:
      return nullptr;
  }
  auto b = std::make_unique<BitmapObject>();
  b->bits_per_pixel = bits_per_pixel;
  b->surface.Resize(width, height, 0);
  if (bits != nullptr && !b->surface.pixels.empty()) {
    // The copy size follows the 32-bit storage, not bits_per_pixel: for an 8 x 2 bitmap of any
    // depth, `bits` must hold 16 values, 64 bytes.
    std::memcpy(b->surface.pixels.data(), bits, b->surface.pixels.size() * sizeof(std::uint32_t));
  }
  return Register(std::move(b));
}

HBITMAP CreateCompatibleBitmap(HDC /*dc*/, int width, int height) {
  return CreateBitmap(width, height, 1, 32, nullptr);
}

// Pens, brushes and fonts share the counted slot exchange at the end. Regions and bitmaps return
// early: a region is handed to SelectClipRgn, and a bitmap is tracked by selected_in instead of by
// uses.
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object) {
  if (!IsLiveDC(dc) || !IsLiveObject(object)) return nullptr;
  HGDIOBJ* slot = nullptr;
  switch (object->kind) {
    case ObjectKind::Pen:
      slot = &dc->state.pen;
      break;
    case ObjectKind::Brush:
      slot = &dc->state.brush;
      break;
    case ObjectKind::Font:
      slot = &dc->state.font;
      break;
    case ObjectKind::Region: {
      const int result = SelectClipRgn(dc, object);
      // The result is a small number in pointer form, not a handle, and must not be dereferenced;
      // ERROR (0) comes out as nullptr.
      return reinterpret_cast<HGDIOBJ>(static_cast<std::intptr_t>(result));
    }
    case ObjectKind::Bitmap: {
      auto* bitmap = static_cast<BitmapObject*>(object);
      if (!dc->memory) return nullptr;
      // A bitmap can be in one memory context at a time; the shared initial
      // bitmap is in all of them.
      if (!bitmap->stock && bitmap->selected_in != nullptr && bitmap->selected_in != dc)
        return nullptr;
      HGDIOBJ previous = dc->bitmap;
      // Clearing the old owner must come before setting the new one: when the same bitmap is
      // selected again, the reverse order would leave it marked as unselected.
      if (previous != nullptr && !previous->stock) previous->selected_in = nullptr;
      if (!bitmap->stock) bitmap->selected_in = dc;
      dc->bitmap = bitmap;
      // The context points straight into the bitmap object, so the bitmap must outlive the
      // selection; DeleteObject refuses it while selected_in is set.
      dc->surface = &bitmap->surface;
      dc->origin = {};
      dc->bounds = {0, 0, bitmap->surface.width, bitmap->surface.height};
      return previous;
    }
  }
  HGDIOBJ previous = *slot;
  // Take the new use before dropping the old. Reselecting an object that is pending deletion with
  // one use goes 1, 2, 1; the other order would reach 0 and free it while the slot still points to
  // it.
  AddUse(object);
  *slot = object;
  ReleaseUse(previous);
  return previous;
}

HGDIOBJ GetCurrentObject(HDC dc, UINT type) {
  if (!IsLiveDC(dc)) return nullptr;
  switch (type) {
    case OBJ_PEN:
      return dc->state.pen;
    case OBJ_BRUSH:
      return dc->state.brush;
    case OBJ_FONT:
      return dc->state.font;
    case OBJ_BITMAP:
      return dc->bitmap;
    default:
      return nullptr;
  }
}

BOOL DeleteObject(HGDIOBJ object) {
  if (!IsLiveObject(object)) return FALSE;
  if (object->stock) return TRUE;
  // Unlike pens, brushes and fonts, a selected bitmap is refused rather than deferred; the caller
  // has to select another bitmap first and delete again.
  if (object->kind == ObjectKind::Bitmap && object->selected_in != nullptr) return FALSE;
  if (object->uses > 0) {
    // The handle stays registered and usable until ReleaseUse drops the last use and frees it.
    object->delete_pending = true;
    return TRUE;
  }
  Free(object);
  return TRUE;
}

// Contexts are not in this registry, so OBJ_DC and OBJ_MEMDC are never returned; an unknown handle
// gives 0.
DWORD GetObjectType(HGDIOBJ object) {
  if (!IsLiveObject(object)) return 0;
  switch (object->kind) {
    case ObjectKind::Pen:
      return OBJ_PEN;
    case ObjectKind::Brush:
      return OBJ_BRUSH;
    case ObjectKind::Font:
      return OBJ_FONT;
    case ObjectKind::Bitmap:
      return OBJ_BITMAP;
    case ObjectKind::Region:
      return OBJ_REGION;
  }
  return 0;
}

// On a bad handle or another kind of object, `out` is left untouched; the bitmap and brush
// versions do the same.
BOOL GetFontObject(HFONT font, LOGFONT& out) {
  auto* f = ObjectAs<FontObject>(font, ObjectKind::Font);
  if (f == nullptr) return FALSE;
  out = f->font;
  return TRUE;
}

BOOL GetBitmapObject(HBITMAP bitmap, BITMAP& out) {
  auto* b = ObjectAs<BitmapObject>(bitmap, ObjectKind::Bitmap);
  if (b == nullptr) return FALSE;
  out = BITMAP{};
  out.bmWidth = b->surface.width;
  out.bmHeight = b->surface.height;
  out.bmBitsPixel = static_cast<WORD>(b->bits_per_pixel);
  // Rows are padded to 16 bits, as device-dependent bitmaps are.
  out.bmWidthBytes = ((b->surface.width * static_cast<LONG>(b->bits_per_pixel) + 15) / 16) * 2;
  // Borrowed from the bitmap, not a copy. Pixels are 32 bits each at any reported depth, while
  // bmWidthBytes follows that depth: a 1-bit bitmap 10 wide reports (10 + 15) / 16 * 2 = 2.
  out.bmBits = b->surface.pixels.empty() ? nullptr : b->surface.pixels.data();
  return TRUE;
}

BOOL GetBrushObject(HBRUSH brush, LOGBRUSH& out) {
  auto* b = ObjectAs<BrushObject>(brush, ObjectKind::Brush);
  if (b == nullptr) return FALSE;
  out = LOGBRUSH{b->style, b->color, 0};
  return TRUE;
}

// The surface belongs to the bitmap, so the pointer must not be kept past the bitmap's deletion.
Surface* BitmapSurface(HBITMAP bitmap) {
  auto* b = ObjectAs<BitmapObject>(bitmap, ObjectKind::Bitmap);
  return b == nullptr ? nullptr : &b->surface;
}

// Regions live in the same registry.
HRGN CreateRectRgn(int left, int top, int right, int bottom) {
  // SelectObject takes no use of a region, so selecting one does not delay its deletion.
  auto r = std::make_unique<RegionObject>();
  r->region = Region::FromRect(Normalized({left, top, right, bottom}));
  return Register(std::move(r));
}

HRGN CreateRectRgnIndirect(const RECT& rect) {
  return CreateRectRgn(rect.left, rect.top, rect.right, rect.bottom);
}

HRGN CreateRoundRectRgn(int left, int top, int right, int bottom, int ellipse_w, int ellipse_h) {
  auto r = std::make_unique<RegionObject>();
  r->region = Region::RoundRect(left, top, right, bottom, ellipse_w, ellipse_h);
  return Register(std::move(r));
}

}  // namespace win32

// Region handles: combining, moving and testing.
#include "gdi_internal.h"
#include "gdi_regions.h"

namespace win32 {

namespace {

// Null for a handle that is not a region, which the callers below turn into ERROR or FALSE.
RegionObject* AsRegion(HRGN r) {
  return ObjectAs<RegionObject>(r, ObjectKind::Region);
}

}  // namespace

// dest must already be a region; its old contents are replaced.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode) {
  RegionObject* d = AsRegion(dest);
  RegionObject* a = AsRegion(src1);
  if (d == nullptr || a == nullptr) return ERROR;
  // Handled before src2 is looked up, so a copy accepts a null second source.
  if (mode == RGN_COPY) {
    d->region = a->region;
    return d->region.Complexity();
  }
  RegionObject* b = AsRegion(src2);
  if (b == nullptr) return ERROR;
  Region::Op op;
  switch (mode) {
    case RGN_AND:
      op = Region::Op::And;
      break;
    case RGN_OR:
      op = Region::Op::Or;
      break;
    case RGN_XOR:
      op = Region::Op::Xor;
      break;
    case RGN_DIFF:
      op = Region::Op::Diff;
      break;
    default:
      return ERROR;
  }
  // Combine builds a separate result before the assignment, so dest may be the same handle as src1
  // or src2.
  d->region = Region::Combine(a->region, b->region, op);
  return d->region.Complexity();
}

int OffsetRgn(HRGN region, int dx, int dy) {
  RegionObject* r = AsRegion(region);
  if (r == nullptr) return ERROR;
  r->region.Offset(dx, dy);
  return r->region.Complexity();
}

BOOL PtInRegion(HRGN region, int x, int y) {
  RegionObject* r = AsRegion(region);
  return r != nullptr && r->region.Contains(x, y) ? TRUE : FALSE;
}

BOOL EqualRgn(HRGN a, HRGN b) {
  RegionObject* ra = AsRegion(a);
  RegionObject* rb = AsRegion(b);
  return ra != nullptr && rb != nullptr && ra->region == rb->region ? TRUE : FALSE;
}

// box keeps its value on ERROR; an empty region gives a zero rectangle and NULLREGION.
int GetRgnBox(HRGN region, RECT& box) {
  RegionObject* r = AsRegion(region);
  if (r == nullptr) return ERROR;
  box = r->region.Box();
  return r->region.Complexity();
}

BOOL SetRectRgn(HRGN region, int left, int top, int right, int bottom) {
  RegionObject* r = AsRegion(region);
  if (r == nullptr) return FALSE;
  // Normalized swaps reversed edges first; FromRect alone would turn (4,4,0,0) into an empty
  // region.
  r->region = Region::FromRect(Normalized({left, top, right, bottom}));
  return TRUE;
}

}  // namespace win32

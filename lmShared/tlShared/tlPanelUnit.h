// TtlPanel: a container panel that paints itself through an off-screen
// bitmap: a solid face or the parent's background, single-pixel lines along
// chosen edges (a bevel frame when all four are chosen), a one-line caption
// and an optional face-drawing handler. The inherited bevel and border
// settings are never painted.
#pragma once

#include <cstdint>
#include <functional>

#include "extctrls.h"
#include "graphics.h"

namespace tl {

using vcl::TColor;

// Called with the off-screen canvas after the caption is drawn.
using TDrawMethod = std::function<void(vcl::TCanvas* canvas)>;

enum TLinePositions : std::uint8_t { lpTop, lpBottom, lpLeft, lpRight };
// A set of TLinePositions: bit 0 top, bit 1 bottom, bit 2 left, bit 3 right.
using TLines = std::uint8_t;
constexpr TLines LineOf(TLinePositions p) {
  return static_cast<TLines>(1u << p);
}
constexpr TLines kNoLines = 0;
constexpr TLines kAllLines = 0x0F;

constexpr TColor kPanelLineColor = 0x535353;  // 5460819

class TtlPanel : public vcl::TCustomPanel {
 public:
  explicit TtlPanel(vcl::TComponent* owner);

  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool value);
  TColor ColorHighLight() const { return FColorHighlight; }
  void SetColorHighLight(TColor value) { SetLineColor(0, value); }
  TColor ColorShadow() const { return FColorShadow; }
  void SetColorShadow(TColor value) { SetLineColor(1, value); }
  TLines DrawLines() const { return FDrawLines; }
  void SetDrawLines(TLines value);
  bool WantTabs() const { return FWantTabs; }
  void SetWantTabs(bool value) { FWantTabs = value; }
  bool WantArrows() const { return FWantArrows; }
  void SetWantArrows(bool value) { FWantArrows = value; }

  TDrawMethod OnDrawFace;

  void Dispatch(vcl::TMessage& message) override;

 protected:
  void Paint() override;

 private:
  // Index 0 the highlight, 1 the shadow; stores and repaints even when
  // unchanged.
  void SetLineColor(int index, TColor value);

  bool FTransparent = false;
  TColor FColorHighlight = kPanelLineColor;
  TColor FColorShadow = kPanelLineColor;
  TLines FDrawLines = kAllLines;
  bool FWantTabs = false;
  bool FWantArrows = false;
};

}  // namespace tl

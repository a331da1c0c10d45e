// The owner-drawn push button: a vertical gradient face inside a one-pixel
// border with rounded corners, a lighter face under the mouse and a darker
// (or separately coloured) one while pressed, toggle groups, Default and
// Cancel keys, ModalResult, and a caption aligned both ways.
//
// TtlCustomButton supplies the painting support, mouse handling and text
// options; TtlButton adds the face, the keyboard and dialog-key behaviour
// and the group logic.
#pragma once

#include <cstdint>

#include "controls.h"
#include "forms.h"
#include "graphics.h"

namespace tl {

using vcl::TColor;

enum class TAlignmentVertical { avTop, avCenter, avBottom };
enum class TButtonState { bsUp, bsDisabled, bsDown, bsExclusive };

// Sent to every control of a button's parent when a grouped button goes
// down: WParam the group index, LParam the sending button.
constexpr win32::UINT CM_GROUPPRESSED = 0x1410;

// Colours of a new button.
constexpr TColor kButtonCornerColor = 0xB2B2B2;     // 11711154
constexpr TColor kButtonBorderColor = 0x575757;     // 5723991
constexpr TColor kButtonGradientTop = 0xD1D1D1;     // 13750737
constexpr TColor kButtonGradientBottom = 0x929292;  // 9605778

class TtlCustomButton : public vcl::TCustomControl {
 public:
  explicit TtlCustomButton(vcl::TComponent* owner);

  TAlignmentVertical AlignmentVertical() const { return FAlignmentVertical; }
  virtual void SetAlignmentVertical(TAlignmentVertical value);
  bool HotTrack() const { return FHotTrack; }
  virtual void SetHotTrack(bool value);
  bool LightTextStyle() const { return FLightTextStyle; }
  virtual void SetLightTextStyle(bool value);
  TColor TextHighlightColor() const { return FTextHighlightColor; }
  virtual void SetTextHighlightColor(TColor value);
  TColor TextShadowColor() const { return FTextShadowColor; }
  virtual void SetTextShadowColor(TColor value);
  std::int32_t TextShadowDepth() const { return FTextShadowDepth; }
  virtual void SetTextShadowDepth(std::int32_t value);
  bool FocusEnabled() const { return FCanFocus; }
  void SetFocusEnabled(bool value) { FCanFocus = value; }
  // This class's own ParentColor: switching it on copies the parent's colour
  // into the four corner pixels; it never changes Color.
  bool ParentColor() const { return FParentColor; }
  void SetParentColor(bool value) override;
  // The colour of the four corner pixels outside the rounded border.
  TColor ParentCol() const { return FParentCol; }
  bool MouseOverButton() const { return FMouseOverButton; }
  // The pressed look is shown now.
  bool ShowDownVersion() const { return FShowDownVersion; }

  vcl::TNotifyEvent OnMouseEnter;
  vcl::TNotifyEvent OnMouseLeave;

  void Update() override;
  void Click() override;
  void Dispatch(vcl::TMessage& message) override;

 protected:
  // Called whenever the pressed look changes; nothing here.
  virtual void RedrawFace() {}
  // Called when the button gets the focus.
  virtual void FocusRepaint() { Repaint(); }
  // The area invalidated when the mouse enters or leaves.
  virtual void GetHotTrackRect(win32::RECT& rect) { rect = ClientRect(); }
  // A mouse press ended inside the button.
  virtual void PerformClick() = 0;
  virtual void SetTransparent(bool value);
  virtual void MouseEnter();
  virtual void MouseLeave();

  void MouseDown(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;
  void MouseMove(vcl::TShiftState shift, int x, int y) override;
  void MouseUp(vcl::TMouseButton button, vcl::TShiftState shift, int x, int y) override;

  bool Designing() const { return InState(vcl::csDesigning); }

  TColor FParentCol = kButtonCornerColor;
  TAlignmentVertical FAlignmentVertical = TAlignmentVertical::avCenter;
  bool FCanFocus = true;
  bool FLightTextStyle = false;
  TColor FTextHighlightColor = vcl::clBtnHighlight;
  TColor FTextShadowColor = vcl::clBtnShadow;
  std::int32_t FTextShadowDepth = 2;
  bool FParentColor = false;
  bool FDragging = false;
  bool FHotTrack = false;
  bool FMouseOverButton = false;
  bool FShowDownVersion = false;
  bool FTransparent = false;

 private:
  void MouseTransition(bool entering);
};

class TtlButton : public TtlCustomButton {
 public:
  explicit TtlButton(vcl::TComponent* owner);

  vcl::TAlignment Alignment() const { return FAlignment; }
  virtual void SetAlignment(vcl::TAlignment value);
  bool Default() const { return FDefault; }
  virtual void SetDefault(bool value);
  bool Cancel() const { return FCancel; }
  void SetCancel(bool value) { FCancel = value; }
  bool AllowAllUp() const { return FAllowAllUp; }
  virtual void SetAllowAllUp(bool value);
  bool Down() const { return FDown; }
  virtual void SetDown(bool value);
  std::int32_t GroupIndex() const { return FGroupIndex; }
  virtual void SetGroupIndex(std::int32_t value);
  vcl::TModalResult ModalResult() const { return FModalResult; }
  void SetModalResult(vcl::TModalResult value) { FModalResult = value; }
  bool DropDownOnEnter() const { return FDropDownOnEnter; }
  void SetDropDownOnEnter(bool value) { FDropDownOnEnter = value; }
  bool ShowDownPattern() const { return FShowDownPattern; }
  virtual void SetShowDownPattern(bool value);
  bool ShowFocusRect() const { return FShowFocusRect; }
  virtual void SetShowFocusRect(bool value);

  TColor BorderColor() const { return FBorderColor; }
  void SetBorderColor(TColor value);
  TColor GradientTop() const { return FGradientTop; }
  void SetGradientTop(TColor value);
  TColor GradientBottom() const { return FGradientBottom; }
  void SetGradientBottom(TColor value);
  TColor DownGradientTop() const { return FDownGradientTop; }
  void SetDownGradientTop(TColor value);
  TColor DownGradientBottom() const { return FDownGradientBottom; }
  void SetDownGradientBottom(TColor value);
  bool UseDownGradient() const { return FUseDownGradient; }
  void SetUseDownGradient(bool value);
  TColor DownFontColor() const { return FDownFontColor; }
  void SetDownFontColor(TColor value);

  void SetHotTrack(bool value) override;

  // The button answers the Enter key now.
  bool Active() const { return FActive; }
  TButtonState State() const { return FState; }
  // True while an Enter or Escape click runs with DropDownOnEnter off.
  bool KeyWasPressed() const { return FKeyWasPressed; }

  void Click() override;
  void Dispatch(vcl::TMessage& message) override;

  // An 8 x 8 checker of the button colour and silver (grey on silver).
  virtual void CreateDownPattern(vcl::TBitmap* bitmap);

 protected:
  virtual void GetCaptionRect(win32::RECT& rect);
  virtual void DrawCaption();
  void CreateWnd() override;
  void Paint() override;
  void RedrawFace() override { Invalidate(); }
  void PerformClick() override;
  void KeyDown(std::uint16_t& key, vcl::TShiftState shift) override;
  void KeyUp(std::uint16_t& key, vcl::TShiftState shift) override;

 private:
  bool Pressed() const;
  void DrawFace(const win32::RECT& rect, TColor top, TColor bottom);
  void DrawCaptionText(win32::RECT rect, win32::UINT format);
  void NotifyGroup();
  void GroupPressed(vcl::TMessage& message);
  void FocusChanged(vcl::TMessage& message);
  bool DialogKey(vcl::TMessage& message);
  // Stores a colour or flag and repaints when it changes.
  template <class T>
  void Store(T& field, T value);

  vcl::TAlignment FAlignment = vcl::TAlignment::taCenter;
  bool FClicking = false;
  bool FDefault = false;
  bool FCancel = false;
  bool FActive = false;
  vcl::TModalResult FModalResult = vcl::mrNone;
  bool FKeyToggle = false;
  bool FAllowAllUp = false;
  bool FDown = false;
  std::int32_t FGroupIndex = 0;
  bool FShowDownPattern = true;
  bool FShowFocusRect = false;
  bool FDropDownOnEnter = true;
  TColor FGradientTop = kButtonGradientTop;
  TColor FGradientBottom = kButtonGradientBottom;
  TColor FDownGradientTop = kButtonGradientBottom;
  TColor FDownGradientBottom = kButtonGradientTop;
  TColor FBorderColor = kButtonBorderColor;
  bool FUseDownGradient = false;
  TColor FDownFontColor = vcl::clBlack;
  TButtonState FState = TButtonState::bsUp;
  bool FKeyWasPressed = false;
};

}  // namespace tl

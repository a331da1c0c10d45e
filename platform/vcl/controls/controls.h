// Controls: TControl (bounds, alignment, colour, font, visibility, mouse
// events, the window method and Perform), TWinControl (a window of its own,
// child controls, alignment of children, focus and keys) and TCustomControl
// (a windowed control that paints itself on a Canvas).
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "classes.h"
#include "graphics.h"
#include "vcl_messages.h"

namespace vcl {

using win32::HWND;
using win32::POINT;
using win32::RECT;

class TWinControl;
class TCustomForm;
class TPopupMenu;

enum class TAlign { alNone, alTop, alBottom, alLeft, alRight, alClient, alCustom };
enum class TAlignment { taLeftJustify, taRightJustify, taCenter };
enum class TMouseButton { mbLeft, mbRight, mbMiddle };
enum class TBiDiMode {
  bdLeftToRight,
  bdRightToLeft,
  bdRightToLeftNoAlign,
  bdRightToLeftReadingOnly
};

// Shift state bits.
using TShiftState = std::uint32_t;
constexpr TShiftState ssShift = 1u << 0;
constexpr TShiftState ssAlt = 1u << 1;
constexpr TShiftState ssCtrl = 1u << 2;
constexpr TShiftState ssLeft = 1u << 3;
constexpr TShiftState ssRight = 1u << 4;
constexpr TShiftState ssMiddle = 1u << 5;
constexpr TShiftState ssDouble = 1u << 6;

// Control style bits (their set ordinals as bit numbers).
using TControlStyle = std::uint32_t;
constexpr TControlStyle csAcceptsControls = 1u << 0;
constexpr TControlStyle csCaptureMouse = 1u << 1;
constexpr TControlStyle csDesignInteractive = 1u << 2;
constexpr TControlStyle csClickEvents = 1u << 3;
constexpr TControlStyle csFramed = 1u << 4;
constexpr TControlStyle csSetCaption = 1u << 5;
constexpr TControlStyle csOpaque = 1u << 6;
constexpr TControlStyle csDoubleClicks = 1u << 7;
constexpr TControlStyle csFixedWidth = 1u << 8;
constexpr TControlStyle csFixedHeight = 1u << 9;
constexpr TControlStyle csNoDesignVisible = 1u << 10;
constexpr TControlStyle csReplicatable = 1u << 11;
constexpr TControlStyle csNoStdEvents = 1u << 12;
constexpr TControlStyle csDisplayDragImage = 1u << 13;
constexpr TControlStyle csReflector = 1u << 14;
constexpr TControlStyle csActionClient = 1u << 15;
constexpr TControlStyle csMenuEvents = 1u << 16;

// Control state bits.
using TControlState = std::uint32_t;
constexpr TControlState csLButtonDown = 1u << 0;
constexpr TControlState csClicked = 1u << 1;
constexpr TControlState csFocusing = 1u << 5;
constexpr TControlState csCreating = 1u << 6;
constexpr TControlState csCustomPaint = 1u << 8;
constexpr TControlState csDestroyingHandle = 1u << 9;

using TMouseEvent =
    std::function<void(TObject* sender, TMouseButton button, TShiftState shift, int x, int y)>;
using TMouseMoveEvent = std::function<void(TObject* sender, TShiftState shift, int x, int y)>;
using TKeyEvent = std::function<void(TObject* sender, std::uint16_t& key, TShiftState shift)>;
using TKeyPressEvent = std::function<void(TObject* sender, char& key)>;

// Room kept around a control aligned with AlignWithMargins.
struct TMargins {
  int Left = 3;
  int Top = 3;
  int Right = 3;
  int Bottom = 3;
};

// The shift state from the key-state flags of a mouse message.
TShiftState ShiftStateFromMouse(WPARAM keys);
// The shift state of the keyboard now.
TShiftState KeyboardShiftState();
// Whether `ch` is the accelerator of `caption` (the character after a single
// "&", compared without case).
bool IsAccel(std::uint32_t ch, const std::string& caption);

class TControl : public TComponent {
 public:
  explicit TControl(TComponent* owner);
  ~TControl() override;
  void BeforeDestruction() override;

  TWinControl* Parent() const { return parent_; }
  virtual void SetParent(TWinControl* parent);

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetLeft(int v) { SetBounds(v, top_, width_, height_); }
  void SetTop(int v) { SetBounds(left_, v, width_, height_); }
  void SetWidth(int v) { SetBounds(left_, top_, v, height_); }
  void SetHeight(int v) { SetBounds(left_, top_, width_, v); }
  virtual void SetBounds(int left, int top, int width, int height);
  RECT BoundsRect() const { return RECT{left_, top_, left_ + width_, top_ + height_}; }
  // (0, 0, ClientWidth, ClientHeight).
  virtual RECT ClientRect();
  int ClientWidth() { return ClientRect().right; }
  int ClientHeight() { return ClientRect().bottom; }
  // Width and height of the frame around the client area.
  virtual win32::SIZE FrameExtent();
  void SetClientWidth(int v);
  void SetClientHeight(int v);
  POINT ClientToScreen(POINT p);
  POINT ScreenToClient(POINT p);

  TAlign Align() const { return align_; }
  void SetAlign(TAlign a);
  bool AlignWithMargins() const { return align_with_margins_; }
  void SetAlignWithMargins(bool v);
  TMargins& Margins() { return margins_; }
  void SetMargins(const TMargins& m);

  TColor Color() const { return color_; }
  void SetColor(TColor c);
  bool ParentColor() const { return parent_color_; }
  virtual void SetParentColor(bool v);
  TFont* Font() { return font_.get(); }
  void SetFont(const TFont& f) { font_->Assign(f); }
  bool ParentFont() const { return parent_font_; }
  void SetParentFont(bool v);

  bool Enabled() const { return enabled_; }
  void SetEnabled(bool v);
  bool Visible() const { return visible_; }
  void SetVisible(bool v);
  void Show() { SetVisible(true); }
  void Hide() { SetVisible(false); }
  // Visible, with every parent up to a form shown.
  virtual bool Showing() const;
  const std::string& Caption() const { return text_; }
  void SetCaption(const std::string& s) { SetText(s); }
  const std::string& Text() const { return text_; }
  void SetText(const std::string& s);

  TBiDiMode BiDiMode() const { return bidi_mode_; }
  void SetBiDiMode(TBiDiMode m);
  // Text and alignment run from the right (BiDiMode bdRightToLeft).
  bool UseRightToLeftAlignment() const { return bidi_mode_ == TBiDiMode::bdRightToLeft; }
  bool UseRightToLeftReading() const { return bidi_mode_ != TBiDiMode::bdLeftToRight; }

  TControlStyle ControlStyle() const { return control_style_; }
  void SetControlStyle(TControlStyle s) { control_style_ = s; }
  TControlState ControlState() const { return control_state_; }
  void SetControlState(TControlState s) { control_state_ = s; }

  TPopupMenu* PopupMenu() const { return popup_menu_; }
  void SetPopupMenu(TPopupMenu* menu);

  virtual void Invalidate();
  virtual void Update();
  virtual void Repaint();
  void Refresh() { Repaint(); }
  void BringToFront();

  // Sends a message through WindowProc now and returns its result.
  LRESULT Perform(UINT msg, WPARAM wparam, LPARAM lparam);
  // The window method; replace it to take over the control's messages
  // (keep the old one to pass messages on).
  TWndMethod WindowProc;
  // Handles a message: mouse input becomes events, the rest goes to Dispatch.
  virtual void WndProc(TMessage& message);
  // Finds the handler of a message; overrides handle theirs and call the
  // base for the rest, which ends in DefaultHandler.
  virtual void Dispatch(TMessage& message);
  virtual void DefaultHandler(TMessage& message);

  TNotifyEvent OnClick;
  TNotifyEvent OnDblClick;
  TNotifyEvent OnResize;
  TMouseEvent OnMouseDown;
  TMouseEvent OnMouseUp;
  TMouseMoveEvent OnMouseMove;

  virtual void Click();
  virtual void DblClick();

 protected:
  virtual void MouseDown(TMouseButton button, TShiftState shift, int x, int y);
  virtual void MouseMove(TShiftState shift, int x, int y);
  virtual void MouseUp(TMouseButton button, TShiftState shift, int x, int y);
  virtual void Resize();
  // The parent's alignment should be redone.
  void RequestAlign();
  // Parent changed colour or font.
  void ParentColorChanged();
  void ParentFontChanged();
  // Stores bounds as the window reports them.
  void StoreBounds(int left, int top, int width, int height);
  void SendCancelMode();

 private:
  friend class TWinControl;
  friend class TCustomForm;
  void FontChanged();
  void HandleMouse(TMessage& message);
  void Changed(UINT cm);

  TWinControl* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
  TAlign align_ = TAlign::alNone;
  bool align_with_margins_ = false;
  TMargins margins_;
  TColor color_ = clWindow;
  bool parent_color_ = false;
  std::unique_ptr<TFont> font_;
  bool parent_font_ = true;
  bool enabled_ = true;
  bool visible_ = true;
  std::string text_;
  TBiDiMode bidi_mode_ = TBiDiMode::bdLeftToRight;
  TControlStyle control_style_ = csCaptureMouse | csClickEvents | csSetCaption | csDoubleClicks;
  TControlState control_state_ = 0;
  TPopupMenu* popup_menu_ = nullptr;
  bool applying_font_ = false;
};

// Values a windowed control passes to CreateWindowEx.
struct TCreateParams {
  std::string Caption;
  win32::DWORD Style = 0;
  win32::DWORD ExStyle = 0;
  int X = 0, Y = 0, Width = 0, Height = 0;
  HWND WndParent = nullptr;
};

class TWinControl : public TControl {
 public:
  explicit TWinControl(TComponent* owner);
  ~TWinControl() override;
  void BeforeDestruction() override;

  // The window, created on first use (with the parents' windows).
  HWND Handle();
  bool HandleAllocated() const { return handle_ != nullptr; }
  void HandleNeeded() { Handle(); }
  // Destroys the window and makes it again (CM_RECREATEWND).
  void RecreateWnd();

  int ControlCount() const { return static_cast<int>(controls_.size()); }
  TControl* Controls(int i) const { return controls_.at(static_cast<std::size_t>(i)); }
  void InsertControl(TControl* c);
  void RemoveControl(TControl* c);
  // Sends the message to each child until one returns non-zero.
  void Broadcast(TMessage& message);

  RECT ClientRect() override;
  // Asked of the window (WM_NCCALCSIZE on a large rectangle), so that a
  // window still smaller than its frame measures it right.
  win32::SIZE FrameExtent() override;
  void SetBounds(int left, int top, int width, int height) override;
  bool Showing() const override;
  void Invalidate() override;
  void Update() override;
  void Repaint() override;

  // Lays the aligned children out in the client area.
  void Realign();
  void DisableAlign() { ++align_disabled_; }
  void EnableAlign();

  bool Focused();
  virtual bool CanFocus();
  virtual void SetFocus();
  // Painting goes to an off-screen bitmap first. Every window here already
  // paints off-screen, so the flag is kept for the controls that publish it.
  bool DoubleBuffered() const { return double_buffered_; }
  void SetDoubleBuffered(bool v) { double_buffered_ = v; }
  bool TabStop() const { return tab_stop_; }
  void SetTabStop(bool v) { tab_stop_ = v; }
  int TabOrder() const;
  void SetTabOrder(int order);
  // The next control in tab order after `current` (wrapping), or nullptr.
  TWinControl* FindNextControl(TWinControl* current, bool forward, bool check_tab_stop);
  void SelectNext(TWinControl* current, bool forward, bool check_tab_stop);

  TKeyEvent OnKeyDown;
  TKeyEvent OnKeyUp;
  TKeyPressEvent OnKeyPress;
  TNotifyEvent OnEnter;
  TNotifyEvent OnExit;

  void Dispatch(TMessage& message) override;
  void DefaultHandler(TMessage& message) override;

 protected:
  virtual void CreateParams(TCreateParams& params);
  virtual void CreateWnd();
  virtual void DestroyWnd();
  virtual void CreateHandle();
  virtual void DestroyHandle();
  // The area the aligned children share; overrides may shrink it.
  virtual void AdjustClientRect(RECT& rect);
  virtual void AlignControls(TControl* control, RECT& rect);
  virtual void KeyDown(std::uint16_t& key, TShiftState shift);
  virtual void KeyUp(std::uint16_t& key, TShiftState shift);
  virtual void KeyPress(char& key);
  // Paints the window's own face into `dc` (TCustomControl paints there).
  virtual void PaintWindow(win32::HDC dc);
  // WM_PAINT: into the DC in WParam when given, else between BeginPaint
  // and EndPaint.
  void PaintHandler(TMessage& message);
  void UpdateShowing();
  // The brush colour the background is erased with.
  TColor BackgroundColor() { return Color(); }

 private:
  friend class TControl;
  friend class TCustomForm;
  static win32::LRESULT ClassWindowProc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam);
  void WindowPosChanged();
  bool DialogKey(TMessage& message);
  void HandleKey(TMessage& message);

  HWND handle_ = nullptr;
  std::vector<TControl*> controls_;
  std::vector<TWinControl*> tab_list_;
  int align_disabled_ = 0;
  bool align_pending_ = false;
  bool tab_stop_ = false;
  bool double_buffered_ = false;
  bool in_realign_ = false;
};

// The canvas of a control: draws on the control's client area.
class TControlCanvas : public TCanvas {
 public:
  explicit TControlCanvas(TWinControl* control) : control_(control) {}
  ~TControlCanvas() override;
  // Gives back a device context the canvas took for itself.
  void FreeHandle();

 protected:
  void CreateHandle() override;

 private:
  TWinControl* control_;
  win32::HDC own_dc_ = nullptr;
  HWND own_window_ = nullptr;
};

class TCustomControl : public TWinControl {
 public:
  explicit TCustomControl(TComponent* owner);
  ~TCustomControl() override;
  TCanvas* Canvas() { return canvas_.get(); }
  void Dispatch(TMessage& message) override;

 protected:
  // Draws the control on Canvas; the base does nothing.
  virtual void Paint() {}
  void PaintWindow(win32::HDC dc) override;

 private:
  std::unique_ptr<TControlCanvas> canvas_;
};

// The form a control sits on, or nullptr.
TCustomForm* GetParentForm(TControl* control);

}  // namespace vcl

// Forms: top-level windows with a caption, a border style, an optional
// always-on-top state and a place relative to the screen or another form.
#pragma once

#include "controls.h"

namespace vcl {

enum class TFormBorderStyle { bsNone, bsSingle, bsSizeable, bsDialog, bsToolWindow, bsSizeToolWin };
enum class TFormStyle { fsNormal, fsStayOnTop };
enum class TPosition {
  poDesigned,
  poDefault,
  poScreenCenter,
  poMainFormCenter,
  poOwnerFormCenter,
  poDesktopCenter
};
enum class TCloseAction { caNone, caHide, caFree, caMinimize };

using TModalResult = int;
constexpr TModalResult mrNone = 0;
constexpr TModalResult mrOk = 1;
constexpr TModalResult mrCancel = 2;

using TCloseEvent = std::function<void(TObject* sender, TCloseAction& action)>;
using TCloseQueryEvent = std::function<void(TObject* sender, bool& can_close)>;

class TCustomForm : public TWinControl {
 public:
  explicit TCustomForm(TComponent* owner);
  ~TCustomForm() override;
  void AfterConstruction() override;
  void BeforeDestruction() override;

  TFormBorderStyle BorderStyle() const { return border_style_; }
  void SetBorderStyle(TFormBorderStyle s);
  TFormStyle FormStyle() const { return form_style_; }
  void SetFormStyle(TFormStyle s);
  TPosition Position() const { return position_; }
  void SetPosition(TPosition p) { position_ = p; }
  TModalResult ModalResult() const { return modal_result_; }
  void SetModalResult(TModalResult r) { modal_result_ = r; }

  TWinControl* ActiveControl() const { return active_control_; }
  void SetActiveControl(TWinControl* control);
  // Gives the focus to the active control, choosing the first in tab order
  // when there is none; false when no control can take it.
  bool FocusActiveControl();

  RECT ClientRect() override;
  win32::SIZE FrameExtent() override;
  bool Showing() const override;
  void Show();
  void Hide() { SetVisible(false); }
  // Asks OnCloseQuery, then OnClose decides: hide (the default), free, or
  // keep. Closing the main form ends the application.
  void Close();
  // Frees the form once the messages being handled now are done.
  void Release();
  void BringToFront();

  TNotifyEvent OnCreate;
  TNotifyEvent OnDestroy;
  TNotifyEvent OnShow;
  TNotifyEvent OnHide;
  TCloseEvent OnClose;
  TCloseQueryEvent OnCloseQuery;

  void Dispatch(TMessage& message) override;
  void Notification(TComponent* component, TOperation operation) override;

 protected:
  void CreateParams(TCreateParams& params) override;
  virtual void DoCreate();
  virtual void DoDestroy();
  virtual bool CloseQuery();
  // Places the form as Position asks, before it is first shown.
  void PlaceForShow();

 private:
  friend class TWinControl;
  void ControlRemoved(TControl* c);
  void FocusedControlChanged(TWinControl* c);
  void VisibleChanged();

  TFormBorderStyle border_style_ = TFormBorderStyle::bsSizeable;
  TFormStyle form_style_ = TFormStyle::fsNormal;
  TPosition position_ = TPosition::poDesigned;
  TModalResult modal_result_ = mrNone;
  TWinControl* active_control_ = nullptr;
  bool placed_ = false;
};

class TForm : public TCustomForm {
 public:
  explicit TForm(TComponent* owner) : TCustomForm(owner) {}
};

}  // namespace vcl

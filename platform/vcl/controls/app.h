// The application: its forms and main form, the message loop, and the
// tracking of the control under the mouse (CM_MOUSEENTER / CM_MOUSELEAVE).
#pragma once

#include <string>
#include <vector>

#include "forms.h"

namespace vcl {

class TApplication : public TComponent {
 public:
  TApplication();

  TCustomForm* MainForm() const { return main_form_; }
  bool MainFormOnTaskBar() const { return main_form_on_task_bar_; }
  void SetMainFormOnTaskBar(bool v) { main_form_on_task_bar_ = v; }
  bool ShowMainForm() const { return show_main_form_; }
  void SetShowMainForm(bool v) { show_main_form_ = v; }
  // Unless set: the program file's name without its folder, cut before the
  // first "." and lower-cased after its first character.
  const std::string& Title() const { return title_; }
  void SetTitle(const std::string& t) { title_ = t; }
  bool Terminated() const { return terminated_; }

  // Creates a form owned by the application; the first becomes the main form.
  template <class T>
  void CreateForm(T*& ref) {
    ref = New<T>(this);
    if (!main_form_) main_form_ = ref;
  }
  // Shows the main form (unless ShowMainForm is off) and runs the main loop
  // until Terminate.
  void Run();
  void Terminate();
  // Handles every waiting message now.
  void ProcessMessages();

  void Notification(TComponent* component, TOperation operation) override;

  // The pointer moved over `control`: leave and enter messages as needed.
  static void MouseOver(TControl* control);
  static TControl* MouseControl();
  // `control` is going: forget it.
  static void ForgetControl(TControl* control);
  // Control canvases holding device contexts of their own, given back when
  // the outermost message is done.
  static void CanvasInUse(TControlCanvas* canvas);
  static void CanvasReleased(TControlCanvas* canvas);
  // A form released itself (CM_RELEASE): freed when the outermost message
  // is done.
  static void QueueRelease(TCustomForm* form);
  // The outermost message of a control is done: canvases give their device
  // contexts back and released forms go.
  static void MessageDone();

 private:
  TCustomForm* main_form_ = nullptr;
  bool main_form_on_task_bar_ = false;
  bool show_main_form_ = true;
  bool terminated_ = false;
  std::string title_;
};

// The default title for a program file path (see Title).
std::string DefaultTitle(const std::string& program_path);

// The process's application object, created on first use.
TApplication* Application();

}  // namespace vcl

#include "app.h"

#include <algorithm>

#include "tl_message_loop.h"

namespace vcl {

namespace {
TControl* g_mouse_control = nullptr;
std::vector<TControlCanvas*> g_canvases;
std::vector<TCustomForm*> g_releases;
}  // namespace

TApplication* Application() {
  static TApplication* app = new TApplication;  // lives until the process ends
  return app;
}

void TApplication::Run() {
  terminated_ = false;
  if (show_main_form_ && main_form_) main_form_->Show();
  win32::MainMessageLoop().Run();
  terminated_ = true;
}

void TApplication::Terminate() {
  terminated_ = true;
  win32::MainMessageLoop().Quit(0);
}

void TApplication::ProcessMessages() {
  win32::PumpMessages();
}

void TApplication::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == TOperation::opRemove && component == main_form_) main_form_ = nullptr;
}

void TApplication::MouseOver(TControl* control) {
  if (control == g_mouse_control) return;
  TControl* old = g_mouse_control;
  g_mouse_control = control;
  if (old) old->Perform(CM_MOUSELEAVE, 0, 0);
  if (control && g_mouse_control == control) control->Perform(CM_MOUSEENTER, 0, 0);
}

TControl* TApplication::MouseControl() {
  return g_mouse_control;
}

void TApplication::ForgetControl(TControl* control) {
  if (g_mouse_control == control) g_mouse_control = nullptr;
  g_releases.erase(std::remove(g_releases.begin(), g_releases.end(), control), g_releases.end());
}

void TApplication::CanvasInUse(TControlCanvas* canvas) {
  if (std::find(g_canvases.begin(), g_canvases.end(), canvas) == g_canvases.end())
    g_canvases.push_back(canvas);
}

void TApplication::CanvasReleased(TControlCanvas* canvas) {
  g_canvases.erase(std::remove(g_canvases.begin(), g_canvases.end(), canvas), g_canvases.end());
}

void TApplication::QueueRelease(TCustomForm* form) {
  if (std::find(g_releases.begin(), g_releases.end(), form) == g_releases.end())
    g_releases.push_back(form);
}

void TApplication::MessageDone() {
  while (!g_canvases.empty()) g_canvases.back()->FreeHandle();
  while (!g_releases.empty()) {
    TCustomForm* f = g_releases.back();
    g_releases.pop_back();
    f->Free();
  }
}

}  // namespace vcl

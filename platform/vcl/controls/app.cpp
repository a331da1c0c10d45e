/*
 * Runs the application on the main message loop and holds work back until a message is done.
 * MouseOver remembers one control and turns pointer moves into leave and enter messages. Canvases
 * and released forms collect in process-wide lists, which MessageDone empties, canvases first. A
 * control that goes must be passed to ForgetControl, or these pointers would outlive it.
 */
#include "app.h"

#include <unistd.h>

#include <algorithm>
#include <cctype>

#include "tl_message_loop.h"

namespace vcl {

namespace {
TControl* g_mouse_control = nullptr;
std::vector<TControlCanvas*> g_canvases;
std::vector<TCustomForm*> g_releases;
}  // namespace

std::string DefaultTitle(const std::string& program_path) {
  // "/opt/MyTool.v2.bin" gives "MyTool.v2.bin", then "MyTool", then "Mytool". Without a slash,
  // npos + 1 is 0 and the whole string is kept.
  std::string name = program_path.substr(program_path.find_last_of("/\\") + 1);
  name = name.substr(0, name.find('.'));
  for (std::size_t i = 1; i < name.size(); ++i)
    name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  return name;
}

TApplication::TApplication() : TComponent(nullptr) {
  char path[4096];
  // readlink adds no terminator, so the string is built from the returned length; a failure leads
  // to an empty title.
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  title_ = DefaultTitle(n > 0 ? std::string(path, static_cast<std::size_t>(n)) : std::string());
}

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
  // The leave handler may have moved the mouse control on or destroyed this one, so it is entered
  // only if it is still current.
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
    // Removed before Free, so a nested call cannot free the form again. Forms queued meanwhile are
    // picked up by the same loop.
    g_releases.pop_back();
    f->Free();
  }
}

}  // namespace vcl

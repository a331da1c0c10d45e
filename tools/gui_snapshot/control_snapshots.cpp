// The controls are shown on a borderless form in memory and their windows
// rendered as the screen would show them.
//   button-<state>.png   75 x 25, caption "Pause", as the live-log window
//                        sets its buttons up (hot tracking, focusable, corner
//                        colour kept from construction); "focused" shows the
//                        focus ring, the one setting that makes focus visible
//   panel.png            185 x 41, all four edges, caption "Panel"
#include "control_snapshots.h"

#include <cstdio>

#include "forms.h"
#include "picture_tally.h"
#include "png_io.h"
#include "tlButton.h"
#include "tlPanelUnit.h"
#include "user.h"

namespace {

constexpr int kButtonWidth = 75;
constexpr int kButtonHeight = 25;

bool Save(vcl::TWinControl* control, const std::string& dir, const std::string& name) {
  win32::PumpMessages();
  win32::Surface shot;
  win32::RenderWindow(control->Handle(), shot);
  const std::string path = dir + "/" + name;
  if (!win32::WritePng(shot, path)) {
    std::fprintf(stderr, "gui_snapshot: cannot write %s\n", path.c_str());
    return snapshot::CountPicture(false);
  }
  return snapshot::CountPicture(true);
}

win32::POINT Screen(vcl::TControl* c, int x, int y) {
  return c->ClientToScreen(win32::POINT{x, y});
}

}  // namespace

bool SaveControlSnapshots(const std::string& dir) {
  auto* form = vcl::New<vcl::TForm>(nullptr);
  form->SetBorderStyle(vcl::TFormBorderStyle::bsNone);
  form->SetBounds(0, 0, 400, 120);

  auto* button = new tl::TtlButton(form);
  button->SetCaption("Pause");
  button->SetBounds(10, 10, kButtonWidth, kButtonHeight);
  button->SetParent(form);
  auto* panel = new tl::TtlPanel(form);
  panel->SetCaption("Panel");
  panel->SetBounds(150, 10, 185, 41);
  panel->SetParent(form);
  form->Show();

  const win32::POINT away = Screen(form, 390, 110);
  const win32::POINT over = Screen(button, 5, 5);
  bool ok = Save(panel, dir, "panel.png");
  win32::InjectMouse(win32::WM_MOUSEMOVE, away);
  ok &= Save(button, dir, "button-normal.png");
  win32::InjectMouse(win32::WM_MOUSEMOVE, over);
  ok &= Save(button, dir, "button-hot.png");
  win32::InjectMouse(win32::WM_LBUTTONDOWN, over);
  ok &= Save(button, dir, "button-pressed.png");
  win32::InjectMouse(win32::WM_LBUTTONUP, away);
  win32::InjectMouse(win32::WM_MOUSEMOVE, away);
  win32::PumpMessages();
  button->SetEnabled(false);
  ok &= Save(button, dir, "button-disabled.png");
  button->SetEnabled(true);
  button->SetShowFocusRect(true);
  button->SetFocus();
  ok &= Save(button, dir, "button-focused.png");

  form->Free();
  win32::PumpMessages();
  return ok;
}

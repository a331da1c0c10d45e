// Shared fixture of the owner-drawn control tests: a fake timer clock, a
// borderless form shown in memory, pixel access and the removal of every
// form and window after each test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "app.h"
#include "forms.h"
#include "graphics.h"
#include "user.h"

namespace tl::testing_controls {

using vcl::TColor;

constexpr TColor Grey(int v) {
  return static_cast<TColor>(v | (v << 8) | (v << 16));
}

inline win32::DWORD& FakeNow() {
  static win32::DWORD now = 5000;
  return now;
}

// The gradient's colour of row i (0-based) of `rows`, computed as the paint
// helpers draw it: step per channel stored as a float, Ceil of step * i.
inline TColor GradientRow(TColor start, TColor end, int rows, int i) {
  TColor out = 0;
  for (int shift = 0; shift < 24; shift += 8) {
    const int s = static_cast<int>((start >> shift) & 0xFF);
    const int e = static_cast<int>((end >> shift) & 0xFF);
    const float step = static_cast<float>(static_cast<double>(e - s) / rows);
    const double v = static_cast<double>(step) * i;
    long long c = static_cast<long long>(v);
    if (v - static_cast<double>(c) > 0) ++c;
    out |= static_cast<TColor>((s + c) & 0xFF) << shift;
  }
  return out;
}

class ControlsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeNow() = 5000;
    win32::SetTimerClock([] { return FakeNow(); });
  }
  void TearDown() override {
    for (vcl::TComponent* c : owned_) c->Free();
    owned_.clear();
    win32::PumpMessages();
    for (win32::HWND top : win32::GetTopLevelWindows()) win32::DestroyWindow(top);
    win32::ReleaseCapture();
    win32::SetTimerClock(nullptr);
  }
  // A borderless form at (0, 0) of the given size, freed after the test.
  vcl::TForm* MakeForm(int width = 300, int height = 200) {
    auto* f = vcl::New<vcl::TForm>(nullptr);
    f->SetBorderStyle(vcl::TFormBorderStyle::bsNone);
    f->SetBounds(0, 0, width, height);
    owned_.push_back(f);
    return f;
  }
  static void Show(vcl::TForm* form) {
    form->Show();
    win32::PumpMessages();
  }
  // Screen point of a control's client point.
  static win32::POINT At(vcl::TControl* c, int x, int y) {
    return c->ClientToScreen(win32::POINT{x, y});
  }
  // What the screen shows of a windowed control (its descendants included).
  static win32::Surface Shot(vcl::TWinControl* c) {
    win32::PumpMessages();
    win32::Surface s;
    win32::RenderWindow(c->Handle(), s);
    return s;
  }
  static void Click(vcl::TControl* c, int x, int y) {
    win32::InjectMouse(win32::WM_MOUSEMOVE, At(c, x, y));
    win32::InjectMouse(win32::WM_LBUTTONDOWN, At(c, x, y));
    win32::InjectMouse(win32::WM_LBUTTONUP, At(c, x, y));
    win32::PumpMessages();
  }
  static void Key(win32::UINT vk, bool down) {
    win32::InjectKey(vk, down);
    win32::PumpMessages();
  }
  // Bounding box of the pixels of `s` inside `area` whose colour is not in
  // `background`; empty (all 0) when there are none.
  static win32::RECT InkBox(const win32::Surface& s, const win32::RECT& area,
                            const std::vector<TColor>& background) {
    win32::RECT box{area.right, area.bottom, area.left, area.top};
    bool any = false;
    for (int y = area.top; y < area.bottom; ++y) {
      for (int x = area.left; x < area.right; ++x) {
        bool bg = false;
        for (TColor c : background) bg = bg || s.At(x, y) == c;
        if (bg) continue;
        any = true;
        box.left = std::min<win32::LONG>(box.left, x);
        box.top = std::min<win32::LONG>(box.top, y);
        box.right = std::max<win32::LONG>(box.right, x + 1);
        box.bottom = std::max<win32::LONG>(box.bottom, y + 1);
      }
    }
    return any ? box : win32::RECT{};
  }
  static int CountColour(const win32::Surface& s, TColor c) {
    int n = 0;
    for (std::uint32_t p : s.pixels) n += p == c ? 1 : 0;
    return n;
  }

  std::vector<vcl::TComponent*> owned_;
};

}  // namespace tl::testing_controls

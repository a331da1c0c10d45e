// Shared fixture of the component-model tests: a fake timer clock and the
// removal of every window and form after each test.
#pragma once

#include <gtest/gtest.h>

#include "app.h"
#include "extctrls.h"
#include "forms.h"
#include "menus.h"

namespace vcl::testing_vcl {

inline win32::DWORD& FakeNow() {
  static win32::DWORD now = 5000;
  return now;
}

class VclTest : public ::testing::Test {
 protected:
  void SetUp() override {
    FakeNow() = 5000;
    win32::SetTimerClock([] { return FakeNow(); });
  }
  void TearDown() override {
    for (TComponent* c : owned_) c->Free();
    owned_.clear();
    win32::PumpMessages();
    for (win32::HWND top : win32::GetTopLevelWindows()) win32::DestroyWindow(top);
    win32::ReleaseCapture();
    win32::SetTimerClock(nullptr);
  }
  // A form freed after the test.
  template <class T = TForm>
  T* MakeForm() {
    T* f = New<T>(nullptr);
    owned_.push_back(f);
    return f;
  }
  // Screen point of a control's client point.
  static win32::POINT At(TControl* c, int x, int y) {
    return c->ClientToScreen(win32::POINT{x, y});
  }

  std::vector<TComponent*> owned_;
};

}  // namespace vcl::testing_vcl

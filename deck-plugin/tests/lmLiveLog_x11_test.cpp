// The live-log window on a real X server (Xvfb started here on a free
// display): the X window shows exactly the in-memory render of the client
// area, and a click sent as an X event to "Pause" turns it into "Resume".
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "child_process.h"
#include "display.h"
#include "lmLiveLog.h"
#include "support/DeckTestSupport.h"
#include "support/GuiThread.h"
#include "tlLogFile.h"

namespace {

using namespace decktest;
using tl::lmLiveLog::frmLiveLog;

// Xvfb on the first free display; it writes the number it took to a pipe.
// Its screen is as large as the screen the window layer assumes, so that a
// window centred on it lies wholly on it (a screenshot needs that).
class XvfbServer {
 public:
  XvfbServer() {
    int fds[2];
    if (::access("/usr/bin/Xvfb", X_OK) != 0 || ::pipe(fds) != 0) return;
    const pid_t parent = ::getpid();
    FPid = ::fork();
    if (FPid == 0) {
      testing_support::end_with_parent(parent);
      ::close(fds[0]);
      const std::string fd = std::to_string(fds[1]);
      ::execl("/usr/bin/Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24",
              "-nolisten", "tcp", static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    std::string number;
    char c;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) FDisplay = ":" + number;
  }
  ~XvfbServer() {
    if (FPid > 0) {
      ::kill(FPid, SIGTERM);
      ::waitpid(FPid, nullptr, 0);
    }
  }
  const std::string& Display() const { return FDisplay; }

 private:
  pid_t FPid = -1;
  std::string FDisplay;
};

XvfbServer* g_xvfb = nullptr;
GuiThread* g_gui = nullptr;
TempDir* g_dir = nullptr;

class X11Environment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_xvfb = new XvfbServer;
    if (g_xvfb->Display().empty()) return;
    ::setenv("DISPLAY", g_xvfb->Display().c_str(), 1);
    g_dir = new TempDir;
    tl::CreateGlobalLog(g_dir->Path() + "/", "livelog", "v1.0", tl::lrDaily, 31, 0, false);
    g_gui = new GuiThread;
  }
  void TearDown() override {
    if (g_gui) {
      g_gui->Call([] {
        if (frmLiveLog) frmLiveLog->Free();
        win32::PumpMessages();
        win32::DisconnectDisplay();
      });
      delete g_gui;
      tl::FreeGlobalLog();
      delete g_dir;
    }
    delete g_xvfb;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new X11Environment);

// Our pixels are 0x00BBGGRR, the server's 24-bit visual 0x00RRGGBB.
std::uint32_t FromX(std::uint32_t p) {
  return ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
}

class LiveLogX11Test : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!g_gui) GTEST_SKIP() << "no Xvfb";
    conn_ = xcb_connect(g_xvfb->Display().c_str(), nullptr);
    ASSERT_EQ(xcb_connection_has_error(conn_), 0);
  }
  void TearDown() override {
    std::free(error_);
    if (conn_) xcb_disconnect(conn_);
  }

  // The window's client area as the memory render has it, and its X id.
  void Render(win32::Surface& client, xcb_window_t& id) {
    g_gui->Call([&] {
      win32::PumpMessages();
      const win32::HWND h = frmLiveLog->Handle();
      win32::Surface whole;
      win32::RenderWindow(h, whole);
      win32::RECT window, area;
      win32::GetWindowRect(h, &window);
      win32::GetClientRect(h, &area);
      win32::POINT origin{0, 0};
      win32::ClientToScreen(h, &origin);
      client.Resize(area.right, area.bottom);
      for (int y = 0; y < area.bottom; ++y)
        for (int x = 0; x < area.right; ++x)
          client.At(x, y) = whole.At(x + origin.x - window.left, y + origin.y - window.top);
      win32::CurrentDisplay()->Sync();
      id = win32::CurrentDisplay()->NativeWindow(h);
    });
  }
  // What the X server shows in the window.
  bool Screenshot(xcb_window_t id, int width, int height, win32::Surface& out) {
    xcb_generic_error_t* error = nullptr;
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        conn_,
        xcb_get_image(conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, id, 0, 0, static_cast<std::uint16_t>(width),
                      static_cast<std::uint16_t>(height), ~0u),
        &error);
    if (error) {  // the last error is kept for the report
      std::free(error_);
      error_ = error;
    }
    if (!r) return false;
    last_length_ = xcb_get_image_data_length(r);
    const bool whole = last_length_ == width * height * 4;
    if (whole) {
      const auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(r));
      out.Resize(width, height);
      for (int i = 0; i < width * height; ++i)
        out.pixels[static_cast<size_t>(i)] = FromX(px[i]) & 0xFFFFFF;
    }
    std::free(r);
    return whole;
  }
  // Sends a button event as the X server would deliver it.
  void SendButton(xcb_window_t id, bool press, int x, int y) {
    xcb_button_press_event_t e;
    std::memset(&e, 0, sizeof e);
    e.response_type = press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE;
    e.detail = 1;
    e.event = id;
    e.root = xcb_setup_roots_iterator(xcb_get_setup(conn_)).data->root;
    e.event_x = static_cast<std::int16_t>(x);
    e.event_y = static_cast<std::int16_t>(y);
    e.same_screen = 1;
    e.state = press ? 0 : XCB_BUTTON_MASK_1;
    xcb_send_event(conn_, 0, id,
                   press ? XCB_EVENT_MASK_BUTTON_PRESS : XCB_EVENT_MASK_BUTTON_RELEASE,
                   reinterpret_cast<const char*>(&e));
    xcb_flush(conn_);
  }
  // Waits until the window shows `memory`; reports the differences if not.
  ::testing::AssertionResult SameAsScreen(const win32::Surface& memory, xcb_window_t id) {
    win32::Surface shown;
    if (WaitUntil([&] {
          return Screenshot(id, memory.width, memory.height, shown) &&
                 shown.pixels == memory.pixels;
        }))
      return ::testing::AssertionSuccess();
    if (shown.width != memory.width || shown.height != memory.height)
      return ::testing::AssertionFailure()
             << "no screenshot of " << memory.width << " x " << memory.height << " (length "
             << last_length_
             << (error_ ? ", X error " + std::to_string(error_->error_code) : std::string()) << ")";
    int differ = 0;
    std::string first;
    for (int y = 0; y < memory.height; ++y)
      for (int x = 0; x < memory.width; ++x)
        if (shown.At(x, y) != memory.At(x, y) && differ++ == 0)
          first = std::to_string(x) + "," + std::to_string(y) + ": screen " +
                  std::to_string(shown.At(x, y)) + ", memory " + std::to_string(memory.At(x, y));
    return ::testing::AssertionFailure() << differ << " pixels differ, first at " << first;
  }

  xcb_connection_t* conn_ = nullptr;
  xcb_generic_error_t* error_ = nullptr;
  int last_length_ = -1;
};

TEST_F(LiveLogX11Test, ShowsTheMemoryRenderAndTakesAClickOnPause) {
  g_gui->Call([] {
    tl::lmLiveLog::ShowLiveLog();
    win32::PumpMessages();
  });
  for (int i = 1; i <= 30; ++i) tl::GlobalLog("x11 entry " + std::to_string(i));
  ASSERT_TRUE(WaitUntil([] { return frmLiveLog->RowCount() == 30; }));
  g_gui->Advance(tl::lmLiveLog::TfrmLiveLog::kUpdateIntervalMs);

  win32::Surface memory;
  xcb_window_t id = 0;
  Render(memory, id);
  ASSERT_NE(id, 0u);
  ASSERT_EQ(memory.width, 638);
  ASSERT_EQ(memory.height, 431);
  EXPECT_TRUE(SameAsScreen(memory, id));

  // The middle of "Pause", in the X window's (the client area's) terms.
  const win32::POINT at = g_gui->Call([] {
    win32::POINT p = frmLiveLog->btnPause->ClientToScreen(
        win32::POINT{frmLiveLog->btnPause->Width() / 2, frmLiveLog->btnPause->Height() / 2});
    win32::ScreenToClient(frmLiveLog->Handle(), &p);
    return p;
  });
  SendButton(id, true, at.x, at.y);
  SendButton(id, false, at.x, at.y);
  EXPECT_TRUE(WaitUntil(
      [] { return g_gui->Call([] { return frmLiveLog->btnPause->Caption(); }) == "Resume"; }));
  EXPECT_FALSE(tl::GetGlobalLog().OnLog());

  // The screen follows: it shows the new caption as the memory render does.
  Render(memory, id);
  EXPECT_TRUE(SameAsScreen(memory, id));
}

}  // namespace

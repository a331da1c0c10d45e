// A form on a real X display: a private Xvfb server is started, the form is
// shown, the X window's pixels are read back over a connection of the test's
// own and compared with the in-memory render; pointer events sent to the X
// window come back as clicks and wheel turns. Skipped where Xvfb is missing.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "child_process.h"
#include "display.h"
#include "tl_message_loop.h"
#include "vcl_fixture.h"
#include "wait_until.h"

namespace vcl::testing_vcl {
namespace {

std::string FindXvfb() {
  for (const char* p : {"/usr/bin/Xvfb", "/usr/local/bin/Xvfb"})
    if (access(p, X_OK) == 0) return p;
  return {};
}

// An Xvfb server on a display number it picks itself (-displayfd), so
// that servers started side by side never race for one; stopped at the end,
// and killed with the test should the test die first.
class XvfbServer {
 public:
  bool Start() {
    std::string xvfb = FindXvfb();
    if (xvfb.empty()) return false;
    int fds[2];
    if (pipe(fds) != 0) return false;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      testing_support::end_with_parent(parent);
      close(fds[0]);
      int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      std::string fd = std::to_string(fds[1]);
      execl(xvfb.c_str(), "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "800x600x24",
            "-nolisten", "tcp", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    // The server writes its display number once it accepts clients; a busy
    // or emulated machine may take long to get there.
    std::string number;
    auto deadline = std::chrono::steady_clock::now() + testing_support::kDefaultWaitLimit;
    while (std::chrono::steady_clock::now() < deadline) {
      pollfd p{fds[0], POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      char buf[16];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<std::size_t>(n));
      if (number.find('\n') != std::string::npos) break;
    }
    close(fds[0]);
    while (!number.empty() && (number.back() == '\n' || number.back() == ' ')) number.pop_back();
    if (number.empty()) {
      Stop();
      return false;
    }
    display_ = ":" + number;
    return true;
  }
  void Stop() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    pid_ = -1;
  }
  ~XvfbServer() { Stop(); }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string display_;
};

// Paints a pattern that shows any misplaced or swapped pixel.
class Pattern : public TCustomControl {
 public:
  using TCustomControl::TCustomControl;

 protected:
  void Paint() override {
    for (int y = 0; y < ClientHeight(); y += 4)
      for (int x = 0; x < ClientWidth(); x += 4) {
        Canvas()->Brush()->SetColor(win32::RGB(static_cast<std::uint8_t>(x * 3),
                                               static_cast<std::uint8_t>(y * 5),
                                               static_cast<std::uint8_t>(200 - x)));
        Canvas()->FillRect(RECT{x, y, x + 4, y + 4});
      }
  }
};

void RunLoopUntil(const std::function<bool()>& done) {
  auto deadline = std::chrono::steady_clock::now() + testing_support::kDefaultWaitLimit;
  std::uint32_t id = win32::MainMessageLoop().SetTimer(10, [&] {
    if (done() || std::chrono::steady_clock::now() > deadline) win32::MainMessageLoop().Quit(0);
  });
  win32::MainMessageLoop().Run();
  win32::MainMessageLoop().KillTimer(id);
}

class X11FormTest : public VclTest {};

TEST_F(X11FormTest, WindowShowsTheRenderAndTakesPointerInput) {
  if (FindXvfb().empty()) GTEST_SKIP() << "Xvfb is not available";
  XvfbServer server;
  ASSERT_TRUE(server.Start()) << "Xvfb is installed but did not start";
  setenv("DISPLAY", server.Display().c_str(), 1);

  TForm* form = MakeForm();
  form->SetCaption("Lumora Live Log");
  form->SetBorderStyle(TFormBorderStyle::bsSizeToolWin);
  form->SetFormStyle(TFormStyle::fsStayOnTop);
  form->SetBounds(40, 30, 10, 10);
  form->SetClientWidth(220);
  form->SetClientHeight(140);
  auto* panel = new TPanel(form);
  panel->SetParent(form);
  panel->SetHeight(27);
  panel->SetAlign(TAlign::alBottom);
  panel->SetColor(0x00A6A6A6);
  auto* pattern = new Pattern(form);
  pattern->SetParent(form);
  pattern->SetBounds(10, 10, 120, 80);
  int clicks = 0, wheel = 0;
  pattern->OnClick = [&](TObject*) { ++clicks; };
  form->Show();
  win32::PumpMessages();
  win32::DisplayBackend* display = win32::CurrentDisplay();
  ASSERT_NE(display, nullptr);
  std::uint32_t xid = display->NativeWindow(form->Handle());
  ASSERT_NE(xid, 0u);
  display->Sync();

  // Read the window back over our own connection.
  xcb_connection_t* c = xcb_connect(server.Display().c_str(), nullptr);
  ASSERT_FALSE(xcb_connection_has_error(c));
  xcb_get_image_reply_t* img = nullptr;
  win32::Surface render;
  win32::RenderWindow(form->Handle(), render);
  win32::POINT origin{0, 0};
  win32::ClientToScreen(form->Handle(), &origin);
  RECT wr;
  win32::GetWindowRect(form->Handle(), &wr);
  const int ox = origin.x - wr.left, oy = origin.y - wr.top;
  xcb_generic_error_t* error = nullptr;
  img = xcb_get_image_reply(
      c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, xid, 0, 0, 220, 140, ~0u), &error);
  ASSERT_NE(img, nullptr) << "X error " << (error ? static_cast<int>(error->error_code) : -1);
  ASSERT_EQ(xcb_get_image_data_length(img), 220 * 140 * 4);
  auto* px = reinterpret_cast<const std::uint32_t*>(xcb_get_image_data(img));
  int mismatches = 0;
  for (int y = 0; y < 140; ++y)
    for (int x = 0; x < 220; ++x) {
      std::uint32_t xp = px[y * 220 + x] & 0xFFFFFF;
      std::uint32_t ours = ((xp & 0xFF) << 16) | (xp & 0xFF00) | ((xp >> 16) & 0xFF);
      if (ours != render.At(ox + x, oy + y)) ++mismatches;
    }
  free(img);
  EXPECT_EQ(mismatches, 0);
  EXPECT_EQ(render.At(ox + 10, oy + 10), win32::RGB(0, 0, 200));
  EXPECT_EQ(render.At(ox + 200, oy + 130), 0x00A6A6A6u);

  // A click and a wheel turn sent to the X window arrive as our messages.
  auto send_button = [&](std::uint8_t type, std::uint8_t button) {
    xcb_button_press_event_t ev{};
    ev.response_type = type;
    ev.detail = button;
    ev.event = xid;
    ev.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    ev.event_x = 20;
    ev.event_y = 20;
    ev.same_screen = 1;
    xcb_send_event(c, 0, xid, XCB_EVENT_MASK_BUTTON_PRESS | XCB_EVENT_MASK_BUTTON_RELEASE,
                   reinterpret_cast<const char*>(&ev));
  };
  pattern->SetFocus();
  auto* wheel_probe = new TWndMethod(pattern->WindowProc);
  pattern->WindowProc = [&, wheel_probe](TMessage& m) {
    if (m.Msg == win32::WM_MOUSEWHEEL) wheel += win32::GET_WHEEL_DELTA_WPARAM(m.WParam);
    (*wheel_probe)(m);
  };
  // A key press: the focused control gets the key and its character.
  std::string typed;
  std::vector<std::uint16_t> keys;
  pattern->OnKeyPress = [&](TObject*, char& ch) { typed += ch; };
  pattern->OnKeyDown = [&](TObject*, std::uint16_t& k, TShiftState) { keys.push_back(k); };
  xcb_key_symbols_t* syms = xcb_key_symbols_alloc(c);
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms, 'a');
  ASSERT_NE(codes, nullptr);
  auto send_key = [&](std::uint8_t type) {
    xcb_key_press_event_t ev{};
    ev.response_type = type;
    ev.detail = codes[0];
    ev.event = xid;
    ev.root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
    ev.same_screen = 1;
    xcb_send_event(c, 0, xid, XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE,
                   reinterpret_cast<const char*>(&ev));
  };
  send_button(XCB_BUTTON_PRESS, 1);
  send_button(XCB_BUTTON_RELEASE, 1);
  send_button(XCB_BUTTON_PRESS, 5);
  send_key(XCB_KEY_PRESS);
  send_key(XCB_KEY_RELEASE);
  xcb_flush(c);
  RunLoopUntil([&] { return clicks == 1 && wheel == -120 && typed == "a"; });
  free(codes);
  xcb_key_symbols_free(syms);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(wheel, -120);
  EXPECT_EQ(typed, "a");
  EXPECT_EQ(keys, (std::vector<std::uint16_t>{'A'}));
  pattern->WindowProc = *wheel_probe;
  delete wheel_probe;
  xcb_disconnect(c);
  win32::DisconnectDisplay();
}

}  // namespace
}  // namespace vcl::testing_vcl

// Top-level windows on an X11 display through xcb. Each shown top-level
// window gets an X window as large as its client area (the desktop's window
// manager draws the frame); its pixels come from the same surfaces the
// memory render uses. A reader thread waits on the connection and hands each
// event to the main loop, where it becomes our mouse and key input.
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "display.h"
#include "tl_message_loop.h"
#include "window_internal.h"

namespace win32 {
namespace {

using user_internal::Find;
using user_internal::Window;

// Bumped per connection, so that events still queued for a closed
// connection are dropped.
std::atomic<unsigned> g_generation{0};

// X keysyms this layer maps to virtual keys.
constexpr std::uint32_t kXkBackSpace = 0xFF08, kXkTab = 0xFF09, kXkReturn = 0xFF0D,
                        kXkPause = 0xFF13, kXkEscape = 0xFF1B, kXkHome = 0xFF50, kXkLeft = 0xFF51,
                        kXkUp = 0xFF52, kXkRight = 0xFF53, kXkDown = 0xFF54, kXkPrior = 0xFF55,
                        kXkNext = 0xFF56, kXkEnd = 0xFF57, kXkInsert = 0xFF63, kXkF1 = 0xFFBE,
                        kXkF12 = 0xFFC9, kXkShiftL = 0xFFE1, kXkShiftR = 0xFFE2,
                        kXkControlL = 0xFFE3, kXkControlR = 0xFFE4, kXkAltL = 0xFFE9,
                        kXkAltR = 0xFFEA, kXkDelete = 0xFFFF;
// X pointer buttons.
constexpr std::uint8_t kButtonLeft = 1, kButtonMiddle = 2, kButtonRight = 3, kWheelUp = 4,
                       kWheelDown = 5, kWheelLeft = 6, kWheelRight = 7;

// Letters fold to upper case because a virtual key names the key and not the character: 'a' and
// 'A' both give 'A'. Left and right modifiers share one code. Zero means no mapping.
UINT KeysymToVk(std::uint32_t ks) {
  if (ks >= 'a' && ks <= 'z') return ks - 'a' + 'A';
  if ((ks >= 'A' && ks <= 'Z') || (ks >= '0' && ks <= '9') || ks == ' ') return ks;
  // Function keys run in step in both sets: F5 is 0xFFC2, 4 past kXkF1, which gives VK_F1 + 4.
  if (ks >= kXkF1 && ks <= kXkF12) return VK_F1 + (ks - kXkF1);
  switch (ks) {
    case kXkBackSpace:
      return VK_BACK;
    case kXkTab:
      return VK_TAB;
    case kXkReturn:
      return VK_RETURN;
    case kXkPause:
      return VK_PAUSE;
    case kXkEscape:
      return VK_ESCAPE;
    case kXkHome:
      return VK_HOME;
    case kXkLeft:
      return VK_LEFT;
    case kXkUp:
      return VK_UP;
    case kXkRight:
      return VK_RIGHT;
    case kXkDown:
      return VK_DOWN;
    case kXkPrior:
      return VK_PRIOR;
    case kXkNext:
      return VK_NEXT;
    case kXkEnd:
      return VK_END;
    case kXkInsert:
      return VK_INSERT;
    case kXkDelete:
      return VK_DELETE;
    case kXkShiftL:
    case kXkShiftR:
      return VK_SHIFT;
    case kXkControlL:
    case kXkControlR:
      return VK_CONTROL;
    case kXkAltL:
    case kXkAltR:
      return VK_MENU;
    default:
      return 0;
  }
}

// The character a key produces: Latin-1 keysyms are their own code.
std::uint32_t KeysymToChar(std::uint32_t ks) {
  // The gap from 0x7F to 0x9F is left out because it holds control codes, not printable
  // characters.
  if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF)) return ks;
  if (ks == kXkReturn) return '\r';
  if (ks == kXkTab) return '\t';
  if (ks == kXkBackSpace) return '\b';
  if (ks == kXkEscape) return 0x1B;
  return 0;
}

// Holds one connection, a map from our top-level windows to their X windows, and the way back by X
// id. The maps have no lock: the reader thread leaves them alone and posts each event to the main
// loop, where Handle runs. Output goes the other way: WindowChanged copies size, title and
// visibility to the X window, and Present sends the pixels. The destructor must stop the reader
// before it closes the connection that the reader waits on.
class X11Display : public DisplayBackend {
 public:
  X11Display(xcb_connection_t* c, xcb_screen_t* screen) : conn_(c), screen_(screen) {
    // Must be set before the reader starts, since ReadEvents copies it once and stamps its tasks
    // with it.
    generation_ = ++g_generation;
    keysyms_ = xcb_key_symbols_alloc(conn_);
    // Each Atom call waits for the server's answer, so all names are resolved here once and reused
    // for every window.
    wm_protocols_ = Atom("WM_PROTOCOLS");
    wm_delete_ = Atom("WM_DELETE_WINDOW");
    net_wm_name_ = Atom("_NET_WM_NAME");
    utf8_ = Atom("UTF8_STRING");
    net_wm_state_ = Atom("_NET_WM_STATE");
    net_wm_state_above_ = Atom("_NET_WM_STATE_ABOVE");
    net_wm_type_ = Atom("_NET_WM_WINDOW_TYPE");
    net_wm_type_utility_ = Atom("_NET_WM_WINDOW_TYPE_UTILITY");
    stop_atom_ = Atom("TL_DISPLAY_STOP");
    SetScreenSize(screen_->width_in_pixels, screen_->height_in_pixels);
    // A window of our own that the reader is woken through when we close.
    stop_window_ = xcb_generate_id(conn_);
    // Input-only and never mapped, so it does not show on the screen; it only serves as an address
    // for the stop message.
    xcb_create_window(conn_, 0, stop_window_, screen_->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
    xcb_flush(conn_);
    // Started last, when the fields the reader uses are set: the connection, the generation, the
    // stop window and its atom.
    reader_ = std::thread([this] { ReadEvents(); });
  }

  ~X11Display() override {
    if (reader_.joinable()) {
      // The reader sleeps inside xcb and cannot watch a flag, so it is woken by an event. With an
      // empty event mask the server delivers it to the client that created the window, which is
      // this one.
      xcb_client_message_event_t ev{};
      ev.response_type = XCB_CLIENT_MESSAGE;
      ev.format = 32;
      ev.window = stop_window_;
      ev.type = stop_atom_;
      xcb_send_event(conn_, 0, stop_window_, XCB_EVENT_MASK_NO_EVENT,
                     reinterpret_cast<const char*>(&ev));
      // Without the flush the message could stay in the output buffer and the join below would
      // wait forever.
      xcb_flush(conn_);
      reader_.join();
    }
    // Tasks still queued hold a pointer to this object. The new number makes them skip Handle, so
    // they never use it after it is gone.
    ++g_generation;
    SetScreenSize(0, 0);
    xcb_key_symbols_free(keysyms_);
    xcb_disconnect(conn_);
  }

  // Brings the X window in line with ours, sending only what differs from the state kept in XWin.
  // An unchanged window costs just a flush.
  void WindowChanged(HWND top) override {
    Window* w = Find(top);
    if (!w) return;
    bool visible = (w->style & WS_VISIBLE) != 0;
    auto it = windows_.find(top);
    if (it == windows_.end()) {
      // No X window is made until the window is first shown; one that is never shown never gets
      // any.
      if (!visible) return;
      it = windows_.emplace(top, Create(top, *w)).first;
    }
    XWin& x = it->second;
    // X refuses windows of zero width or height, so an empty client area becomes 1 by 1.
    int cw = std::max<LONG>(win32::Width(w->client), 1);
    int ch = std::max<LONG>(win32::Height(w->client), 1);
    // The X window covers only the client area, so its position is the window's corner plus the
    // client offset: a window at (100, 50) with client offset (8, 30) goes to (108, 80).
    int cx = w->rect.left + w->client.left, cy = w->rect.top + w->client.top;
    if (cw != x.width || ch != x.height || cx != x.x || cy != x.y) {
      std::uint32_t values[] = {static_cast<std::uint32_t>(cx), static_cast<std::uint32_t>(cy),
                                static_cast<std::uint32_t>(cw), static_cast<std::uint32_t>(ch)};
      xcb_configure_window(conn_, x.id,
                           XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y | XCB_CONFIG_WINDOW_WIDTH |
                               XCB_CONFIG_WINDOW_HEIGHT,
                           values);
      x.x = cx;
      x.y = cy;
      x.width = cw;
      x.height = ch;
    }
    if (w->text != x.title) {
      x.title = w->text;
      SetTitle(x.id, x.title);
    }
    if (visible != x.mapped) {
      if (visible)
        xcb_map_window(conn_, x.id);
      else
        xcb_unmap_window(conn_, x.id);
      x.mapped = visible;
    }
    xcb_flush(conn_);
  }

  void WindowDestroyed(HWND top) override {
    auto it = windows_.find(top);
    if (it == windows_.end()) return;
    xcb_destroy_window(conn_, it->second.id);
    windows_.erase(it);
    xcb_flush(conn_);
  }

  // Sends the whole client area each time. Does nothing for a window that has no X window yet or
  // is not mapped.
  void Present(HWND top) override {
    auto it = windows_.find(top);
    Window* w = Find(top);
    if (it == windows_.end() || !w || !it->second.mapped) return;
    Surface whole;
    RenderWindow(top, whole);
    // The render holds the full window with its frame, so reads below are shifted by the client
    // offset to leave the frame out.
    const RECT c = w->client;
    int width = win32::Width(c), height = win32::Height(c);
    if (width <= 0 || height <= 0) return;
    // Our pixels are 0x00BBGGRR; a 24-bit TrueColor X visual wants red in
    // the high byte.
    std::vector<std::uint32_t> rows(static_cast<std::size_t>(width) * height);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) {
        // Swaps the red and blue bytes and keeps green: 0x00112233 becomes 0x00332211.
        std::uint32_t p = whole.At(c.left + x, c.top + y);
        rows[static_cast<std::size_t>(y) * width + x] =
            ((p & 0xFF) << 16) | (p & 0xFF00) | ((p >> 16) & 0xFF);
      }
    // The server's limit counts 4-byte units, hence the factor; 64 bytes are kept back for the
    // request's own header.
    std::size_t max_bytes =
        static_cast<std::size_t>(xcb_get_maximum_request_length(conn_)) * 4 - 64;
    // One image may be too big for a single request, so it goes out in bands of whole rows. A
    // limit of 65535 units leaves 262076 bytes; at width 1000 a row takes 4000, so a band has 65
    // rows and a height of 150 goes out as 65, 65 and 20.
    int rows_per_chunk =
        std::max<int>(1, static_cast<int>(max_bytes / (static_cast<std::size_t>(width) * 4)));
    for (int y = 0; y < height; y += rows_per_chunk) {
      int n = std::min(rows_per_chunk, height - y);
      xcb_put_image(
          conn_, XCB_IMAGE_FORMAT_Z_PIXMAP, it->second.id, it->second.gc,
          static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(n), 0,
          static_cast<std::int16_t>(y), 0, screen_->root_depth,
          static_cast<std::uint32_t>(static_cast<std::size_t>(width) * n * 4),
          reinterpret_cast<const std::uint8_t*>(&rows[static_cast<std::size_t>(y) * width]));
    }
    xcb_flush(conn_);
  }

  // Asks a question whose answer does not matter: the server handles requests in order, so once
  // the reply is here, all earlier requests have been processed.
  void Sync() override {
    free(xcb_get_input_focus_reply(conn_, xcb_get_input_focus(conn_), nullptr));
  }

  std::uint32_t NativeWindow(HWND top) override {
    auto it = windows_.find(top);
    return it == windows_.end() ? 0 : it->second.id;
  }

 private:
  // What was last sent to the server or reported by it, kept so that changes can be found without
  // asking the server.
  struct XWin {
    xcb_window_t id = 0;
    xcb_gcontext_t gc = 0;
    int x = 0, y = 0, width = 0, height = 0;
    bool mapped = false;
    std::string title;
  };

  // The 0 lets the server create the name if it does not exist yet. A failed reply gives
  // XCB_ATOM_NONE. The reply is malloc memory, so it is freed here.
  xcb_atom_t Atom(const char* name) {
    auto* r = xcb_intern_atom_reply(
        conn_, xcb_intern_atom(conn_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    xcb_atom_t a = r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
    free(r);
    return a;
  }

  // Sets both the classic property and the UTF-8 one, since window managers differ in which they
  // read.
  void SetTitle(xcb_window_t id, const std::string& t) {
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        static_cast<std::uint32_t>(t.size()), t.data());
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, id, net_wm_name_, utf8_, 8,
                        static_cast<std::uint32_t>(t.size()), t.data());
  }

  XWin Create(HWND top, const Window& w) {
    XWin x;
    x.id = xcb_generate_id(conn_);
    x.width = std::max<LONG>(win32::Width(w.client), 1);
    x.height = std::max<LONG>(win32::Height(w.client), 1);
    x.x = w.rect.left + w.client.left;
    x.y = w.rect.top + w.client.top;
    std::uint32_t mask = XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK;
    // The values must follow the order of the mask bits, background pixel before event mask, as X
    // reads them by position.
    std::uint32_t values[] = {screen_->black_pixel,
                              XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_BUTTON_PRESS |
                                  XCB_EVENT_MASK_BUTTON_RELEASE | XCB_EVENT_MASK_POINTER_MOTION |
                                  XCB_EVENT_MASK_KEY_PRESS | XCB_EVENT_MASK_KEY_RELEASE |
                                  XCB_EVENT_MASK_STRUCTURE_NOTIFY};
    xcb_create_window(conn_, XCB_COPY_FROM_PARENT, x.id, screen_->root,
                      static_cast<std::int16_t>(x.x), static_cast<std::int16_t>(x.y),
                      static_cast<std::uint16_t>(x.width), static_cast<std::uint16_t>(x.height), 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen_->root_visual, mask, values);
    x.gc = xcb_generate_id(conn_);
    xcb_create_gc(conn_, x.gc, x.id, 0, nullptr);
    // Tells the window manager to send a message when the user closes the window. Without it the
    // manager may simply cut the connection.
    xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, x.id, wm_protocols_, XCB_ATOM_ATOM, 32, 1,
                        &wm_delete_);
    // These hints are written before the window is mapped, because window managers read them at
    // that moment.
    if (w.ex_style & WS_EX_TOPMOST)
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, x.id, net_wm_state_, XCB_ATOM_ATOM, 32, 1,
                          &net_wm_state_above_);
    if (w.ex_style & WS_EX_TOOLWINDOW)
      xcb_change_property(conn_, XCB_PROP_MODE_REPLACE, x.id, net_wm_type_, XCB_ATOM_ATOM, 32, 1,
                          &net_wm_type_utility_);
    x.title = w.text;
    SetTitle(x.id, x.title);
    // Recorded before any event for the new id can be handled, since Owner finds the window
    // through this map.
    by_id_[x.id] = top;
    return x;
  }

  // Reader thread: only waits and hands events over. It waits inside xcb,
  // which also sees events that replies read on the main thread brought in.
  void ReadEvents() {
    unsigned gen = generation_;
    // The wait gives null when the connection breaks, so the thread also ends then, without a stop
    // message.
    while (xcb_generic_event_t* ev = xcb_wait_for_event(conn_)) {
      // The shared pointer travels inside the task, so the event is freed even when the task drops
      // it without handling it.
      std::shared_ptr<xcb_generic_event_t> owned(ev, free);
      // The top bit marks events sent by a client, which includes our stop message, so it is
      // masked off before the comparison.
      if ((ev->response_type & 0x7F) == XCB_CLIENT_MESSAGE) {
        auto* cm = reinterpret_cast<xcb_client_message_event_t*>(ev);
        if (cm->window == stop_window_ && cm->type == stop_atom_) return;
      }
      MainMessageLoop().PostTask([this, owned, gen] {
        if (g_generation.load() == gen) Handle(owned.get());
      });
    }
  }

  // Null for an unknown id and for a window that has left the window table, as events may still
  // arrive after a window is destroyed.
  HWND Owner(xcb_window_t id) {
    auto it = by_id_.find(id);
    return it != by_id_.end() && Find(it->second) ? it->second : nullptr;
  }

  // Event positions count from the X window's corner, which is our client origin, so they convert
  // as client coordinates.
  POINT ToScreen(HWND top, int x, int y) {
    POINT p{x, y};
    ClientToScreen(top, &p);
    return p;
  }

  void Handle(xcb_generic_event_t* ev) {
    switch (ev->response_type & 0x7F) {
      case XCB_EXPOSE: {
        auto* e = reinterpret_cast<xcb_expose_event_t*>(ev);
        // Exposures come in runs, and count tells how many follow. Present redraws everything, so
        // only the last of a run needs it.
        if (HWND top = Owner(e->window); top && e->count == 0) Present(top);
        break;
      }
      case XCB_BUTTON_PRESS:
      case XCB_BUTTON_RELEASE: {
        auto* e = reinterpret_cast<xcb_button_press_event_t*>(ev);
        HWND top = Owner(e->event);
        if (!top) break;
        bool press = (ev->response_type & 0x7F) == XCB_BUTTON_PRESS;
        POINT p = ToScreen(top, e->event_x, e->event_y);
        switch (e->detail) {
          case kButtonLeft:
            InjectMouse(press ? WM_LBUTTONDOWN : WM_LBUTTONUP, p);
            break;
          case kButtonMiddle:
            InjectMouse(press ? WM_MBUTTONDOWN : WM_MBUTTONUP, p);
            break;
          case kButtonRight:
            InjectMouse(press ? WM_RBUTTONDOWN : WM_RBUTTONUP, p);
            break;
          case kWheelUp:
          case kWheelDown:
            // X reports a wheel notch as a button press and release; counting both would scroll
            // twice.
            if (press)
              InjectMouse(WM_MOUSEWHEEL, p, e->detail == kWheelUp ? WHEEL_DELTA : -WHEEL_DELTA);
            break;
          case kWheelLeft:
          case kWheelRight:
            if (press)
              InjectMouse(WM_MOUSEHWHEEL, p, e->detail == kWheelRight ? WHEEL_DELTA : -WHEEL_DELTA);
            break;
          default:
            break;
        }
        break;
      }
      case XCB_MOTION_NOTIFY: {
        auto* e = reinterpret_cast<xcb_motion_notify_event_t*>(ev);
        if (HWND top = Owner(e->event))
          InjectMouse(WM_MOUSEMOVE, ToScreen(top, e->event_x, e->event_y));
        break;
      }
      case XCB_LEAVE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_leave_notify_event_t*>(ev);
        // Only a real departure, not a grab handing the pointer around.
        if (Owner(e->event) && e->mode == XCB_NOTIFY_MODE_NORMAL) InjectMouseLeave();
        break;
      }
      case XCB_KEY_PRESS:
      case XCB_KEY_RELEASE: {
        auto* e = reinterpret_cast<xcb_key_press_event_t*>(ev);
        if (!Owner(e->event)) break;
        bool press = (ev->response_type & 0x7F) == XCB_KEY_PRESS;
        // Column 1 holds the shifted symbol. Keys such as the arrows may have none there, so the
        // next lookup falls back to column 0.
        int column = (e->state & XCB_MOD_MASK_SHIFT) ? 1 : 0;
        std::uint32_t ks = xcb_key_symbols_get_keysym(keysyms_, e->detail, column);
        if (!ks && column) ks = xcb_key_symbols_get_keysym(keysyms_, e->detail, 0);
        // A character goes only with the press, so one keystroke does not produce two.
        InjectKey(KeysymToVk(ks), press, press ? KeysymToChar(ks) : 0);
        break;
      }
      case XCB_CONFIGURE_NOTIFY: {
        auto* e = reinterpret_cast<xcb_configure_notify_event_t*>(ev);
        HWND top = Owner(e->window);
        Window* w = Find(top);
        if (!w) break;
        auto& x = windows_[top];
        // Sizes we set ourselves come back as this event too. They match the stored size and stop
        // here, so a resize does not echo between the two sides.
        if (e->width == x.width && e->height == x.height) break;
        // The desktop resized the window: the client area follows.
        x.width = e->width;
        x.height = e->height;
        // SetWindowPos wants the outer size, so the frame is added back. With an 816 by 639 window
        // and an 800 by 600 client, a new size of 1000 by 700 asks for 1016 by 739.
        int frame_w = win32::Width(w->rect) - win32::Width(w->client);
        int frame_h = win32::Height(w->rect) - win32::Height(w->client);
        SetWindowPos(top, nullptr, 0, 0, e->width + frame_w, e->height + frame_h,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        break;
      }
      case XCB_CLIENT_MESSAGE: {
        auto* e = reinterpret_cast<xcb_client_message_event_t*>(ev);
        // The close request is posted as WM_CLOSE, so the window's own procedure decides what
        // happens; the X window is not destroyed here.
        if (HWND top = Owner(e->window);
            top && e->type == wm_protocols_ && e->data.data32[0] == wm_delete_)
          PostMessage(top, WM_CLOSE, 0, 0);
        break;
      }
      default:
        break;
    }
  }

  xcb_connection_t* conn_;
  xcb_screen_t* screen_;
  xcb_key_symbols_t* keysyms_ = nullptr;
  unsigned generation_ = 0;
  xcb_atom_t wm_protocols_, wm_delete_, net_wm_name_, utf8_, net_wm_state_, net_wm_state_above_,
      net_wm_type_, net_wm_type_utility_;
  std::map<HWND, XWin> windows_;
  std::map<xcb_window_t, HWND> by_id_;
  xcb_window_t stop_window_ = 0;
  xcb_atom_t stop_atom_ = 0;
  std::thread reader_;
};

}  // namespace

// Gives null when there is no usable display. On success the returned object owns the connection
// and closes it in its destructor.
std::unique_ptr<DisplayBackend> OpenX11Display() {
  int screen_no = 0;
  xcb_connection_t* c = xcb_connect(nullptr, &screen_no);
  if (!c || xcb_connection_has_error(c)) {
    // Even a failed connection is an object that has to be released with xcb_disconnect.
    if (c) xcb_disconnect(c);
    return nullptr;
  }
  xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
  // Steps to the screen the display name selected; if there are fewer screens, rem reaches 0 and
  // the check below refuses.
  for (int i = 0; i < screen_no && it.rem; ++i) xcb_screen_next(&it);
  // Our pixels go out as 32-bit words with 24 bits of colour.
  if (!it.rem || it.data->root_depth != 24) {
    xcb_disconnect(c);
    return nullptr;
  }
  // The screen data lives in the connection's setup, so the pointer stays good until the
  // connection is closed.
  return std::make_unique<X11Display>(c, it.data);
}

}  // namespace win32

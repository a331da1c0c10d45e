// The window table, classes, creation and destruction, relations, window
// longs, text and properties.
#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <thread>

#include "tl_message_loop.h"
#include "window_internal.h"

namespace win32 {
namespace user_internal {

namespace {
// Keeps one process-wide table of windows and classes and takes a window from creation to
// destruction. Calls look a handle up in the table and work on the Window behind it; parent, owner
// and child links are handles as well, so they are looked up at each use. The table has no lock:
// CheckThread, at the head of the public calls, ties it to one thread. SendMessage runs handlers
// that may destroy windows, so creation and style changes look the window up again after a send. A
// class must be registered before a window can be created from it.
struct Registry {
  std::map<std::string, std::shared_ptr<WindowClass>> classes;
  std::map<std::uintptr_t, std::unique_ptr<Window>> windows;
  std::vector<HWND> top_levels;
  std::uintptr_t next_handle = 0x10010;
};
Registry& Reg() {
  static Registry* r = new Registry;  // windows may outlive static destruction order
  return *r;
}

// Read by posters on any thread; set once.
std::atomic<std::thread::id> g_owner{};

// The exchange succeeds only while no owner is stored, so the first claim wins and later ones
// change nothing, even when two threads race here.
void ClaimOwner(std::thread::id id) {
  std::thread::id none{};
  g_owner.compare_exchange_strong(none, id);
}
}  // namespace

bool OnOwnerThread() {
  // The thread running the main loop owns the windows, even when a worker
  // posts before the main thread has made its first window.
  if (g_owner.load() == std::thread::id{}) {
    std::thread::id loop = MainMessageLoop().RunThread();
    if (loop != std::thread::id{}) ClaimOwner(loop);
  }
  // With no owner yet this is false for every caller, because a default id never equals the id of
  // a running thread.
  return g_owner.load() == std::this_thread::get_id();
}

void CheckThread(const char* call) {
  // Before the loop runs, the first thread that creates or handles windows
  // owns them. PostMessage never claims them: it does not come here.
  if (g_owner.load() == std::thread::id{} && MainMessageLoop().RunThread() == std::thread::id{})
    ClaimOwner(std::this_thread::get_id());
  // Aborts rather than returning an error, since going on would touch the unlocked table from a
  // second thread.
  if (!OnOwnerThread()) {
    std::fprintf(stderr, "window layer: %s called off the thread that owns the windows\n", call);
    std::abort();
  }
}

Window* Find(HWND hwnd) {
  auto& w = Reg().windows;
  auto it = w.find(reinterpret_cast<std::uintptr_t>(hwnd));
  return it == w.end() ? nullptr : it->second.get();
}
// For handles that must exist: an unknown one ends the process. Use Find where a handler may have
// destroyed the window.
Window& Get(HWND hwnd) {
  Window* w = Find(hwnd);
  if (!w) {
    std::fprintf(stderr, "window layer: %p is not a window\n", static_cast<void*>(hwnd));
    std::abort();
  }
  return *w;
}
std::vector<HWND>& TopLevels() {
  return Reg().top_levels;
}

// Climbs the parent chain, adding each parent's position and its client offset, because a child's
// rect is relative to the parent's client area. A child at (10, 10) in a window at (100, 50) whose
// client starts at (8, 30) gives (118, 90).
POINT WindowOrigin(const Window& w) {
  POINT p{w.rect.left, w.rect.top};
  for (const Window* p_win = Find(w.parent); p_win; p_win = Find(p_win->parent)) {
    p.x += p_win->rect.left + p_win->client.left;
    p.y += p_win->rect.top + p_win->client.top;
  }
  return p;
}

namespace {
HWND NewHandle() {
  Registry& r = Reg();
  // The step comes before the use, so the first handle is 0x10014. A stale handle therefore fails
  // in Find instead of reaching a newer window.
  r.next_handle += 4;  // never reused within a process
  return reinterpret_cast<HWND>(r.next_handle);
}

// Picks the list by w.parent, so it must run before the parent field changes; afterwards it would
// search the wrong list and leave the old entry behind.
void Unlink(Window& w) {
  if (Window* p = Find(w.parent)) {
    auto& c = p->children;
    c.erase(std::remove(c.begin(), c.end(), w.handle), c.end());
  } else {
    auto& t = Reg().top_levels;
    t.erase(std::remove(t.begin(), t.end(), w.handle), t.end());
  }
}

void LinkOnTop(Window& w) {
  if (Window* p = Find(w.parent)) {
    p->children.insert(p->children.begin(), w.handle);
  } else {
    auto& t = Reg().top_levels;
    // Topmost windows stay above the others.
    auto pos = t.begin();
    // A window that is not topmost goes just below the topmost ones: adding B to [T1, T2, A] gives
    // [T1, T2, B, A]. A topmost window skips the loop and goes to the front.
    if (!(w.ex_style & WS_EX_TOPMOST))
      while (pos != t.end() && (Get(*pos).ex_style & WS_EX_TOPMOST)) ++pos;
    t.insert(pos, w.handle);
  }
}

// A window destroyed by one of its own creation messages.
HWND CreationUndone() {
  SetLastError(ERROR_INVALID_HANDLE);
  return nullptr;
}

// First pass of destruction: WM_DESTROY goes to the parent before its children, and all of them
// are still in the table, so a handler can still reach its child windows.
void DestroyTree(HWND hwnd) {
  Window& w = Get(hwnd);
  // Set before the message goes out, so that a handler calling DestroyWindow on this window gets
  // FALSE instead of starting a second teardown.
  w.destroying = true;
  SendMessage(hwnd, WM_DESTROY, 0, 0);
  // Walks a copy, because handlers may add or remove children while the loop runs.
  for (HWND child : std::vector<HWND>(w.children))
    if (Find(child)) DestroyTree(child);
}

// Second pass: children go before their parent. For A with child B the two passes send WM_DESTROY
// to A, then B, and WM_NCDESTROY to B, then A.
void FinishTree(HWND hwnd) {
  Window& w = Get(hwnd);
  for (HWND child : std::vector<HWND>(w.children))
    if (Find(child)) FinishTree(child);
  SendMessage(hwnd, WM_NCDESTROY, 0, 0);
  ForgetWindowInput(hwnd);
  ForgetWindowTimers(hwnd);
  Window& gone = Get(hwnd);
  bool top = gone.parent == nullptr;
  // Must come before Unlink and the erase, while the parent link is still there to lead to the
  // top-level window that needs showing again.
  if (!top) MarkPresent(gone.parent);
  gone.props.clear();
  Unlink(gone);
  if (top) DisplayWindowDestroyed(hwnd);
  // Frees the Window, so neither gone nor w may be used past this point.
  Reg().windows.erase(reinterpret_cast<std::uintptr_t>(hwnd));
}
}  // namespace

}  // namespace user_internal

using namespace user_internal;

ATOM RegisterClass(const WNDCLASS& cls) {
  CheckThread("RegisterClass");
  if (!cls.lpszClassName || !cls.lpfnWndProc) return 0;
  auto& classes = Reg().classes;
  // A name that is already registered is refused and the first registration stays as it was.
  if (classes.count(cls.lpszClassName)) return 0;
  auto c = std::make_shared<WindowClass>();
  c->name = cls.lpszClassName;
  c->style = cls.style;
  c->proc = cls.lpfnWndProc;
  c->background = cls.hbrBackground;
  classes[c->name] = c;
  return static_cast<ATOM>(0xC000 + classes.size());
}

// Windows of the class keep working, since each holds its own shared reference to it; only new
// creations by this name fail.
BOOL UnregisterClass(const char* class_name) {
  CheckThread("UnregisterClass");
  return class_name && Reg().classes.erase(class_name) ? TRUE : FALSE;
}

BOOL GetClassInfo(const char* class_name, WNDCLASS* out) {
  CheckThread("GetClassInfo");
  auto it = class_name ? Reg().classes.find(class_name) : Reg().classes.end();
  if (it == Reg().classes.end()) return FALSE;
  if (out) {
    out->style = it->second->style;
    out->lpfnWndProc = it->second->proc;
    out->hbrBackground = it->second->background;
    // Points into the stored class rather than a copy, so it is good only while the class is
    // registered or a window still uses it.
    out->lpszClassName = it->second->name.c_str();
  }
  return TRUE;
}

HWND CreateWindowEx(DWORD ex_style, const char* class_name, const char* title, DWORD style, int x,
                    int y, int width, int height, HWND parent, std::intptr_t menu, void* param) {
  CheckThread("CreateWindowEx");
  auto it = class_name ? Reg().classes.find(class_name) : Reg().classes.end();
  if (it == Reg().classes.end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if ((style & WS_CHILD) && !Find(parent)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return nullptr;
  }
  auto owned = std::make_unique<Window>();
  Window& w = *owned;
  w.handle = NewHandle();
  w.cls = it->second;
  w.proc = w.cls->proc;
  // Visibility is held back here and applied by ShowWindow at the end, so the creation messages
  // run on a hidden window. The CREATESTRUCT still carries the style as requested.
  w.style = style & ~WS_VISIBLE;
  w.ex_style = ex_style;
  if (style & WS_CHILD) {
    w.parent = parent;
    w.id = menu;
  } else {
    // For a window without WS_CHILD, the parent argument names an owner. It is raised to its
    // top-level window, so passing a button makes the dialog around it the owner. An unknown
    // handle gives no owner.
    w.owner = Find(parent) ? GetAncestorTopLevel(parent) : nullptr;
  }
  // Negative sizes count as zero: x = 10 with width = -5 gives left and right both 10.
  w.rect = RECT{x, y, x + std::max(width, 0), y + std::max(height, 0)};
  w.client = RECT{0, 0, Width(w.rect), Height(w.rect)};
  HWND hwnd = w.handle;
  // The window must be in the table before the first message, because handlers reach it through
  // its handle. Moving the pointer does not move the Window itself.
  Reg().windows[reinterpret_cast<std::uintptr_t>(hwnd)] = std::move(owned);
  LinkOnTop(Get(hwnd));

  CREATESTRUCT cs;
  cs.lpCreateParams = param;
  cs.hwndParent = parent;
  cs.hMenu = menu;
  cs.x = x;
  cs.y = y;
  cs.cx = width;
  cs.cy = height;
  cs.style = static_cast<LONG>(style);
  cs.lpszName = title;
  cs.lpszClass = class_name;
  cs.dwExStyle = ex_style;
  // A zero answer cancels creation. The window is already linked, so it has to go through
  // DestroyWindow and not just be dropped.
  if (!SendMessage(hwnd, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  // Done before WM_CREATE so that its handler sees the real client size rather than the
  // provisional one set above.
  RecalcFrame(hwnd, Get(hwnd).rect, nullptr);
  if (SendMessage(hwnd, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(hwnd);
    return nullptr;
  }
  if (!Find(hwnd)) return CreationUndone();
  Get(hwnd).created = true;
  RECT c;
  GetClientRect(hwnd, &c);
  SendMessage(hwnd, WM_SIZE, SIZE_RESTORED, PointToLParam(c.right, c.bottom));
  // Each handler may destroy the window it was sent to.
  if (!Find(hwnd)) return CreationUndone();
  SendMessage(hwnd, WM_MOVE, 0,
              PointToLParam(Get(hwnd).rect.left + Get(hwnd).client.left,
                            Get(hwnd).rect.top + Get(hwnd).client.top));
  if (!Find(hwnd)) return CreationUndone();
  if (style & WS_VISIBLE) ShowWindow(hwnd, SW_SHOW);
  if (!Find(hwnd)) return CreationUndone();
  return hwnd;
}

// Takes owned windows down first, then hides this one, then runs the two passes over its tree.
// TRUE also covers the case where a handler finished the job on the way.
BOOL DestroyWindow(HWND hwnd) {
  CheckThread("DestroyWindow");
  Window* w = Find(hwnd);
  if (!w || w->destroying) return FALSE;
  // Owned top-level windows go first, with their owner.
  for (HWND top : std::vector<HWND>(Reg().top_levels))
    if (Find(top) && Get(top).owner == hwnd) DestroyWindow(top);
  // Handlers of the owned windows may have destroyed this one too, so the earlier pointer cannot
  // be trusted.
  if (!(w = Find(hwnd))) return TRUE;
  if (w->style & WS_VISIBLE) ShowWindow(hwnd, SW_HIDE);
  DestroyTree(hwnd);
  if (Find(hwnd)) FinishTree(hwnd);
  return TRUE;
}

BOOL IsWindow(HWND hwnd) {
  CheckThread("IsWindow");
  return Find(hwnd) ? TRUE : FALSE;
}

HWND GetParent(HWND hwnd) {
  CheckThread("GetParent");
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  return w->parent ? w->parent : w->owner;
}

// Returns the former parent. Null can mean failure, but also success for a window that was
// top-level before.
HWND SetParent(HWND hwnd, HWND new_parent) {
  CheckThread("SetParent");
  Window* w = Find(hwnd);
  if (!w || (new_parent && !Find(new_parent))) return nullptr;
  for (HWND p = new_parent; p; p = Get(p).parent)
    if (p == hwnd) return nullptr;  // no cycles
  HWND old = w->parent;
  bool was_visible = IsWindowVisible(hwnd);
  if (old) MarkPresent(old);
  // Taken off the old list while w->parent still names it; LinkOnTop below then reads the new
  // parent.
  Unlink(*w);
  if (!old && !new_parent) {
    LinkOnTop(*w);
    return nullptr;
  }
  // A top-level window that becomes a child loses its own place on the display; from now on it
  // shows through its new parent.
  if (!old) DisplayWindowDestroyed(hwnd);
  w->parent = new_parent;
  if (new_parent) {
    w->style = (w->style & ~WS_POPUP) | WS_CHILD;
    w->owner = nullptr;
  } else {
    w->style &= ~WS_CHILD;
  }
  LinkOnTop(*w);
  if (new_parent) MarkPresent(new_parent);
  if (was_visible || IsWindowVisible(hwnd)) InvalidateRect(hwnd, nullptr, TRUE);
  if (!new_parent && (w->style & WS_VISIBLE)) DisplayWindowChanged(hwnd);
  return old;
}

HWND GetWindow(HWND hwnd, UINT relation) {
  CheckThread("GetWindow");
  Window* w = Find(hwnd);
  if (!w) return nullptr;
  if (relation == GW_OWNER) return w->owner;
  if (relation == GW_CHILD) return w->children.empty() ? nullptr : w->children.front();
  // Siblings are the parent's children, or the top-level list when there is no parent. The window
  // is in that list itself, so front and back exist.
  const std::vector<HWND>& sib = w->parent ? Get(w->parent).children : Reg().top_levels;
  auto pos = std::find(sib.begin(), sib.end(), hwnd);
  switch (relation) {
    case GW_HWNDFIRST:
      return sib.front();
    case GW_HWNDLAST:
      return sib.back();
    case GW_HWNDNEXT:
      return pos + 1 < sib.end() ? *(pos + 1) : nullptr;
    case GW_HWNDPREV:
      return pos == sib.begin() ? nullptr : *(pos - 1);
    default:
      return nullptr;
  }
}

HWND GetAncestorTopLevel(HWND hwnd) {
  CheckThread("GetAncestorTopLevel");
  Window* w = Find(hwnd);
  while (w && w->parent) w = Find(w->parent);
  return w ? w->handle : nullptr;
}

BOOL IsChild(HWND parent, HWND hwnd) {
  CheckThread("IsChild");
  Window* w = Find(hwnd);
  while (w && w->parent) {
    if (w->parent == parent) return TRUE;
    w = Find(w->parent);
  }
  return FALSE;
}

// Returns a copy, so a caller may destroy or reorder windows while walking it.
std::vector<HWND> GetChildWindows(HWND parent) {
  CheckThread("GetChildWindows");
  Window* w = Find(parent);
  return w ? w->children : std::vector<HWND>{};
}

std::vector<HWND> GetTopLevelWindows() {
  CheckThread("GetTopLevelWindows");
  return Reg().top_levels;
}

// Zero can be a real value as well as a failure; only the failures here set the last error.
LONG_PTR GetWindowLongPtr(HWND hwnd, int index) {
  CheckThread("GetWindowLongPtr");
  Window* w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  switch (index) {
    case GWLP_WNDPROC:
      return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_ID:
      return w->id;
    case GWL_STYLE:
      // Going through LONG keeps the sign, as Win32 does: with a 64-bit LONG_PTR, a style with the
      // top bit set comes back negative.
      return static_cast<LONG_PTR>(static_cast<LONG>(w->style));
    case GWL_EXSTYLE:
      return static_cast<LONG_PTR>(static_cast<LONG>(w->ex_style));
    case GWLP_USERDATA:
      return w->user_data;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
}

LONG_PTR SetWindowLongPtr(HWND hwnd, int index, LONG_PTR value) {
  CheckThread("SetWindowLongPtr");
  Window* w = Find(hwnd);
  if (!w) {
    SetLastError(ERROR_INVALID_HANDLE);
    return 0;
  }
  // Read before any change, and it also sets the last error for an unknown index, which the
  // default case below relies on.
  LONG_PTR old = GetWindowLongPtr(hwnd, index);
  switch (index) {
    case GWLP_WNDPROC:
      // A null procedure is ignored, so the window always keeps one that can be called; the old
      // value is still returned.
      if (value) w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWLP_ID:
      w->id = value;
      break;
    case GWLP_USERDATA:
      w->user_data = value;
      break;
    case GWL_STYLE:
    case GWL_EXSTYLE: {
      STYLESTRUCT ss;
      ss.styleOld = static_cast<DWORD>(old);
      ss.styleNew = static_cast<DWORD>(value);
      // The handler gets a pointer to ss and may change styleNew; what it leaves there is what
      // gets stored.
      SendMessage(hwnd, WM_STYLECHANGING, static_cast<WPARAM>(index),
                  reinterpret_cast<LPARAM>(&ss));
      w = Find(hwnd);
      if (!w) return 0;
      DWORD& target = index == GWL_STYLE ? w->style : w->ex_style;
      bool was_visible = (w->style & WS_VISIBLE) != 0;
      target = ss.styleNew;
      if (index == GWL_STYLE) {
        // Visibility changes only through ShowWindow and SetWindowPos.
        w->style = (w->style & ~WS_VISIBLE) | (was_visible ? WS_VISIBLE : 0);
      }
      SendMessage(hwnd, WM_STYLECHANGED, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(&ss));
      break;
    }
    default:
      return 0;
  }
  return old;
}

LRESULT CallWindowProc(WNDPROC proc, HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam) {
  CheckThread("CallWindowProc");
  return proc ? proc(hwnd, message, wparam, lparam) : 0;
}

BOOL SetWindowText(HWND hwnd, const char* text) {
  CheckThread("SetWindowText");
  if (!Find(hwnd)) return FALSE;
  return SendMessage(hwnd, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : "")) ? TRUE
                                                                                      : FALSE;
}

std::string GetWindowText(HWND hwnd) {
  CheckThread("GetWindowText");
  if (!Find(hwnd)) return {};
  LRESULT n = SendMessage(hwnd, WM_GETTEXTLENGTH, 0, 0);
  // One more than the reported length, to leave room for the terminating null; the resize below
  // cuts it off again.
  std::string s(static_cast<std::size_t>(std::max<LRESULT>(n, 0)) + 1, '\0');
  LRESULT got = SendMessage(hwnd, WM_GETTEXT, s.size(), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<std::size_t>(std::clamp<LRESULT>(got, 0, n)));
  return s;
}

BOOL SetProp(HWND hwnd, const char* name, HANDLE value) {
  CheckThread("SetProp");
  Window* w = Find(hwnd);
  if (!w || !name) return FALSE;
  w->props[name] = value;
  return TRUE;
}

HANDLE GetProp(HWND hwnd, const char* name) {
  CheckThread("GetProp");
  Window* w = Find(hwnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(name);
  return it == w->props.end() ? nullptr : it->second;
}

// Removes the entry and hands the value back; what the handle refers to is not released here.
HANDLE RemoveProp(HWND hwnd, const char* name) {
  CheckThread("RemoveProp");
  Window* w = Find(hwnd);
  if (!w || !name) return nullptr;
  auto it = w->props.find(name);
  if (it == w->props.end()) return nullptr;
  HANDLE v = it->second;
  w->props.erase(it);
  return v;
}

int PropCount(HWND hwnd) {
  CheckThread("PropCount");
  Window* w = Find(hwnd);
  return w ? static_cast<int>(w->props.size()) : 0;
}

// Stores only the fields named in fMask, then fits page and position to the range, so the returned
// position may differ from the one asked for.
int SetScrollInfo(HWND hwnd, int bar, const SCROLLINFO* info, BOOL redraw) {
  CheckThread("SetScrollInfo");
  Window* w = Find(hwnd);
  if (!w || !info || (bar != SB_HORZ && bar != SB_VERT)) return 0;
  SCROLLINFO& s = w->scroll[bar];
  if (info->fMask & SIF_RANGE) {
    s.nMin = info->nMin;
    s.nMax = info->nMax;
  }
  if (info->fMask & SIF_PAGE) s.nPage = info->nPage;
  if (info->fMask & SIF_POS) s.nPos = info->nPos;
  if (info->fMask & SIF_TRACKPOS) s.nTrackPos = info->nTrackPos;
  // Keep page and position inside the range, as the standard bars do.
  int span = s.nMax - s.nMin + 1;
  if (span < 0) span = 0;
  if (s.nPage > static_cast<UINT>(span)) s.nPage = static_cast<UINT>(span);
  // The last position still shows a full page: range 0 to 99 with page 10 gives 90, so a request
  // for 95 is stored as 90. With page 0 the limit is nMax.
  int max_pos = s.nMax - std::max(static_cast<int>(s.nPage) - 1, 0);
  s.nPos = std::clamp(s.nPos, s.nMin, std::max(s.nMin, max_pos));
  if (redraw) RedrawWindow(hwnd, nullptr, nullptr, RDW_FRAME | RDW_INVALIDATE);
  return s.nPos;
}

BOOL GetScrollInfo(HWND hwnd, int bar, SCROLLINFO* info) {
  CheckThread("GetScrollInfo");
  Window* w = Find(hwnd);
  if (!w || !info || (bar != SB_HORZ && bar != SB_VERT)) return FALSE;
  const SCROLLINFO& s = w->scroll[bar];
  // Only the fields asked for in fMask are written; the others keep what the caller had there.
  if (info->fMask & SIF_RANGE) {
    info->nMin = s.nMin;
    info->nMax = s.nMax;
  }
  if (info->fMask & SIF_PAGE) info->nPage = s.nPage;
  if (info->fMask & SIF_POS) info->nPos = s.nPos;
  if (info->fMask & SIF_TRACKPOS) info->nTrackPos = s.nTrackPos;
  return TRUE;
}

}  // namespace win32

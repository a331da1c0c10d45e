// gui_snapshot OUTDIR: renders, in memory and without a display, PNG files a
// person can open:
//   gradient.png          the 0xC1C1C1 -> 0xA6A6A6 gradient over 5 rows, 20 wide
//   frame3d.png           a 10 x 10 bevel, width 1, black top-left, white
//                         bottom-right, on 0x808080
//   skin.png              the default scroll-bar skin
//   hbar-<part>.png       a 200 x 17 horizontal bar, range 0..99, page 10,
//   vbar-<part>.png       position 90 (17 x 200 vertical), with <part> shown
//                         pressed: none, arrow-start, arrow-end, page-before,
//                         page-after, thumb
//   button-<state>.png    the owner-drawn button: normal, hot, pressed,
//                         disabled, focused (75 x 25)
//   panel.png             the owner-drawn panel (185 x 41)
//   livelog.png           the live-log window's client area (638 x 431) after
//                         "entry 1" .. "entry 40" with fixed time stamps,
//                         scrolled to the end
// and ends with one line saying how many it wrote. -h/--help prints the usage.
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "control_snapshots.h"
#include "font_engine.h"
#include "graphics.h"
#include "livelog_snapshot.h"
#include "picture_tally.h"
#include "png_io.h"
#include "tlControlUtilities.h"
#include "tlHSLUtils.h"
#include "tlScrollBars.h"

namespace {

constexpr int kBarLength = 200;
constexpr int kExitUsage = 2;
constexpr const char* kUsage = "usage: gui_snapshot OUTDIR\n";

// OUTDIR alone; -h/--help asks for the usage, any other option is refused
// before anything is created (a folder named "--bogus" helps no one). A
// folder whose name starts with '-' can be given as ./-name or after "--".
// Gives the exit status when the tool should stop, -1 to go on.
int ParseArguments(int argc, char** argv, std::string* dir) {
  std::vector<std::string> operands;
  bool options_done = false;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (!options_done && a == "--") {
      options_done = true;
    } else if (!options_done && (a == "-h" || a == "--help")) {
      std::fputs(kUsage, stdout);
      return 0;
    } else if (!options_done && a.size() > 1 && a[0] == '-') {
      std::fprintf(stderr, "gui_snapshot: unknown option %s\n%s", a.c_str(), kUsage);
      return kExitUsage;
    } else {
      operands.push_back(a);
    }
  }
  if (operands.size() != 1) {
    std::fputs(kUsage, stderr);
    return kExitUsage;
  }
  *dir = operands[0];
  return -1;
}

// One file created and removed: a folder the tool cannot write into is
// reported once, not once per picture.
bool CanWriteInto(const std::string& dir) {
  std::string probe = dir + "/.gui_snapshot_XXXXXX";
  const int fd = ::mkstemp(probe.data());
  if (fd < 0) {
    std::fprintf(stderr, "gui_snapshot: cannot write into %s: %s\n", dir.c_str(),
                 std::strerror(errno));
    return false;
  }
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

void PrintSummary(const std::string& dir) {
  const snapshot::PictureTally& t = snapshot::RunTally();
  if (t.failed == 0) {
    std::printf("gui_snapshot: wrote %d pictures to %s\n", t.written, dir.c_str());
  } else {
    std::printf("gui_snapshot: wrote %d of %d pictures to %s\n", t.written, t.written + t.failed,
                dir.c_str());
  }
}
constexpr int kBarThickness = 17;

struct PartName {
  int part;
  const char* name;
};
constexpr PartName kParts[] = {
    {tl::kPartNone, "none"},
    {tl::kPartLeftUpArrow, "arrow-start"},
    {tl::kPartRightDownArrow, "arrow-end"},
    {tl::kPartPageBefore, "page-before"},
    {tl::kPartPageAfter, "page-after"},
    {tl::kPartThumb, "thumb"},
};

bool Save(vcl::TBitmap& bmp, const std::string& dir, const std::string& name) {
  const std::string path = dir + "/" + name;
  if (!bmp.SaveToFile(path)) {
    std::fprintf(stderr, "gui_snapshot: cannot write %s\n", path.c_str());
    return snapshot::CountPicture(false);
  }
  return snapshot::CountPicture(true);
}

tl::TScrollBar MakeBar(std::int32_t type) {
  tl::TScrollBar bar;
  bar.fScrollFlags = tl::kScrollWanted;
  bar.nBarType = type;
  bar.nArrowLength = -1;
  bar.nArrowWidth = -1;
  bar.nMinThumbSize = tl::kDefaultMinThumbSize;
  bar.scrollInfo.nMin = 0;
  bar.scrollInfo.nMax = 99;
  bar.scrollInfo.nPage = 10;
  bar.scrollInfo.nPos = 90;
  return bar;
}

}  // namespace

int main(int argc, char** argv) {
  std::string dir;
  if (const int rc = ParseArguments(argc, argv, &dir); rc >= 0) return rc;
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "gui_snapshot: cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 1;
  }
  if (!CanWriteInto(dir)) return 1;
  bool ok = true;

  vcl::TBitmap gradient;
  gradient.SetSize(20, 5);
  tl::DrawVerticalGradient(gradient.Canvas(), {0, 0, 20, 5}, 0xC1C1C1, 0xA6A6A6);
  ok &= Save(gradient, dir, "gradient.png");

  vcl::TBitmap frame;
  frame.SetSize(10, 10);
  frame.Canvas()->Brush()->SetColor(0x808080);
  frame.Canvas()->FillRect({0, 0, 10, 10});
  tl::DrawFrame3D(frame.Canvas(), {0, 0, 10, 10}, 0x000000, 0xFFFFFF, 1);
  ok &= Save(frame, dir, "frame3d.png");

  vcl::TBitmap* skin = tl::DefaultScrollBarImage()->Bitmap();
  if (skin->Empty()) {
    std::fprintf(stderr, "gui_snapshot: the default skin did not load\n");
    return 1;
  }
  ok &= Save(*skin, dir, "skin.png");

  // Pressed parts show only on the window that was pressed last.
  static int pressed_window;
  tl::CurrentScrollWindow = reinterpret_cast<win32::HWND>(&pressed_window);
  for (const std::int32_t type : {tl::kHorizontalBar, tl::kVerticalBar}) {
    const bool horizontal = type == tl::kHorizontalBar;
    const tl::TScrollBar bar = MakeBar(type);
    const win32::RECT rect = horizontal ? win32::RECT{0, 0, kBarLength, kBarThickness}
                                        : win32::RECT{0, 0, kBarThickness, kBarLength};
    for (const PartName& p : kParts) {
      vcl::TBitmap bmp;
      bmp.SetSize(rect.right, rect.bottom);
      tl::PaintBar(bar, tl::CurrentScrollWindow, bmp.Canvas()->Handle(), rect, p.part);
      ok &= Save(bmp, dir, std::string(horizontal ? "hbar-" : "vbar-") + p.name + ".png");
    }
  }
  ok &= SaveControlSnapshots(dir);
  win32::Surface livelog;
  std::string error;
  if (!snapshot::CountPicture(snapshot::RenderLiveLog(livelog, error) &&
                              win32::WritePng(livelog, dir + "/livelog.png", &error))) {
    std::fprintf(stderr, "gui_snapshot: livelog.png: %s\n", error.c_str());
    ok = false;
  }
  // Without fonts every caption is blank: the font layer has said which.
  if (!win32::MissingFontFiles().empty()) ok = false;
  PrintSummary(dir);
  return ok ? 0 : 1;
}

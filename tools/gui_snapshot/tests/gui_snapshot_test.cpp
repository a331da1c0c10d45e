// Runs the snapshot tool as a child process and reads its PNG files back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>

#include "child_process.h"
#include "png_io.h"

namespace {

// The tool renders in memory: a DISPLAY in the caller's environment must not
// send its windows to a desktop of someone else's.
testing_support::ChildResult RunSnapshot(const std::vector<std::string>& argv,
                                         testing_support::ChildOptions opts = {}) {
  opts.clear_prefixes.push_back("DISPLAY");
  return testing_support::run_child(argv, opts);
}

class GuiSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/gui_snapshot_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  win32::Surface Read(const std::string& name) {
    win32::Surface s;
    EXPECT_TRUE(win32::ReadPngFile(dir + "/" + name, s)) << name;
    return s;
  }
  std::string dir;
};

int Lines(const std::string& text) {
  return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
}

TEST_F(GuiSnapshot, WritesEveryPictureWithItsSize) {
  const auto result = RunSnapshot({GUI_SNAPSHOT_PATH, dir});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  // gradient, bevel, skin, 12 bars, 5 buttons, panel, live log: one closing line.
  EXPECT_EQ(result.out, "gui_snapshot: wrote 22 pictures to " + dir + "\n");

  const win32::Surface gradient = Read("gradient.png");
  ASSERT_EQ(gradient.width, 20);
  ASSERT_EQ(gradient.height, 5);
  const int greys[] = {193, 188, 183, 177, 172};
  for (int y = 0; y < 5; ++y) {
    const std::uint32_t g = static_cast<std::uint32_t>(greys[y]) * 0x010101u;
    EXPECT_EQ(gradient.At(0, y), g);
    EXPECT_EQ(gradient.At(19, y), g);
  }

  const win32::Surface frame = Read("frame3d.png");
  ASSERT_EQ(frame.width, 10);
  EXPECT_EQ(frame.At(0, 0), 0x000000u);
  EXPECT_EQ(frame.At(9, 0), 0xFFFFFFu);
  EXPECT_EQ(frame.At(0, 9), 0xFFFFFFu);
  EXPECT_EQ(frame.At(5, 5), 0x808080u);

  const win32::Surface skin = Read("skin.png");
  EXPECT_EQ(skin.width, 100);
  EXPECT_EQ(skin.height, 200);

  for (const char* part :
       {"none", "arrow-start", "arrow-end", "page-before", "page-after", "thumb"}) {
    const win32::Surface h = Read(std::string("hbar-") + part + ".png");
    const win32::Surface v = Read(std::string("vbar-") + part + ".png");
    EXPECT_EQ(h.width, 200) << part;
    EXPECT_EQ(h.height, 17) << part;
    EXPECT_EQ(v.width, 17) << part;
    EXPECT_EQ(v.height, 200) << part;
  }
  // Pressed arrows and thumb differ from the unpressed bar (the page areas
  // have one picture for both states).
  const win32::Surface none = Read("hbar-none.png");
  for (const char* part : {"arrow-start", "arrow-end", "thumb"}) {
    EXPECT_NE(Read(std::string("hbar-") + part + ".png").pixels, none.pixels) << part;
  }
}

std::uint32_t Grey(int v) {
  return static_cast<std::uint32_t>(v) * 0x010101u;
}

// The gradient's row i of `rows` from grey `top` to grey `bottom`: the step
// kept as a float, Ceil of step * i (the helpers' rule, written out here).
std::uint32_t GradientGrey(int top, int bottom, int rows, int i) {
  const float step = static_cast<float>(static_cast<double>(bottom - top) / rows);
  const double v = static_cast<double>(step) * i;
  long long c = static_cast<long long>(v);
  if (v - static_cast<double>(c) > 0) ++c;
  return Grey(static_cast<int>((top + c) & 0xFF));
}

// Faces, border and corners of the five button looks; the caption (inside
// the 5-pixel inset) is not compared.
TEST_F(GuiSnapshot, ButtonLooks) {
  const auto result = RunSnapshot({GUI_SNAPSHOT_PATH, dir});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  constexpr int W = 75, H = 25;
  struct Look {
    const char* name;
    int top, bottom;
    bool ring;
  } looks[] = {{"normal", 209, 146, false},
               {"hot", 241, 146, false},
               {"pressed", 124, 199, false},
               {"disabled", 199, 146, false},
               {"focused", 209, 146, true}};
  for (const Look& l : looks) {
    const win32::Surface s = Read(std::string("button-") + l.name + ".png");
    ASSERT_EQ(s.width, W) << l.name;
    ASSERT_EQ(s.height, H) << l.name;
    for (auto [x, y] : {std::pair{0, 0}, {W - 1, 0}, {0, H - 1}, {W - 1, H - 1}})
      EXPECT_EQ(s.At(x, y), 0xB2B2B2u) << l.name;
    for (int x = 1; x < W - 1; ++x) {
      EXPECT_EQ(s.At(x, 0), Grey(87)) << l.name << " top " << x;
      EXPECT_EQ(s.At(x, H - 1), Grey(87)) << l.name << " bottom " << x;
    }
    for (int y = 1; y < H - 1; ++y) {
      EXPECT_EQ(s.At(0, y), Grey(87)) << l.name << " left " << y;
      EXPECT_EQ(s.At(W - 1, y), Grey(87)) << l.name << " right " << y;
      // The focus ring, when shown, runs one pixel inside the border.
      const std::uint32_t face = GradientGrey(l.top, l.bottom, H, y);
      const bool ring_row = l.ring && (y == 1 || y == H - 2);
      if (l.ring && !ring_row) {
        EXPECT_EQ(s.At(1, y), Grey(130)) << l.name << " row " << y;
        EXPECT_EQ(s.At(W - 2, y), Grey(130)) << l.name << " row " << y;
      }
      EXPECT_EQ(s.At(3, y), ring_row ? Grey(130) : face) << l.name << " row " << y;
      EXPECT_EQ(s.At(W - 4, y), ring_row ? Grey(130) : face) << l.name << " row " << y;
    }
  }
}

TEST_F(GuiSnapshot, PanelFrameAndFace) {
  const auto result = RunSnapshot({GUI_SNAPSHOT_PATH, dir});
  ASSERT_EQ(result.exit_code, 0) << result.err;
  const win32::Surface s = Read("panel.png");
  ASSERT_EQ(s.width, 185);
  ASSERT_EQ(s.height, 41);
  for (int x = 0; x < 185; ++x) {
    EXPECT_EQ(s.At(x, 0), 0x535353u) << x;
    EXPECT_EQ(s.At(x, 40), 0x535353u) << x;
  }
  for (int y = 0; y < 41; ++y) {
    EXPECT_EQ(s.At(0, y), 0x535353u) << y;
    EXPECT_EQ(s.At(184, y), 0x535353u) << y;
  }
  // The face, the form's button-face colour, around the centred caption.
  const std::uint32_t face = s.At(1, 1);
  EXPECT_EQ(s.At(183, 39), face);
  EXPECT_EQ(s.At(20, 20), face);
  EXPECT_EQ(s.At(164, 20), face);
  int ink = 0;
  for (int y = 1; y < 40; ++y)
    for (int x = 1; x < 184; ++x) ink += s.At(x, y) != face ? 1 : 0;
  EXPECT_GT(ink, 20);  // "Panel" is there
}

TEST_F(GuiSnapshot, CreatesAMissingFolderAndRefusesOneItCannotMake) {
  const auto usage = RunSnapshot({GUI_SNAPSHOT_PATH});
  EXPECT_EQ(usage.exit_code, 2);
  const auto made = RunSnapshot({GUI_SNAPSHOT_PATH, dir + "/new/sub"});
  EXPECT_EQ(made.exit_code, 0) << made.err;
  EXPECT_TRUE(std::filesystem::exists(dir + "/new/sub/gradient.png"));
  // A plain file where the folder should be.
  std::ofstream(dir + "/file") << "x";
  const auto bad = RunSnapshot({GUI_SNAPSHOT_PATH, dir + "/file/sub"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("cannot create"), std::string::npos) << bad.err;
}

TEST_F(GuiSnapshot, MissingFontsAreNamedAndFailTheRun) {
  const std::string fonts = dir + "/no-fonts";
  std::filesystem::create_directory(fonts);
  testing_support::ChildOptions opts;
  opts.env["TL_FONT_DIR"] = fonts;
  const auto result = RunSnapshot({GUI_SNAPSHOT_PATH, dir + "/out"}, opts);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_NE(result.err.find(fonts + "/tahoma.ttf"), std::string::npos) << result.err;
  EXPECT_EQ(result.err.find("tahoma.ttf"), result.err.rfind("tahoma.ttf")) << result.err;
}

}  // namespace

namespace {

// Options are never taken for the folder: nothing is created for them.
TEST_F(GuiSnapshot, OptionsGiveUsageAndCreateNothing) {
  struct Case {
    std::vector<std::string> args;
    int exit_code;
    const char* out;  // expected in standard output
    const char* err;  // expected in standard error
  } cases[] = {
      {{"--help"}, 0, "usage: gui_snapshot OUTDIR", ""},
      {{"-h"}, 0, "usage: gui_snapshot OUTDIR", ""},
      {{"--bogus"}, 2, "", "unknown option --bogus"},
      {{"--bogus", dir + "/made"}, 2, "", "usage: gui_snapshot OUTDIR"},
      {{dir + "/made", "-x"}, 2, "", "unknown option -x"},
      {{}, 2, "", "usage: gui_snapshot OUTDIR"},
      {{dir + "/made", dir + "/other"}, 2, "", "usage: gui_snapshot OUTDIR"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{GUI_SNAPSHOT_PATH};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto r = RunSnapshot(argv);
    const std::string what = c.args.empty() ? "(none)" : c.args[0];
    EXPECT_EQ(r.exit_code, c.exit_code) << what;
    EXPECT_NE(r.out.find(c.out), std::string::npos) << what << ": " << r.out;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << what << ": " << r.err;
    for (const std::string& a : c.args) EXPECT_FALSE(std::filesystem::exists(a)) << a;
    EXPECT_FALSE(std::filesystem::exists(dir + "/made")) << what;
  }
  // A folder whose name starts with '-' is given after "--".
  const std::string dashed = dir + "/-pictures";
  const auto r = RunSnapshot({GUI_SNAPSHOT_PATH, "--", dashed});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(std::filesystem::exists(dashed + "/gradient.png"));
}

// A folder that exists but takes no files: one line, not one per picture.
TEST_F(GuiSnapshot, UnwritableFolderIsReportedOnce) {
  const auto r = RunSnapshot({GUI_SNAPSHOT_PATH, "/proc"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(Lines(r.err), 1) << r.err;
  EXPECT_NE(r.err.find("gui_snapshot: cannot write into /proc"), std::string::npos) << r.err;
}

}  // namespace

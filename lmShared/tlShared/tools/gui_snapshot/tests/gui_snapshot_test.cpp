// Runs the snapshot tool as a child process and reads its PNG files back.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "child_process.h"
#include "png_io.h"

namespace {

// Gives each test a fresh temporary folder in dir and deletes it with its contents afterwards, so
// pictures from one run cannot satisfy another.
class GuiSnapshot : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/gui_snapshot_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  win32::Surface Read(const std::string& name) {
    win32::Surface s;
    // Googletest's ASSERT macros need a function returning void, so a failed read is recorded here
    // and the caller carries on with s.
    EXPECT_TRUE(win32::ReadPngFile(dir + "/" + name, s)) << name;
    return s;
  }
  std::string dir;
};

TEST_F(GuiSnapshot, WritesEveryPictureWithItsSize) {
  const auto result = testing_support::run_child({GUI_SNAPSHOT_PATH, dir}, {});
  ASSERT_EQ(result.exit_code, 0) << result.err;

  const win32::Surface gradient = Read("gradient.png");
  ASSERT_EQ(gradient.width, 20);
  ASSERT_EQ(gradient.height, 5);
  const int greys[] = {193, 188, 183, 177, 172};
  for (int y = 0; y < 5; ++y) {
    // Multiplying by 0x010101 copies the grey into all three colour bytes: 193 is 0xC1 and gives
    // 0xC1C1C1.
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
  // The whole pixel buffers are compared, so one differing pixel is enough to pass.
  for (const char* part : {"arrow-start", "arrow-end", "thumb"}) {
    EXPECT_NE(Read(std::string("hbar-") + part + ".png").pixels, none.pixels) << part;
  }
}

TEST_F(GuiSnapshot, RefusesAMissingFolder) {
  // Exit code 2 stands for a missing argument, 1 for a folder that cannot be written. The fixture
  // never creates "missing", so the test also requires the tool not to create it.
  const auto usage = testing_support::run_child({GUI_SNAPSHOT_PATH}, {});
  EXPECT_EQ(usage.exit_code, 2);
  const auto bad = testing_support::run_child({GUI_SNAPSHOT_PATH, dir + "/missing"}, {});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("cannot write"), std::string::npos);
}

}  // namespace

// String, token, file-stream and version helpers.
#include "tlStringTools.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdlib>
#include <fstream>

#include "tlDateTime.h"
#include "tlExtractToken.h"
#include "tlVersionInfo.h"

using namespace tl;

// Without add, all trailing backslashes go, so a string of just two becomes empty. With add, one
// that is already there is not doubled, and an empty string stays empty instead of turning into a
// lone backslash.
TEST(TlStringTools, SetTrailingChar) {
  struct {
    std::string in;
    bool add;
    std::string out;
  } cases[] = {{"C:\\data", true, "C:\\data\\"},
               {"C:\\data\\", true, "C:\\data\\"},
               {"C:\\data\\\\", false, "C:\\data"},
               {"", true, ""},
               {"", false, ""},
               {"\\\\", false, ""}};
  for (auto& c : cases) EXPECT_EQ(SetTrailingChar(c.in, c.add, '\\'), c.out) << c.in;
}

TEST(TlStringTools, CharPosFromAndChooseAndNullGuid) {
  // Positions count from 1, and 0 means not found. Starting at 4 skips the 'c' at 3 and finds the
  // one at 6; a start of 7, past the end, or of 0 gives 0 as well.
  EXPECT_EQ(CharPosFrom("abcabc", 'c', 4), 6);
  EXPECT_EQ(CharPosFrom("abcabc", 'c', 1), 3);
  EXPECT_EQ(CharPosFrom("abcabc", 'c', 7), 0);
  EXPECT_EQ(CharPosFrom("abcabc", 'c', 0), 0);
  EXPECT_EQ(CharPosFrom("abcabc", 'x', 1), 0);
  EXPECT_EQ(ChooseString(true, "a", "b"), "a");
  EXPECT_EQ(ChooseString(false, "a", "b"), "b");
  // Declared without an initialiser, so the first check also relies on TGUID zeroing itself.
  TGUID g;
  EXPECT_TRUE(IsNullGUID(g));
  // Only the final byte changes, so a null check that stopped short of the whole GUID would fail
  // here.
  g.D4[7] = 1;
  EXPECT_FALSE(IsNullGUID(g));
}

// The token is returned, while the source keeps what follows the delimiter. A pos of 0 means the
// first delimiter; otherwise pos is the 1-based place of the one to cut at: in "a.b.c" the second
// dot is at 4, giving "a.b" and "c". Without a delimiter, or with pos past the end, the whole
// string is the token.
TEST(TlStringTools, ExtractToken) {
  struct {
    std::string src, delim;
    int pos;
    std::string token, rest;
  } cases[] = {{"ab\r\ncd", "\r\n", 0, "ab", "cd"},
               {"abc", "\r\n", 0, "abc", ""},
               {"a.b.c", ".", 0, "a", "b.c"},
               {"a.b.c", ".", 4, "a.b", "c"},
               {"", ".", 0, "", ""},
               {"ab", ".", 9, "ab", ""}};
  for (auto& c : cases) {
    // A copy, because ExtractToken shortens the string it is given.
    std::string s = c.src;
    EXPECT_EQ(ExtractToken(s, c.delim, c.pos), c.token) << c.src;
    EXPECT_EQ(s, c.rest) << c.src;
  }
}

class TlFileStreamTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp overwrites the X's in place, so this has to be a writable array and not a pointer to
    // a literal.
    char t[] = "/tmp/tlshared-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = t;
  }
  // Runs even when SetUp failed; dir is then empty and the command names no path.
  void TearDown() override { std::system(("rm -rf '" + dir + "'").c_str()); }
  std::string dir;
};

TEST_F(TlFileStreamTest, ModesCreateOpenAndDenyOtherWriters) {
  std::unique_ptr<TFileStream> s, s2;
  const std::string f = dir + "/a.log";
  EXPECT_FALSE(TryCreateFileStream(f, fmOpenRead, s));  // missing file
  EXPECT_EQ(s, nullptr);
  ASSERT_TRUE(TryCreateFileStream(f, fmCreate | fmShareDenyWrite, s));
  s->Write("hello");
  EXPECT_FALSE(TryCreateFileStream(f, fmOpenReadWrite | fmShareDenyWrite, s2));  // held by s
  EXPECT_EQ(s2, nullptr);
  // Closing s gives up its hold on the file, which is why the same open succeeds next.
  s.reset();
  ASSERT_TRUE(TryCreateFileStream(f, fmOpenReadWrite | fmShareDenyWrite, s2));
  // Still five bytes: opening for read and write does not truncate.
  EXPECT_EQ(s2->Size(), 5);
  // Seek returns the new position. Moving to the end first makes the "!" append to "hello".
  EXPECT_EQ(s2->Seek(0, SeekOrigin::kEnd), 5);
  s2->Write("!");
  s2->FlushToDisk();
  // Closed so that no writer is left when the readers below ask to deny writing.
  s2.reset();
  // Two readers that deny writing share the file; a writer is kept out.
  std::unique_ptr<TFileStream> r1, r2, w;
  ASSERT_TRUE(TryCreateFileStream(f, fmOpenRead | fmShareDenyWrite, r1));
  ASSERT_TRUE(TryCreateFileStream(f, fmOpenRead | fmShareDenyWrite, r2));
  EXPECT_FALSE(TryCreateFileStream(f, fmOpenReadWrite | fmShareDenyWrite, w));
  r1.reset();
  r2.reset();
  std::ifstream in(f);
  std::string all((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(all, "hello!");
  // fmCreate makes the file but not its missing parent directories.
  EXPECT_FALSE(TryCreateFileStream(dir + "/no/such/dir/x", fmCreate, s));
}

TEST(TlDateTime, EncodeDecodeFormatAndIsoWeeks) {
  TDateTime t = EncodeDateTime(2026, 12, 15, 20, 21, 33, 417);
  // Minutes are "nn", since "mm" is the month.
  EXPECT_EQ(FormatDateTime("dd-mm-yy hh:nn:ss.zzz", t), "15-12-26 20:21:33.417");
  EXPECT_EQ(FormatDateTime("dd-mm-yyyy", t), "15-12-2026");
  // 30 December 1899 is day zero of the date type.
  EXPECT_DOUBLE_EQ(EncodeDateTime(1899, 12, 30, 0, 0, 0, 0), 0.0);
  // The last millisecond of a day must not round up to midnight when the time is taken back out of
  // the number.
  EXPECT_EQ(FormatDateTime("hh:nn:ss.zzz", EncodeDateTime(2026, 1, 1, 23, 59, 59, 999)),
            "23:59:59.999");
  struct {
    int y, m, d, week;
  } weeks[] = {
      {2024, 12, 31, 1}, {2021, 1, 3, 53}, {2026, 1, 1, 1}, {2020, 12, 31, 53}, {2026, 6, 15, 25}};
  // ISO weeks belong to the year that holds their Thursday: 31 December 2024 is a Tuesday in week
  // 1 of 2025, and 3 January 2021 is a Sunday still in week 53 of 2020.
  for (auto& w : weeks)
    EXPECT_EQ(IsoWeekOfYear(w.y, w.m, w.d), w.week) << w.y << "-" << w.m << "-" << w.d;
}

namespace {
struct FakeVersion : win32::VersionProvider {
  win32::VersionResource res;
  bool present = true;
  // With present false, out is left as the caller passed it.
  bool Read(const std::string&, win32::VersionResource& out) override {
    if (present) out = res;
    return present;
  }
};
}  // namespace

TEST(TlVersionInfo, ReadsFieldsAndFormatsTheVersionText) {
  FakeVersion fake;
  fake.res.major = 2;
  fake.res.minor = 5;
  fake.res.release = 3;
  fake.res.build = 17;
  fake.res.file_flags_mask = 0x3F;
  // This flag stays set to the end of the test; once the mask is 0 further down, PrivateBuild
  // reads false, so a flag counts only where the mask has its bit.
  fake.res.file_flags = win32::kVsFfPrivateBuild;
  fake.res.strings["\\StringFileInfo\\040904E4\\ProductName"] = "Deck";
  win32::SetVersionProvider(&fake);
  ReloadVersionInfoForTesting();
  TVERSION_INFO info;
  ASSERT_TRUE(ReadVersionInfo("/any", info));
  EXPECT_TRUE(info.IsValid);
  EXPECT_TRUE(info.PrivateBuild);
  EXPECT_EQ(info.Copyrights, "");  // absent string
  EXPECT_EQ(info.ProductName, "Deck");
  EXPECT_EQ(info.VersionStr, "2.5");
  // Release 3 does not show in the text; a release of 0 adds " beta" below.
  EXPECT_EQ(FormatVersion(info), "2.5 build 17");
  EXPECT_EQ(VersionString("v"), "v2.5 build 17");

  fake.res.release = 0;  // the running program is a beta
  fake.res.file_flags_mask = 0;
  ReloadVersionInfoForTesting();
  ASSERT_TRUE(ReadVersionInfo("/any", info));
  EXPECT_FALSE(info.PrivateBuild);
  EXPECT_EQ(FormatVersion(info), "2.5 build 17 beta");

  fake.present = false;
  ReloadVersionInfoForTesting();
  EXPECT_FALSE(ModuleVersion().IsValid);
  // Without a version resource the numbers read as 0, and a release of 0 again brings the beta
  // suffix.
  EXPECT_EQ(VersionString("v"), "v0.0 build 0 beta");
  // The provider was set by address and fake is a local, so it must be detached before the test
  // returns.
  win32::SetVersionProvider(nullptr);
  ReloadVersionInfoForTesting();
  EXPECT_TRUE(ModuleVersion().IsValid);
  EXPECT_GT(OSVersionInfo().major_version, 0u);
}

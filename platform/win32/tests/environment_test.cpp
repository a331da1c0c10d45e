// Application data folder, file helpers, debugger output and version info.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "tl_debug_output.h"
#include "tl_files.h"
#include "tl_version.h"

using namespace win32;

// The steps build on each other: XDG_DATA_HOME wins while set, HOME is consulted only after it is
// removed, and with both gone the answer is an empty string.
TEST(Win32Paths, LocalAppDataFollowsXdgThenHome) {
  std::string old_xdg = getenv("XDG_DATA_HOME") ? getenv("XDG_DATA_HOME") : "";
  setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(LocalAppDataFolder(), "/x/data");
  unsetenv("XDG_DATA_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(LocalAppDataFolder(), "/home/u/.local/share");
  unsetenv("HOME");
  EXPECT_EQ(LocalAppDataFolder(), "");
}

TEST(Win32Files, ForceDirectoriesAndListingBySuffix) {
  // mkdtemp writes the generated name into its argument, so this must be a writable array and not
  // a pointer to a literal.
  char tmpl[] = "/tmp/tlw-XXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  std::string root = tmpl;
  std::string deep = root + "/a/b/c/";
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(root + "/a/b/c"));
  // The temporary stream closes at the end of the statement, so all five bytes are in the file
  // before FileSize looks.
  std::ofstream(root + "/a/one.log") << "12345";
  std::ofstream(root + "/a/two.txt") << "x";
  EXPECT_EQ(FileSize(root + "/a/one.log"), 5);
  auto files = ListFiles(root + "/a", ".log");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0].name, "one.log");
  EXPECT_GT(files[0].creation_time, 0u);
  EXPECT_TRUE(DeleteFile(root + "/a/one.log"));
  EXPECT_FALSE(FileExists(root + "/a/one.log"));
  EXPECT_FALSE(ForceDirectories(root + "/a/two.txt/sub"));  // a file is in the way
  std::system(("rm -rf " + root).c_str());
}

TEST(Win32DebugOutput, OffUnlessASinkIsInstalled) {
  // The environment variable may turn output on by itself, so the default is checked only when it
  // is absent.
  if (!getenv("TL_DEBUG_OUTPUT")) {
    EXPECT_FALSE(DebugOutputEnabled());
  }
  std::string got;
  SetDebugOutputSink([&](std::string_view t) { got += t; });
  OutputDebugString("hello");
  // The sink holds a reference to `got`, so it is removed before that string goes out of scope;
  // the second message shows that removal took effect.
  SetDebugOutputSink(nullptr);
  OutputDebugString("lost");
  EXPECT_EQ(got, "hello");
}

TEST(Win32Version, BuiltInProviderAnswersForExistingFilesAndCanBeReplaced) {
  VersionResource r;
  EXPECT_TRUE(CurrentVersionProvider().Read(ModuleFileName(), r));
  EXPECT_FALSE(r.strings.at("\\StringFileInfo\\040904E4\\ProductName").empty());
  EXPECT_FALSE(CurrentVersionProvider().Read("/nonexistent/file.exe", r));
  struct Fake : VersionProvider {
    bool Read(const std::string&, VersionResource& out) override {
      out.major = 7;
      return true;
    }
  } fake;
  // The provider is passed by address and `fake` lives on the stack, so the built-in one must be
  // restored before the test returns.
  SetVersionProvider(&fake);
  EXPECT_TRUE(CurrentVersionProvider().Read("/nonexistent", r));
  EXPECT_EQ(r.major, 7);
  SetVersionProvider(nullptr);
}

// The caller's size field selects the record: the extended size fills product_type, the basic size
// leaves it 0, and a size the caller never set is refused.
TEST(Win32Version, OsVersionRecordSizeChoosesTheForm) {
  OsVersionInfoEx ex;
  ex.os_version_info_size = kOsVersionInfoExSize;
  ASSERT_TRUE(GetVersionEx(ex));
  EXPECT_EQ(ex.platform_id, kVerPlatformWin32Nt);
  EXPECT_EQ(ex.product_type, kVerNtWorkstation);
  EXPECT_GT(ex.major_version, 0u);
  OsVersionInfoEx basic;
  basic.os_version_info_size = kOsVersionInfoBasicSize;
  ASSERT_TRUE(GetVersionEx(basic));
  EXPECT_EQ(basic.product_type, 0);
  OsVersionInfoEx bad;
  EXPECT_FALSE(GetVersionEx(bad));
}

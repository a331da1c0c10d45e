/*
 * Exercises running board commands, reading pipelines, feeding a command's input and replacing
 * files, against a throwaway folder named by BOARD_ROOT. The fixture fills that folder with small
 * shell scripts, so results depend on them and not on the host's own commands. One further test
 * runs outside the fixture with BOARD_ROOT unset and expects commands to be refused. The variable
 * is shared by the whole process, so a test that sets it must also clear it.
 */
#include "board_exec.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "board_files.h"
#include "board_paths.h"

namespace {

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string slurp(const std::string& p) {
  std::ifstream f(p);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

void write_script(const std::string& path, const std::string& body) {
  // The temporary stream closes at the end of this statement; Linux refuses to execute a file that
  // is still open for writing.
  std::ofstream(path) << "#!/bin/sh\n" << body;
  ::chmod(path.c_str(), 0755);
}

// A fresh board root with a few stand-in commands.
class BoardExec : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X's in place, so this must be a writable array and not a string
    // literal.
    char tmpl[] = "/tmp/board_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    root_ = tmpl;
    ::mkdir((root_ + "/bin").c_str(), 0755);
    ::mkdir((root_ + "/sbin").c_str(), 0755);
    // Records each argument on its own line, framed, so word splits show.
    write_script(
        root_ + "/bin/record",
        "for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done >> \"$BOARD_ROOT/args\"\nexit 7\n");
    write_script(root_ + "/sbin/ifconfig",
                 "echo \"eth0 Link encap:Ethernet HWaddr 00:11:22:33:44:55\"\necho \"inet "
                 "addr:10.1.2.3 Mask:255.0.0.0\"\n");
    // These wrappers reach the host's tools by absolute path, since a bare name resolves only
    // under the root's bin folder.
    write_script(root_ + "/bin/awk", "exec /usr/bin/awk \"$@\"\n");
    write_script(root_ + "/bin/cat", "exec /bin/cat \"$@\"\n");
    ::setenv("BOARD_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("BOARD_ROOT");
    std::string cmd = "rm -rf '" + root_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string root_;
};

TEST_F(BoardExec, RunPassesEveryWordUnchangedWithoutAShell) {
  int st = board::run({"record", "two words", "$(touch pwned)", "a;b`c`\"", ""});
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 7);
  // The final empty word must still arrive as an argument of its own, which shows as [].
  EXPECT_EQ(slurp(root_ + "/args"), "[two words]\n[$(touch pwned)]\n[a;b`c`\"]\n[]\n");
  // Had a shell expanded the second word, touch would have left this file in the working
  // directory.
  EXPECT_NE(::access("pwned", F_OK), 0);
}

TEST_F(BoardExec, CommandsComeOnlyFromTheRoot) {
  // "true" exists on the host but not under the root: nothing is looked up in PATH.
  int st = board::run({"true"});
  ASSERT_TRUE(WIFEXITED(st));
  EXPECT_EQ(WEXITSTATUS(st), 127);
  // The "?" fallback separates no value from an empty result: a stage that cannot be found gives
  // empty output here.
  EXPECT_EQ(board::read_pipeline({{"echo", "x"}}, 100).value_or("?"), "");
}

TEST_F(BoardExec, PipelineFeedsStagesAndCapsOutput) {
  // Split on blanks, the first ifconfig line is eth0, Link, encap:Ethernet, HWaddr and the
  // address, so $5 is the address.
  auto mac =
      board::read_pipeline({{"/sbin/ifconfig", "eth0"}, {"awk", "/HWaddr / {print $5}"}}, 127);
  ASSERT_TRUE(mac);
  EXPECT_EQ(*mac, "00:11:22:33:44:55\n");
  auto capped = board::read_pipeline({{"/sbin/ifconfig"}}, 4);
  ASSERT_TRUE(capped);
  EXPECT_EQ(*capped, "eth0");
}

TEST_F(BoardExec, WriterFeedsTheCommand) {
  int fd = board::open_writer({"cat"});
  ASSERT_GE(fd, 0);
  ::close(fd);  // cat sees end of input at once and ends
  EXPECT_EQ(board::open_writer({}), -1);
}

TEST_F(BoardExec, AtomicWriteReplacesALinkWithoutFollowingIt) {
  std::string target = root_ + "/victim";
  std::ofstream(target) << "keep\n";
  std::string link = root_ + "/slp.xml";
  ASSERT_EQ(::symlink(target.c_str(), link.c_str()), 0);
  ASSERT_TRUE(board::write_file_atomic(link, "new\n"));
  EXPECT_EQ(slurp(target), "keep\n");
  EXPECT_EQ(slurp(link), "new\n");
  struct stat st {};
  // lstat looks at the name itself; stat would follow a surviving link and report its regular
  // target.
  ASSERT_EQ(::lstat(link.c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(board::read_file(link, 2).value_or(""), "ne");
}

TEST_F(BoardExec, FailedAtomicWriteLeavesNothing) {
  EXPECT_FALSE(board::write_file_atomic(root_ + "/missing/dir/file", "x"));
  EXPECT_FALSE(board::read_file(root_ + "/missing/dir/file"));
}

TEST(BoardWithoutRoot, CommandsDoNotRunOffTheBoard) {
  ::unsetenv("BOARD_ROOT");
  struct stat st {};
  // This check must come before the calls below, because on a real board the reboot would be
  // carried out.
  if (::stat("/tavener/etc", &st) == 0) GTEST_SKIP() << "running on a panel board";
  EXPECT_FALSE(board::commands_allowed());
  EXPECT_EQ(board::run({"reboot"}), -1);
  EXPECT_FALSE(board::read_pipeline({{"ifconfig", "eth0"}}, 127));
  EXPECT_EQ(board::open_writer({"logger", "-t", "panelhost"}), -1);
}

}  // namespace

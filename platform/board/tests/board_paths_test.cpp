/*
 * Checks how board paths and command names map to host paths with BOARD_ROOT set, unset or ending
 * in a slash. A table-driven test sends one input through both mappings, and a separate test
 * covers permission to run commands.
 */
#include "board_paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

struct Case {
  const char* root;  // nullptr: unset
  const char* input;
  const char* want_path;
  const char* want_command;
};

class BoardPaths : public ::testing::TestWithParam<Case> {
 protected:
  // Runs even after a failed expectation, so one row's root never leaks into the next test.
  void TearDown() override { ::unsetenv("BOARD_ROOT"); }
};

TEST_P(BoardPaths, MapsPathsAndCommandsUnderTheRoot) {
  const Case& c = GetParam();
  if (c.root)
    ::setenv("BOARD_ROOT", c.root, 1);
  else
    ::unsetenv("BOARD_ROOT");
  EXPECT_EQ(board::path(c.input), c.want_path);
  EXPECT_EQ(board::command(c.input), c.want_command);
}

// For "reboot" under /tmp/b the two results differ: path gives /tmp/b/reboot, command adds bin. A
// root of "/" maps like no root, without a double slash.
INSTANTIATE_TEST_SUITE_P(
    Table, BoardPaths,
    ::testing::Values(
        Case{"/tmp/b", "/etc/init.d/S00eeprom", "/tmp/b/etc/init.d/S00eeprom",
             "/tmp/b/etc/init.d/S00eeprom"},
        Case{"/tmp/b/", "/sbin/ifconfig", "/tmp/b/sbin/ifconfig", "/tmp/b/sbin/ifconfig"},
        Case{"/tmp/b", "reboot", "/tmp/b/reboot", "/tmp/b/bin/reboot"},
        Case{nullptr, "/tavener/etc/eth0.conf", "/tavener/etc/eth0.conf", "/tavener/etc/eth0.conf"},
        Case{nullptr, "logger", "/logger", "/bin/logger"},
        Case{"/", "/root/tessaNET.cfg", "/root/tessaNET.cfg", "/root/tessaNET.cfg"}));

TEST(BoardCommands, AllowedUnderARoot) {
  ::setenv("BOARD_ROOT", "/tmp/anywhere", 1);
  EXPECT_TRUE(board::commands_allowed());
  ::unsetenv("BOARD_ROOT");
}

}  // namespace

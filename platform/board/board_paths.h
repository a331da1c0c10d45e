// Where the panel board's files and commands live.
//
// With BOARD_ROOT set, an absolute board path P is $BOARD_ROOT/P and a command
// named without a path is $BOARD_ROOT/bin/NAME; nothing is looked up in PATH.
// Without BOARD_ROOT the real paths are used, but commands run only on the
// board itself (where /tavener/etc exists), so a daemon started by mistake on
// a workstation never reboots, remounts or reconfigures it.
#pragma once

#include <string>
#include <string_view>

namespace board {

// The board root folder, without a trailing slash; empty for the real board.
std::string root();

// The host path of an absolute board path.
std::string path(std::string_view board_path);

// The host path of a command: "NAME" -> root/bin/NAME, "/x/NAME" -> root/x/NAME.
std::string command(std::string_view name);

// Whether board commands may run: always under a board root, otherwise only
// on the board itself.
bool commands_allowed();

}  // namespace board

// Running the board's commands without a shell.
//
// Every command is given as a word list; its first word is mapped through
// board::command (so it runs from the board root), and each word reaches the
// program unchanged as one argument. No word is ever read by a shell, so text
// that comes from outside (a panel name, an address) cannot change what runs.
// Where commands may not run (board::commands_allowed is false), nothing is
// started and every call reports failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace board {

using Words = std::vector<std::string>;

// Runs the command and waits for it. Returns its wait status (as system()
// does), or -1 when it could not be started or commands are not allowed.
int run(const Words& words);

// The words joined by blanks, for log lines.
std::string describe(const Words& words);

// Runs the stages as a pipeline (stage 1's output into stage 2 and so on),
// waits for all of them and returns at most max_bytes of the last stage's
// output. Empty optional when the pipeline could not be started.
std::optional<std::string> read_pipeline(const std::vector<Words>& stages, size_t max_bytes);

// Starts the command with a pipe to its standard input and returns the
// writing end (close it to let the command finish), or -1.
int open_writer(const Words& words);

}  // namespace board

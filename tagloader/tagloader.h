// The OEM tag loader: checks a package header on `in`, then stores a tag
// package's payload as the board's OEM tag file or passes any other
// package's payload through to `out`. Status lines go to standard error.
#pragma once

namespace tagloader {

int run_tagloader(int argc, char** argv, int in, int out);

}  // namespace tagloader

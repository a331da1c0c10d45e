// tagloader: one stage of the panel board's upgrade pipeline.
#include <csignal>

#include "tagloader.h"

int main(int argc, char** argv) {
  // A closed output pipe is reported as an error line, not a silent death.
  std::signal(SIGPIPE, SIG_IGN);
  return tagloader::run_tagloader(argc, argv, 0, 1);
}

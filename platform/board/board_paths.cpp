/*
 * Maps board paths to host paths by putting BOARD_ROOT in front. The variable is read on every
 * call, so a change takes effect at once.
 */
#include "board_paths.h"

#include <sys/stat.h>

#include <cstdlib>

namespace board {

std::string root() {
  const char* r = std::getenv("BOARD_ROOT");
  if (r == nullptr) return {};
  std::string s(r);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  // A root of "/" counts as empty; otherwise "/bin/awk" would become "//bin/awk".
  if (s == "/") s.clear();
  return s;
}

std::string path(std::string_view board_path) {
  std::string r = root();
  if (board_path.empty() || board_path.front() != '/') r += '/';
  r += board_path;
  return r;
}

std::string command(std::string_view name) {
  if (name.find('/') == std::string_view::npos) {
    std::string p = "/bin/";
    p += name;
    return path(p);
  }
  return path(name);
}

bool commands_allowed() {
  if (std::getenv("BOARD_ROOT") != nullptr) return true;
  struct stat st {};
  return ::stat("/tavener/etc", &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace board

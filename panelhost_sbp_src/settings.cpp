#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "board_exec.h"
#include "int_parse.h"
#include "panelhost.h"

namespace panelhost {
namespace {

constexpr const char* kSbpPortVariable = "PANELHOST_SBP_PORT";
constexpr const char* kBusPortVariable = "PANELHOST_BUS_PORT";
constexpr int kSbpPortDefault = 5253;
constexpr int kBusPortDefault = 6667;

// The port a set variable names, or 0 when its text is not a port.
int parse_port(const char* text) {
  const char* end = nullptr;
  int32_t port = parse_i32(text, 10, &end);
  if (end == text || *end != '\0' || port < 1 || port > 65535) return 0;
  return port;
}

int port_setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  int port = parse_port(v);
  return port ? port : fallback;  // refused at start-up, never reached
}

// A mistyped port must not quietly become the production one.
bool check_port(const char* name) {
  const char* v = std::getenv(name);
  if (!v || parse_port(v)) return true;
  std::fprintf(stderr, "panelhost: %s=\"%s\" is not a port number (1 to 65535)\n", name, v);
  return false;
}

// The board root is resolved once: detaching changes the working folder,
// and every board path and command is formed from it later.
bool resolve_board_root() {
  const char* v = std::getenv("BOARD_ROOT");
  if (!v) return true;
  char resolved[PATH_MAX];
  struct stat st {};
  const char* problem = nullptr;
  if (!*v)
    problem = "empty";
  else if (!::realpath(v, resolved))
    problem = std::strerror(errno);
  else if (::stat(resolved, &st) != 0 || !S_ISDIR(st.st_mode))
    problem = "not a folder";
  if (problem) {
    std::fprintf(stderr, "panelhost: BOARD_ROOT=\"%s\": %s\n", v, problem);
    return false;
  }
  ::setenv("BOARD_ROOT", resolved, 1);
  return true;
}

}  // namespace

bool check_settings() {
  return resolve_board_root() && check_port(kSbpPortVariable) && check_port(kBusPortVariable);
}

int sbp_port() {
  return port_setting(kSbpPortVariable, kSbpPortDefault);
}
int bus_port() {
  return port_setting(kBusPortVariable, kBusPortDefault);
}

long tick_period_ms() {
  // Test-only: end-to-end tests shorten the one-second tick so that 30-tick
  // behaviour (autosave) can be seen in a test run.
  const char* v = std::getenv("PANELHOST_TEST_TICK_MS");
  if (!v || !*v) return 1000;
  int32_t ms = parse_i32(v, 10);
  return ms >= 1 && ms <= 1000 ? ms : 1000;
}

void board_sleep_seconds(unsigned seconds) {
  long ms = static_cast<long>(seconds) * tick_period_ms();
  ::usleep(static_cast<useconds_t>(ms * 1000));
}

void run_board(const board::Words& words) {
  (void)board::run(words);
}
void eeprom_save() {
  run_board({"/etc/init.d/S00eeprom", "save"});
}
void sync_disks() {
  run_board({"sync"});
}

}  // namespace panelhost

#include <unistd.h>

#include <cstdlib>

#include "board_exec.h"
#include "int_parse.h"
#include "panelhost.h"

namespace panelhost {
namespace {

int port_setting(const char* name, int fallback) {
  const char* v = std::getenv(name);
  if (!v || !*v) return fallback;
  const char* end = nullptr;
  int32_t port = parse_i32(v, 10, &end);
  if (*end != '\0' || port < 1 || port > 65535) return fallback;
  return port;
}

}  // namespace

int sbp_port() {
  return port_setting("PANELHOST_SBP_PORT", 5253);
}
int bus_port() {
  return port_setting("PANELHOST_BUS_PORT", 6667);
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

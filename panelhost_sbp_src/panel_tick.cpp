// The one-second tick: sensors, status and alarms, the network poll, the
// delayed commands, the autosave countdown and other interval callbacks.
#include <sys/stat.h>
#include <sys/sysinfo.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "board_files.h"
#include "board_paths.h"
#include "delay_queue.h"
#include "eventloop.h"
#include "format.h"
#include "panelhost.h"
#include "param.h"
#include "sensors.h"

namespace panelhost {
namespace {

DelayQueue delay_queue;
// An unregistered entry stays in the list as null, and a later registration may reuse it.
std::vector<int (*)()> interval_callbacks;
bool quit_flag = false;
long tick_count = 0;
long quit_at_tick = 0;  // the second step of quit runs on the next tick

XadcReadings xadc;

// Remembers the time stamp of the last revision file that was read, so an unchanged file costs one
// stat call.
struct {
  time_t mtime = 0;
  long mtime_ns = 0;
  bool mismatch = false;
  bool absence_reported = false;
} sw_rev;

// The text goes through "%s", so a percent sign in it is not taken as a format.
void set_text(param* p, const std::string& text) {
  param_set_string(p, scratch_printf("%s", text.c_str()));
}

void sensor_step() {
  const XadcReadings& r = read_xadc();
  SystemFigures sys;
  struct sysinfo si {};
  // If the call fails, the system figures keep their initial values and the sensor texts are still
  // produced.
  if (::sysinfo(&si) != 0) {
    std::fprintf(stderr, "sysinfo: %s\n", std::strerror(errno));
  } else {
    for (int i = 0; i < 3; ++i) sys.loads[i] = si.loads[i];
    sys.freeram = si.freeram;
    sys.totalram = si.totalram;
    sys.mem_unit = si.mem_unit;
  }
  SensorTexts t = make_sensor_texts(r, sys);
  State& s = panelhost;
  set_text(s.ps1_voltage, t.ps1);
  set_text(s.ps2_voltage, t.ps2);
  param_set(s.current, t.current);
  set_text(s.power, t.power);
  set_text(s.fpga_temp, t.temperature);
  AlarmEnables en{param_get(s.ps1_alarm) != 0, param_get(s.ps2_alarm) != 0,
                  param_get(s.sw_rev_alarm) != 0};
  // The revision check also updates the required-revision parameter, so it has an effect beyond
  // its result.
  param_set(s.status, compute_panel_status(r.ch[10] >> 8, r.ch[11] >> 8, check_sw_revision(), en));
  set_text(s.loadavg, t.loadavg);
  set_text(s.memory, t.memory);
}

void process_delayed_events() {
  delay_queue.process([](const char* line) {
    // The parser gets a writable copy of the queued line, cut to the buffer size.
    char buf[DelayQueue::kTextRoom];
    std::snprintf(buf, sizeof buf, "%s", line);
    parse_cb(nullptr, buf, 0);
  });
}

}  // namespace

// When the registers cannot be opened, the readings of an earlier call are returned.
const XadcReadings& read_xadc() {
  auto text =
      board::read_file(board::path("/sys/devices/amba.1/f8007100.xadc/registers"), kXadcTextBytes);
  if (!text) {
    std::perror("open xadc");
  } else if (!parse_xadc(*text, xadc)) {
    std::fprintf(stderr, "xadc read too small\n");
  }
  return xadc;
}

bool check_sw_revision() {
  const std::string path = board::path("/tmp/sw-req");
  auto fallback = [] {
    param_set_string(panelhost.swreq, scratch_printf("%s", "1.5"));
    sw_rev.mismatch = false;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    // The fallback is applied once per absence. Clearing the stamp makes a file that appears later
    // count as new.
    if (!sw_rev.absence_reported) {
      fallback();
      sw_rev.absence_reported = true;
      sw_rev.mtime = 0;
      sw_rev.mtime_ns = 0;
    }
    return sw_rev.mismatch;
  }
  if (st.st_mtim.tv_sec == sw_rev.mtime && st.st_mtim.tv_nsec == sw_rev.mtime_ns)
    return sw_rev.mismatch;
  auto raw = board::read_file(path, 10);
  // The stamp is not taken over for an empty or unreadable file, so the next call tries it again.
  if (!raw || raw->empty()) {
    fallback();
    return sw_rev.mismatch;
  }
  sw_rev.mtime = st.st_mtim.tv_sec;
  sw_rev.mtime_ns = st.st_mtim.tv_nsec;
  std::string text = clean_revision_text(*raw);
  sw_rev.mismatch = revision_mismatch(text);
  param_set_string(panelhost.swreq, scratch_printf("%s", text.c_str()));
  sw_rev.absence_reported = false;
  return sw_rev.mismatch;
}

int submit_delayed_event(int32_t ticks, const char* text) {
  assert(ticks != 0 && text);
  return delay_queue.submit(ticks, text);
}

int remove_delayed_event(const char* prefix, size_t len) {
  assert(len >= 1 && len <= std::strlen(prefix));
  return delay_queue.remove(std::string_view(prefix, len));
}

int delayed_command_handler(param*, const char* value) {
  auto cmd = parse_delayed_command(value);
  if (cmd) submit_delayed_event(cmd->ticks, cmd->line.c_str());
  return 0;
}

// Works in two steps. The first call sets the flag and a due tick: at tick 40 it is due at 41,
// which lets the current commands finish. The second call, from the tick or from another command,
// saves and reboots.
int quit_and_reboot(param*, const char*) {
  if (!quit_flag) {
    // The second step is a flag of its own, not a queue entry: a full delay
    // queue must not cancel the reboot.
    quit_flag = true;
    quit_at_tick = tick_count + 1;
    return 0;
  }
  // Cleared so that the tick does not start the second step again.
  quit_at_tick = 0;
  eventloop_stop(panelhost.loop, 3);
  // Whatever is pending reaches the configuration file and the EEPROM before
  // the board goes down.
  if (param_autosave_pending() || !param_save_partially_done()) {
    // The save follows at once, so the pending countdown is dropped.
    param_autosave_cancel();
    save_configuration_at_exit();
  }
  sync_disks();
  board_sleep_seconds(2);
  run_board({"reboot"});
  return 0;
}

void interval_loop_callback_register(int (*cb)()) {
  assert(cb);
  for (auto& entry : interval_callbacks) {
    if (entry == cb) return;
    if (!entry) {
      entry = cb;
      return;
    }
  }
  interval_callbacks.push_back(cb);
}

// Entries are nulled and not erased, so a callback can unregister itself during the tick without
// shifting the ones after it.
void interval_loop_callback_unregister(int (*cb)()) {
  assert(cb);
  for (auto& entry : interval_callbacks)
    if (entry == cb) entry = nullptr;
}

void interval_tick(void*) {
  static int sensor_count = 0;
  ++tick_count;
  // The counter runs from 0 to 5, so the sensors are read on ticks 6, 12, 18 and so on.
  if (sensor_count == 5) {
    sensor_step();
    sensor_count = 0;
  } else {
    ++sensor_count;
  }
  poll_network_status();
  process_delayed_events();
  // Comes after the delayed commands, so those due in this tick still run before the reboot.
  if (quit_at_tick != 0 && tick_count >= quit_at_tick) quit_and_reboot(nullptr, nullptr);
  if (param_autosave_tick(60)) save_configuration();
  // Goes by index and checks the size each time, because a callback may register another and make
  // the vector move its storage. One appended this way already runs in the same tick.
  for (size_t i = 0; i < interval_callbacks.size(); ++i)
    if (interval_callbacks[i]) interval_callbacks[i]();
}

}  // namespace panelhost

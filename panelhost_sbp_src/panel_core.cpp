// The core parameters and commands of slot 0 and the commands' handlers.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "board_paths.h"
#include "delay_queue.h"
#include "event_comm.h"
#include "net_queries.h"
#include "panelhost.h"
#include "param.h"

namespace panelhost {

// Inside the namespace the bare name panelhost means this object, not the namespace.
// register_core_params fills in its parameter pointers, so it must run before the handlers and the
// tick use them.
State panelhost;

namespace {

param* reg_int(const char* name, bool saved = false) {
  param* p = param_register(0, "%s", name);
  if (!saved) param_set_volatile(p);
  return p;
}

param* reg_string(const char* name) {
  param* p = param_register_string(0, "%s", name);
  param_set_volatile(p);
  return p;
}

// The data pointer is handed to the parameter together with the handler; the network commands
// carry their interface index in it.
param* reg_command(const char* name, param_handler_fn handler, void* data = nullptr) {
  param* p = reg_int(name);
  param_custom(p, handler, data);
  return p;
}

int nothing_handler(param*, const char*) {
  return 0;
}

int core_config_save_handler(param*, const char*) {
  sync_disks();
  eeprom_save();
  return 0;
}

// Blocks the calling thread for the whole delay. Longer delays are split into whole seconds and a
// rest: 2500 gives sleep(2) and then usleep(500000). A text that does not parse causes no delay.
int mdelay_handler(param*, const char* value) {
  auto ms = parse_mdelay(value);
  if (!ms) return 0;
  uint32_t rest = *ms;
  if (rest > 1000) {
    ::sleep(rest / 1000);
    rest %= 1000;
  }
  ::usleep(rest * 1000);
  return 0;
}

// Accepts a value only when more than 8333 us passed since the last one
// accepted (one time stamp for every parameter using it).
[[maybe_unused]] int throttle_set_param(param* p, const char* value) {
  // Shared by all callers. A rejected value does not move the stamp, so a steady stream still gets
  // a value through at intervals: with values at 0, 5 and 10 ms, the first and third are taken.
  static timespec last{};
  if (!value) {
    param_notify(p);
    return 0;
  }
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  int64_t us = (now.tv_sec - last.tv_sec) * 1000000LL + (now.tv_nsec - last.tv_nsec) / 1000;
  if (us > 8333) {
    last = now;
    param_set(p, static_cast<int>(std::strtol(value, nullptr, 0)));
  }
  return 0;
}

int default_command(param* p, const char*) {
  // Eth0 stays enabled; its addressing is not part of the factory defaults.
  param_handler(panelhost.net[0].enable, "1");
  // The defaults are loaded before the save, so that the saved file holds them.
  load_factory_defaults(p, "1");
  save_configuration();
  event_comm_broadcast_string("debug Configuration saved to flash.\n");
  return 0;
}

// The interface number travels as the data pointer itself, not as the address of a variable, and
// index_of in the network code turns it back. Since fmt builds every name in the same buffer, a
// pointer it returns is good only until the next fmt call.
void register_net_set(int i) {
  void* index = reinterpret_cast<void*>(static_cast<intptr_t>(i));
  NetSet& n = panelhost.net[i];
  char name[32];
  auto fmt = [&](const char* what) {
    std::snprintf(name, sizeof name, "net%d.%s", i, what);
    return name;
  };
  n.enable = reg_command(fmt("enable"), handle_network_enable_mode, index);
  n.mode = reg_command(fmt("mode"), handle_network_enable_mode, index);
  // Mode 1 stands for addressing that is not static; mode 0 selects the static addresses of the
  // interface file.
  param_set(n.mode, 1);
  n.ipaddr = reg_int(fmt("ipaddr"));
  n.netmask = reg_int(fmt("netmask"));
  n.gateway = reg_int(fmt("gateway"));
  reg_command(fmt("apply"), apply_network_settings, index);
  reg_command(fmt("cancel"), reset_network_settings, index);
  n.status = reg_int(fmt("status"));
}

}  // namespace

// A failed save arms the autosave, so the tick comes back to it later. The EEPROM save runs in
// both cases, and the result is that of the file save alone.
int save_configuration() {
  int rc = param_save_all(panelhost.panel_name, board::path(kConfigFile).c_str());
  if (rc != 0) {
    std::fprintf(stderr, "Configuration not saved; trying again later\n");
    param_autosave_arm();
  }
  eeprom_save();
  return rc;
}

// Tries twice at once, because no later tick can be relied on here. Each failure arms the autosave
// again, which is why it is cancelled after both attempts.
int save_configuration_at_exit() {
  if (save_configuration() == 0) return 0;
  param_autosave_cancel();
  int rc = save_configuration();
  param_autosave_cancel();
  return rc;
}

// The loading flag and the two broadcast lines bracket the reset, so the flag must be cleared
// again on the way out. The value argument is ignored.
int load_factory_defaults(param* p, const char*) {
  event_comm_broadcast_string("loading_factory_defaults=1\n");
  param_set_loading_defaults(1);
  param_default_slot(p);
  param_set_loading_defaults(0);
  event_comm_broadcast_string("loading_factory_defaults=0\n");
  event_comm_broadcast_string("debug Factory defaults loaded.\n");
  return 0;
}

void register_core_params(const std::string& board_rev_text) {
  State& s = panelhost;
  s.dip_switch = reg_int("id.dip_switch");

  // Registered directly, because reg_string would mark the name as volatile.
  s.panel_name = param_register_string(0, "%s", "id.panel_name");
  std::string mac = get_eth_mac_addr(0);
  param_set_default_string(s.panel_name, "TessaritePanel %s",
                           mac.empty() ? "00:00:00:00:00:00" : mac.c_str());
  // From here on, setting a different name stores it and also renews the SLP announcement.
  param_custom(s.panel_name, panel_name_handler, nullptr);

  s.prod_name = reg_string("id.prod_name");
  param_set_default_string(s.prod_name, "%s", "TessaritePanel");
  s.board_rev = reg_string("id.board_rev");
  param_set_quiet_string(s.board_rev, board_rev_text.c_str());
  s.slot = reg_int("id.slot_id");
  param_set_quiet(s.slot, 0);
  s.loadavg = reg_string("id.loadavg");
  s.memory = reg_string("id.memory");
  s.swreq = reg_string("id.swreq");
  s.ps1_voltage = reg_string("id.ps1_voltage");
  s.ps2_voltage = reg_string("id.ps2_voltage");
  s.current = reg_int("id.current");
  s.power = reg_string("id.power");
  s.fpga_temp = reg_string("id.fpga_temp");
  s.status = reg_int("card.status");

  for (int i = 0; i < kInterfaces; ++i) register_net_set(i);

  s.tessarite_ip = reg_int("tessaNET.tessariteIP");
  s.ftp_port = reg_int("tessaNET.tessariteFTPPort");
  s.send_logs = reg_int("tessaNET.sendLogs");
  s.panel_slot = reg_int("tessaNET.panelSlot");
  // Needs the four parameters above: it sets them and, when it falls back to the default address,
  // reads them again to write the file.
  load_tessanet_settings();

  // Unlike reg_int, this leaves the parameter non-volatile and gives it a default. The read-only
  // switch uses it for the same reason, with default 0.
  auto alarm_enable = [](const char* name, int def) {
    param* p = param_register(0, "%s", name);
    param_set_default(p, def);
    return p;
  };
  s.no_conn_alarm = alarm_enable("pers.no_conn_alarm", 1);
  s.ps1_alarm = alarm_enable("pers.ps1_volt_alarm", 1);
  s.ps2_alarm = alarm_enable("pers.ps2_volt_alarm", 1);
  s.sw_rev_alarm = alarm_enable("pers.sw_rev_alarm", 1);
  s.fan_alarm = alarm_enable("pers.fan_alarm", 1);
  s.readonly = alarm_enable("pers.readonly", 0);

  reg_command("config.default", load_factory_defaults);
  reg_command("core_config_save", core_config_save_handler);
  reg_string("reboot");
  reg_command("+", delayed_command_handler);
  reg_command("mdelay", mdelay_handler);
  // These two names are registered with an empty handler, so giving either as a command has no
  // effect.
  reg_command("//", nothing_handler);
  reg_command("#", nothing_handler);
  reg_command("quit", quit_and_reboot);
  reg_command("default", default_command);
  s.upgrade = reg_string("upgrade");
  reg_int("smpte.status");
}

}  // namespace panelhost

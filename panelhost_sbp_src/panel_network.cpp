// Network settings of eth0 and eth1, the DIP switch and the switcher link.
#include <arpa/inet.h>
#include <unistd.h>

#include <cassert>
#include <cstdio>

#include "board_files.h"
#include "board_paths.h"
#include "gpio.h"
#include "net_files.h"
#include "net_queries.h"
#include "panelhost.h"
#include "param.h"

namespace panelhost {
namespace {

constexpr const char* kTessanetFile = "/root/tessaNET.cfg";
constexpr const char* kSyslogFile = "/tavener/etc/syslog.conf";

std::string eth_conf_path(int i) {
  return board::path("/tavener/etc/eth" + std::to_string(i) + ".conf");
}

// Valid only for parameters registered with an interface number as their data, as register_net_set
// does.
int index_of(param* p) {
  int i = static_cast<int>(reinterpret_cast<intptr_t>(p->data));
  assert(i >= 0 && i < kInterfaces);
  return i;
}

// inet_network of a text as a 32-bit host-order value (-1 when unparsable).
int32_t network_of(const std::string& text) {
  return static_cast<int32_t>(::inet_network(text.c_str()));
}

void set_addresses_from(int i, const EthConf& c) {
  NetSet& n = panelhost.net[i];
  param_set(n.ipaddr, static_cast<int32_t>(ntohl(c.address)));
  param_set(n.netmask, static_cast<int32_t>(ntohl(c.netmask)));
  param_set(n.gateway, static_cast<int32_t>(ntohl(c.gateway)));
}

void refresh(int i, int link) {
  update_netstatus_url(i, link);
  update_network_settings(i);
}

}  // namespace

// A call without a value changes nothing. Otherwise the default handler runs first, because the
// choice below reads the parameters back instead of looking at the value.
int handle_network_enable_mode(param* p, const char* value) {
  if (!value) return 0;
  int i = index_of(p);
  default_handler(p, value);
  NetSet& n = panelhost.net[i];
  // Eth0 takes the file's addresses when the DIP switch is 0 and the mode is static; eth1 has no
  // switch and depends on its enable instead. In other cases the addresses are zeroed. If the file
  // cannot be read, they stay as they were.
  bool static_from_file = i == 0 ? param_get(panelhost.dip_switch) == 0 && param_get(n.mode) == 0
                                 : param_get(n.enable) != 0 && param_get(n.mode) == 0;
  if (static_from_file) {
    auto conf = read_eth_conf(eth_conf_path(i));
    if (conf) {
      set_addresses_from(i, *conf);
      std::printf("net %d ip %d\n", i, static_cast<int32_t>(ntohl(conf->address)));
      std::fflush(stdout);
    }
  } else {
    param_set(n.ipaddr, 0);
    param_set(n.netmask, 0);
    param_set(n.gateway, 0);
  }
  return 0;
}

void update_network_settings(int i) {
  assert(i >= 0 && i < kInterfaces);
  NetSet& n = panelhost.net[i];
  auto conf = read_eth_conf(eth_conf_path(i));
  // Without a file eth0 counts as enabled and eth1 as disabled.
  param_set(n.enable, conf ? conf->enable : (i == 0 ? 1 : 0));
  int mode_from_file = (conf && conf->static_mode != 0) ? 0 : 1;
  int mode = mode_from_file;
  if (i == 0) {
    // For eth0 the switch outranks the file: position 1 forces mode 1, and 2 or 3 force mode 0.
    // With a static file and the switch at 1 the result is mode 1; at 0 the file decides.
    int dip = read_dip_switch();
    if (dip == 1)
      mode = 1;
    else if (dip == 2 || dip == 3)
      mode = 0;
  }
  param_set(n.mode, mode);

  // The addresses shown are the live ones, not those of the file. An address that does not parse
  // becomes 0 and leaves the netmask parameter untouched.
  int32_t a = network_of(get_eth_ip_addr(i));
  param_set(n.ipaddr, a == -1 ? 0 : a);
  int32_t m = network_of(get_eth_netmask(i));
  if (a != -1) param_set(n.netmask, m == -1 ? 0 : m);
  int32_t g = network_of(get_default_gateway());
  bool in_subnet =
      a != 0 && g != 0 && g != -1 &&
      ((static_cast<uint32_t>(a) ^ static_cast<uint32_t>(g)) & static_cast<uint32_t>(m)) == 0;
  param_set(n.gateway, in_subnet ? g : 0);
}

// Status 0 means no link, 1 a link with an address, 2 a link still without one. Eth0 alone is
// announced over SLP and supplies the upgrade URL, which is cleared when there is no address text.
void update_netstatus_url(int i, int link) {
  assert(i >= 0 && i < kInterfaces);
  std::string text;
  if (!link) {
    param_set(panelhost.net[i].status, 0);
  } else {
    text = get_eth_ip_addr(i).substr(0, 31);
    if (text.size() > 6 && text.compare(0, 7, "0.0.0.0") != 0) {
      param_set(panelhost.net[i].status, 1);
      if (i == 0)
        slp_file(text, sbp_port(), get_eth_mac_addr(0), param_get_string(panelhost.panel_name));
    } else {
      param_set(panelhost.net[i].status, 2);
    }
  }
  if (i == 0)
    param_set_string(panelhost.upgrade,
                     text.empty() ? "" : ("http://" + text + "/cgi-bin/upgrade").c_str());
}

// Does its work on every fifth call. An interface whose status equals its link state is left
// alone, so one at status 2 is refreshed at each round until it gets an address.
void poll_network_status() {
  static int count = 0;
  static bool eth1_seen = false;
  if (++count < 5) return;
  count = 0;
  for (int i = 0; i < kInterfaces; ++i) {
    NetSet& n = panelhost.net[i];
    int link = get_eth_link_state(i == 0 ? "eth0" : "eth1");
    // Eth1's file is read once before the enable test, so ENABLE_IF=1 in it
    // turns the interface on.
    if (i == 1 && !eth1_seen) {
      // Set before the read, so the file is tried once even if it is absent.
      eth1_seen = true;
      auto conf = read_eth_conf(eth_conf_path(1));
      if (conf) param_handler(n.enable, std::to_string(conf->enable).c_str());
      if (param_get(n.enable) == 0) continue;
      refresh(1, link);
      continue;
    }
    if (param_get(n.enable) == 0) continue;
    if (i == 0) {
      int dip = read_dip_switch();
      if (param_get(panelhost.dip_switch) != dip) {
        // A moved switch is stored and then falls through to the refresh, even if the status
        // already matches the link.
        param_set(panelhost.dip_switch, dip);
      } else if (param_get(n.status) == link) {
        continue;
      }
    } else if (param_get(n.status) == link) {
      continue;
    }
    refresh(i, link);
  }
}

int apply_network_settings(param* p, const char*) {
  int i = index_of(p);
  NetSet& n = panelhost.net[i];
  param_set(n.status, 0);
  run_board({"/tavener/bin/netifctrl", "eth" + std::to_string(i), "stop"});
  // The old record is the base, so addresses that may not be set now keep their values from the
  // file.
  auto file = read_eth_conf(eth_conf_path(i));
  EthConf rec = file.value_or(EthConf{});
  rec.name = i == 0 ? "eth0" : "eth1";
  rec.enable = i == 0 ? 1 : param_get(n.enable);
  rec.static_mode = param_get(n.mode) == 0 ? 1 : 0;
  // Eth0's addresses are taken from the parameters only while the switch is at 0; in other
  // positions those in the file survive.
  bool may_set = i == 0 ? read_dip_switch() == 0 : param_get(n.enable) != 0;
  if (rec.enable && rec.static_mode && may_set) {
    rec.address = htonl(static_cast<uint32_t>(param_get(n.ipaddr)));
    rec.netmask = htonl(static_cast<uint32_t>(param_get(n.netmask)));
    rec.gateway = htonl(static_cast<uint32_t>(param_get(n.gateway)));
  }
  bool changed = !file || rec.enable != file->enable || rec.static_mode != file->static_mode ||
                 rec.address != file->address || rec.netmask != file->netmask ||
                 rec.gateway != file->gateway;
  if (changed && write_eth_conf(eth_conf_path(i), rec)) {
    sync_disks();
    eeprom_save();
  }
  // Must come before the reset, which reloads the switcher-link parameters from their file and
  // would discard unsaved edits.
  save_tessanet_settings();
  reset_network_settings(p, nullptr);
  // The first call merely schedules the reboot for the next tick, so this handler still returns to
  // its caller.
  quit_and_reboot(nullptr, nullptr);
  return 0;
}

int reset_network_settings(param* p, const char*) {
  int i = index_of(p);
  refresh(i, get_eth_link_state(i == 0 ? "eth0" : "eth1"));
  load_tessanet_settings();
  return 0;
}

void load_tessanet_settings() {
  State& s = panelhost;
  auto cfg = read_tessanet_cfg(board::path(kTessanetFile));
  int dip = read_dip_switch();
  // Without a file nothing is configured, so nothing is sent anywhere.
  TessanetCfg rec = cfg.value_or(TessanetCfg{0, 21, 0, 0});
  // Slot and send-logs are taken before any save, so that the file written
  // below and the parameters agree.
  param_set(s.panel_slot, rec.slot);
  param_set(s.send_logs, rec.send_logs);
  if (cfg && dip != 2 && dip != 3) {
    param_set(s.tessarite_ip, static_cast<int32_t>(ntohl(cfg->address)));
    param_set(s.ftp_port, cfg->ftp_port);
  } else {
    // The save builds its record from the parameters, so address and port have to be set before it
    // is called.
    param_set(s.tessarite_ip, static_cast<int32_t>(::inet_network("192.168.0.123")));
    param_set(s.ftp_port, 21);
    save_tessanet_settings();
  }
}

void save_tessanet_settings() {
  State& s = panelhost;
  TessanetCfg rec;
  rec.address = htonl(static_cast<uint32_t>(param_get(s.tessarite_ip)));
  rec.ftp_port = static_cast<int16_t>(param_get(s.ftp_port));
  rec.send_logs = static_cast<int16_t>(param_get(s.send_logs));
  rec.slot = param_get(s.panel_slot);
  const std::string path = board::path(kTessanetFile);
  auto file = read_tessanet_cfg(path);
  // An unchanged record ends here, which spares the remounts and the write.
  if (file && *file == rec) return;

  // The root file system is made writable just for this write and then set back to read-only.
  run_board({"mount", "-o", "remount,rw", "/"});
  write_tessanet_cfg(path, rec);
  run_board({"mount", "-o", "remount,ro", "/"});
  sync_disks();

  // The old record was read before the write, so it still shows what changed. A new port or slot
  // alone leaves the syslog file as it is.
  if (!file || rec.send_logs != file->send_logs || rec.address != file->address) {
    const std::string syslog = board::path(kSyslogFile);
    if (rec.send_logs == 1) {
      if (!board::write_file_atomic(syslog, format_syslog_conf(rec.address)))
        std::perror("fopen for writing");
      eeprom_save();
    } else if (::access(syslog.c_str(), F_OK) == 0) {
      ::unlink(syslog.c_str());
      eeprom_save();
    }
  }
}

}  // namespace panelhost

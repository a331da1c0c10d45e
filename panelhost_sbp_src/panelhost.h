// The daemon's process-wide state: references to the core parameters of
// slot 0 and the loop, shared by start-up, tree, tick and network code.
#pragma once

#include <cstdint>
#include <string>

#include "board_exec.h"

struct eventloop;
struct param;
struct scl_node;

namespace panelhost {

struct NetSet {
  param* enable = nullptr;
  param* mode = nullptr;
  param* ipaddr = nullptr;
  param* netmask = nullptr;
  param* gateway = nullptr;
  param* status = nullptr;
};

struct State {
  eventloop* loop = nullptr;
  param* upgrade = nullptr;
  param* dip_switch = nullptr;
  param* prod_name = nullptr;
  param* panel_name = nullptr;
  param* slot = nullptr;
  param* board_rev = nullptr;
  param* loadavg = nullptr;
  param* memory = nullptr;
  param* ps1_voltage = nullptr;
  param* ps2_voltage = nullptr;
  param* current = nullptr;
  param* power = nullptr;
  param* fpga_temp = nullptr;
  param* swreq = nullptr;
  param* status = nullptr;
  param* tessarite_ip = nullptr;
  param* send_logs = nullptr;
  param* ftp_port = nullptr;
  param* panel_slot = nullptr;
  NetSet net[2];
  param* no_conn_alarm = nullptr;
  param* ps1_alarm = nullptr;
  param* ps2_alarm = nullptr;
  param* fan_alarm = nullptr;
  param* readonly = nullptr;
  param* sw_rev_alarm = nullptr;
};
extern State panelhost;

constexpr int kInterfaces = 2;
constexpr const char* kConfigFile = "/tavener/etc/panelhost.conf";
constexpr const char* kSoftwareRevision = "1.5 build 530";
constexpr const char* kUploadFile = "/tmp/uploaded_file.bin";
constexpr const char* kUpgradeProgram = "upgrade_action_sim";  // a board command: /bin/NAME
constexpr const char* kStoredPackageFile = "/tavener/upload/package-11.bin";

// Settings (environment).
// Checked before anything starts: a port variable that is set must hold a
// port, and BOARD_ROOT (when set) is made absolute and must be a folder.
// Each problem is one line on standard error; false when there is one.
bool check_settings();
int sbp_port();         // PANELHOST_SBP_PORT, default 5253
int bus_port();         // PANELHOST_BUS_PORT, default 6667
long tick_period_ms();  // 1000; PANELHOST_TEST_TICK_MS shortens it for tests only
// Sleeps that stand for board settling times; shortened with the tick.
void board_sleep_seconds(unsigned seconds);

// Board commands; exit status ignored as on the board.
void run_board(const board::Words& words);
void eeprom_save();  // "/etc/init.d/S00eeprom save"
void sync_disks();   // "sync"

// Start-up pieces (panel_core.cpp).
void register_core_params(const std::string& board_rev_text);
int load_factory_defaults(param* p, const char* value);
// param_save_all to the config file, then the EEPROM save. A failed write
// keeps the old file and re-arms the autosave countdown, so the change is
// tried again; returns 0, or -1 on failure.
int save_configuration();
// The save on the way out: tried once more when the first attempt fails.
int save_configuration_at_exit();
// Reads saved parameters from a file through the loop; the card-protocol
// server starts when the file has been read to its end (or cannot be opened).
void read_config_file(const std::string& host_path);

// Protocol tree (panel_tree.cpp).
void build_sbp_tree();
int send_product_report_tick();
void update_eth0_access();

// Tick (panel_tick.cpp).
void interval_tick(void* data);
int submit_delayed_event(int32_t ticks, const char* text);
int remove_delayed_event(const char* prefix, size_t len);
int delayed_command_handler(param* p, const char* value);
int quit_and_reboot(param* p, const char* value);
void interval_loop_callback_register(int (*cb)());
void interval_loop_callback_unregister(int (*cb)());

// Software upload (panel_upload.cpp): paths, hooks and the reaping tick.
void register_upload();
struct XadcReadings;
const XadcReadings& read_xadc();
bool check_sw_revision();

// Network (panel_network.cpp).
int handle_network_enable_mode(param* p, const char* value);
int apply_network_settings(param* p, const char* value);
int reset_network_settings(param* p, const char* value);
void update_netstatus_url(int index, int link);
void update_network_settings(int index);
void poll_network_status();
void load_tessanet_settings();
void save_tessanet_settings();

// SLP (panel_slp.cpp).
void slp_file(const std::string& address, int port, const std::string& id, const std::string& name);
int panel_name_handler(param* p, const char* value);

}  // namespace panelhost

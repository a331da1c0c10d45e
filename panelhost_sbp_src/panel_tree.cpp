// The protocol tree that Consolo shows: registry nodes, seven menus, the
// parameters with their links, the access rules and the frame icon.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "board_files.h"
#include "board_paths.h"
#include "event_comm.h"
#include "net_queries.h"
#include "panelhost.h"
#include "param.h"
#include "sbp/constraint.h"
#include "sbp/ext_obj.h"
#include "sbp/menu.h"
#include "sbp/sbp.h"
#include "sbp/sbp_link.h"
#include "sbp/sbp_param.h"
#include "scl.h"

namespace panelhost {
namespace {

constexpr int kSlot = 0;

// Values run from 0 in list order, so a text's position is its value: {"Static", "DHCP"} makes
// Static 0 and DHCP 1. update_eth0_access compares against such numbers, so inserting or
// reordering texts changes what stored values mean.
constraint* choices(std::initializer_list<const char*> texts) {
  constraint* c = constraint_alloc_choices(static_cast<int>(texts.size()));
  int value = 0;
  for (const char* t : texts) constraint_add_choice(c, value++, t);
  return c;
}

// No menu is passed in: a row lands in the menu allocated last, so the order of calls in
// build_sbp_tree is the layout. A row without a constraint gets a null constraint of its own.
sbp_param* add(uint16_t oid, const char* name, int type, int size, int access, int widget,
               constraint* c = nullptr, unsigned count = 0) {
  return sbp_param_alloc_with_slot(kSlot, oid, name, type, size, access, 0, widget, count,
                                   c ? c : constraint_alloc_null());
}

// A read-only text parameter linked to a core parameter over the bus.
void text_row(uint16_t oid, const char* name, const char* core, int access = SBP_READONLY,
              int widget = 1) {
  sbp_param_link_bus(core, add(oid, name, SBP_STRING, 32, access, widget));
}

// A parameter whose value is a fixed text taken literally (never a format).
void literal_row(uint16_t oid, const char* name, int widget, const char* text) {
  sbp_param* p = add(oid, name, SBP_STRING, 32, SBP_READONLY, widget);
  p->data[0] = custom_auto_literal(p, text, nullptr);
}

// Last step of the write hooks below; len must not be negative, because the cast would turn it
// into a huge size.
int write_bus(const char* text, int len) {
  return event_comm_write(nullptr, text, static_cast<size_t>(len));
}

// Moves Apply (0x1504) and Cancel (0x1505) together, so an edit offers both and a press withdraws
// both.
void set_buttons(int access) {
  sbp_param_set_access_by_oid(kSlot, 0x1504, access);
  sbp_param_set_access_by_oid(kSlot, 0x1505, access);
}

// Write hook of the editable network rows: an edit unlocks the buttons first, then goes out on the
// bus. The buttons stay unlocked whatever write_bus returns, and the caller gets that result.
int apply_cancel_enable_hook(const char* text, int len) {
  set_buttons(SBP_READWRITE);
  return write_bus(text, len);
}

// Counterpart of apply_cancel_enable_hook: a press locks both buttons until another edit unlocks
// them, which keeps the same change from being applied twice in a row.
int apply_pressed_hook(const char* text, int len) {
  set_buttons(SBP_READONLY);
  return write_bus(text, len);
}

int cancel_pressed_hook(const char* text, int len) {
  return apply_pressed_hook(text, len);
}

// The report is handled before the access update because update_eth0_access reads the DIP switch
// and method back from the parameters, not from the value passed here.
int method_report_handler(scl_node* node, const char* value) {
  sbp_param_report_handler(node, value);
  update_eth0_access();
  return 0;
}

// The first call is only the starting position being reported, so it leaves Apply locked. Each
// later call unlocks Apply but not Cancel, then goes on to refresh the access rules. The flag is
// static, so it is cleared once per process.
int dip_switch_report_handler(scl_node* node, const char* value) {
  static bool first = true;
  if (!first) sbp_param_set_access_by_oid(kSlot, 0x1504, SBP_READWRITE);
  first = false;
  return method_report_handler(node, value);
}

// The slot is sorted before the trap goes out, so a client that reacts by reading the slot again
// finds the new order. A null value does nothing.
int menu_node_handler(scl_node* node, const char* value) {
  if (!value) return 0;
  sbp_param_sort_slot(node->slot);
  sbp_send_trap_with_slot(0, SBP_TRAP_SLOT_CHANGED, 0, 0);
  return 0;
}

// The length leaves out the terminating zero, so clients receive the bare text.
int log_node_handler(scl_node* node, const char* value) {
  if (value) sbp_send_raw_with_slot(node->slot, value, static_cast<unsigned>(std::strlen(value)));
  return 0;
}

// Text that is not a number counts as 0 through atoi. The log line prints the value read back from
// the parameter code rather than the text received.
int loading_factory_defaults_handler(scl_node* node, const char* value) {
  if (!value) return 0;
  param_set_loading_defaults(std::atoi(value));
  std::fprintf(stderr, "CAN: %s=%d\n", node->name, param_get_loading_defaults());
  return 0;
}

// A missing parameter reads as 0, the same as the first choice of a list, so callers cannot tell
// the two apart.
int raw_int(uint16_t oid) {
  sbp_param* p = sbp_param_find_with_slot(kSlot, oid);
  return p ? std::atoi(sbp_param_get_data_raw(p)) : 0;
}

// The icon is optional: without the file no parameter or image object is made. The buffer is one
// byte larger than the biggest accepted file, so a full read of 1024 bytes means too large and
// 1023 still passes.
void frame_icon() {
  FILE* f = std::fopen(board::path("/www/media/tavener/t-logo.png").c_str(), "rb");
  if (!f) return;
  uint8_t bytes[1024];
  size_t n = std::fread(bytes, 1, sizeof bytes, f);
  std::fclose(f);
  if (n >= sizeof bytes) return;  // too large for the image object
  sbp_param* p = add(0xFE06, "FRAME ICON", SBP_INT16, 2, SBP_READONLY, 1);
  sbp_param_auto_elements(p, "1");
  // Has to follow the add directly, since it acts on the last entry: the parameter stays in the
  // slot but is not shown as a menu row.
  menu_remove_last_oid(nullptr);
  ext_obj_alloc_image_with_slot(kSlot, 1, 0, bytes, static_cast<unsigned>(n));
}

}  // namespace

// Only DIP value 0 (User Settings) leaves the network to the user. DIP 0 with method 0 (Static)
// opens the method and the three addresses; DIP 0 with method 1 (DHCP) opens the method alone; DIP
// 2 (Factory 1) locks all four. It must run again whenever either value changes, which the two
// report handlers see to.
void update_eth0_access() {
  int dip = raw_int(0x1520);
  int method = raw_int(0x1500);
  sbp_param_set_access_by_oid(kSlot, 0x1500, dip == 0 ? SBP_READWRITE : SBP_READONLY);
  int addresses = dip == 0 && method == 0 ? SBP_READWRITE : SBP_READONLY;
  for (uint16_t oid : {0x1501, 0x1502, 0x1503}) sbp_param_set_access_by_oid(kSlot, oid, addresses);
}

// Runs once at start-up, after the bus client is created and before the configuration file is
// read. Registry nodes come first, then the menus in display order, each followed by its rows.
// Links go by core parameter name, so a name here must match the one registered in the core.
void build_sbp_tree() {
  scl_node_alloc_with_slot(kSlot, "debug", sbp_debug_node_handler, nullptr, nullptr);
  scl_node_alloc_with_slot(kSlot, "debug.can", sbp_debug_node_handler, nullptr, nullptr);
  scl_node_alloc_with_slot(kSlot, "debug.panelhost", sbp_debug_node_handler, nullptr, nullptr);
  scl_node_alloc_with_slot(kSlot, "menu", menu_node_handler, nullptr, nullptr);
  scl_node_alloc_with_slot(kSlot, "Log:", log_node_handler, nullptr, nullptr);
  scl_node_alloc_with_slot(kSlot, "loading_factory_defaults", loading_factory_defaults_handler,
                           nullptr, nullptr);

  menu_alloc_with_slot(kSlot, 0, 0, -1, "Hardware");
  sbp_param_link_bus("smpte.status", add(0x0201, "SMPTE Status", SBP_INT16, 2, SBP_READONLY, 1));
  menu_remove_last_oid(nullptr);
  // Pairs of a number and a text, closed by -1 and nullptr. The texts follow the status bits from
  // 1 upwards, in step with compute_panel_status: bit 2 is PSU1, 4 is PSU2, 8 the revision and 16
  // the suppressed alarm. A status of 20 therefore means PSU2 plus a suppressed alarm.
  constraint* alarms =
      __constraint_alloc_alarm(2, "No active connection to PX7-CR", 2, "PSU1 voltage out of range",
                               2, "PSU2 voltage out of range", 1, "Required Sw Revision Mismatch",
                               0, "Alarm suppressed", -1, nullptr);
  sbp_param_link_bus("card.status",
                     add(0x0202, "Panel Status", SBP_INT16, 2, SBP_READONLY, 12, alarms));
  text_row(0x0210, "PSU1 Voltage (V)", "id.ps1_voltage");
  text_row(0x0211, "PSU2 Voltage (V)", "id.ps2_voltage");
  sbp_param_link_bus("id.current", add(0x0205, "Current (mA)", SBP_INT16, 2, SBP_READONLY, 1));
  text_row(0x0208, "Power (W)", "id.power");
  text_row(0x0206, "Processor Temp", "id.fpga_temp");
  text_row(0x0209, "CPU Usage", "id.loadavg");
  text_row(0x020A, "RAM Available", "id.memory");

  menu_alloc_next_with_slot(kSlot, -1, "Product");
  text_row(0x0110, "Panel Name", "id.panel_name", SBP_READWRITE, 3);
  text_row(0x0105, "Product", "id.prod_name");
  literal_row(0x0102, "Supplier", 1, "Tavener Labs Ltd.");
  text_row(0x0108, "Board Rev", "id.board_rev");
  // Read once while the tree is built, so a later change of the variable has no effect. Only an
  // unset variable gives "N/A"; an empty one is shown empty.
  const char* serial = std::getenv("SERIAL");
  literal_row(0x0106, "Serial Number", 1, serial ? serial : "N/A");
  literal_row(0x010B, "Software Rev", 1, kSoftwareRevision);
  text_row(0x010D, "Sw. Rev Req", "id.swreq");

  menu_alloc_group_with_slot(kSlot, "Config");
  menu_alloc_next_with_slot(kSlot, -1, "Ethernet");
  sbp_param_add_label_with_slot(kSlot, "Ethernet 1");
  auto mac = read_command_output(mac_query(0));
  literal_row(0, "MAC Address", 13, mac ? mac->c_str() : "N/A");
  sbp_param_link_bus("net0.status", add(0x1506, "Ethernet Status", SBP_INT16, 2, SBP_READONLY, 7,
                                        choices({"Link Down", "OK", "No IP Address"})));
  sbp_param_link_bus_custom("id.dip_switch", dip_switch_report_handler, event_comm_write_default,
                            add(0x1520, "Current DIP Switch", SBP_INT16, 2, SBP_READONLY, 7,
                                choices({"User Settings", "DHCP", "Factory 1", "Factory 2"})));
  sbp_param_link_bus_custom(
      "net0.mode", method_report_handler, apply_cancel_enable_hook,
      add(0x1500, "Method", SBP_INT16, 2, SBP_READWRITE, 9, choices({"Static", "DHCP"})));
  // The address rows differ only in OID, names and starting access; sharing the hook means an edit
  // to any of them unlocks Apply and Cancel.
  auto address_row = [](uint16_t oid, const char* name, const char* core, int access) {
    sbp_param_link_bus_custom(core, sbp_param_report_handler, apply_cancel_enable_hook,
                              add(oid, name, SBP_INT32, 4, access, 14));
  };
  address_row(0x1501, "IP Address", "net0.ipaddr", SBP_READONLY);
  address_row(0x1502, "Subnet Mask", "net0.netmask", SBP_READONLY);
  address_row(0x1503, "Default Gateway", "net0.gateway", SBP_READONLY);
  // Needs the DIP switch, method and address rows to exist already; it sets their access before
  // any report has arrived.
  update_eth0_access();
  address_row(0x7000, "Tessarite IP Address", "tessaNET.tessariteIP", SBP_READWRITE);
  sbp_param_link_bus_custom("tessaNET.sendLogs", sbp_param_report_handler, apply_cancel_enable_hook,
                            add(0x7004, "Sending Logs to Frame", SBP_INT16, 2, SBP_READWRITE, 9,
                                choices({"Disabled", "Enabled"})));
  // Built by hand because choices() would number the entries 0 and 1, while here the value has to
  // be the port number itself.
  constraint* ftp = constraint_alloc_choices(2);
  constraint_add_choice(ftp, 21, "21");
  constraint_add_choice(ftp, 8821, "8821");
  sbp_param_link_bus_custom("tessaNET.tessariteFTPPort", sbp_param_report_handler,
                            apply_cancel_enable_hook,
                            add(0x7002, "Tessarite FTP Port", SBP_INT16, 2, SBP_READWRITE, 9, ftp));
  sbp_param_link_bus("tessaNET.tessariteCommPort", add(0x7003, "Tessarite Comm Port", SBP_INT16, 2,
                                                       SBP_READONLY, 7, choices({"3333"})));
  sbp_param_link_bus_custom("tessaNET.panelSlot", sbp_param_report_handler,
                            apply_cancel_enable_hook,
                            add(0x7001, "Panel ID", SBP_INT16, 2, SBP_READWRITE, 9,
                                choices({"Master", "Sat. 1", "Sat. 2"})));
  // Both buttons start locked, as there is nothing to apply or cancel until an edit passes through
  // apply_cancel_enable_hook.
  sbp_param_link_bus_custom(
      "net0.apply", sbp_param_report_handler, apply_pressed_hook,
      add(0x1504, "", SBP_INT16_ARRAY, 2, SBP_READONLY, 12, choices({"Apply Changes"})));
  sbp_param_link_bus_custom(
      "net0.cancel", sbp_param_report_handler, cancel_pressed_hook,
      add(0x1505, "", SBP_INT16_ARRAY, 2, SBP_READONLY, 12, choices({"Cancel"})));

  menu_alloc_next_with_slot(kSlot, -1, "Panel Name, Permission");
  sbp_param_add_label_with_slot(kSlot, "Panel Name's Setting");
  // Shows the parameter made in the Product menu a second time instead of allocating another, so
  // that menu must be built first.
  menu_add_oid(nullptr, 0x0110);
  sbp_param_add_label_with_slot(kSlot, "Configurations Lock");
  sbp_param_add_description_with_slot(kSlot, "Prevent parameter modifications via Consolo.");
  sbp_param_link_bus("pers.readonly", add(0x0601, "Edit Permission", SBP_INT16, 2, SBP_READWRITE, 7,
                                          choices({"Unlocked", "Locked"})));

  menu_alloc_next_with_slot(kSlot, -1, "Alarm Enables");
  sbp_param_add_label_with_slot(kSlot, "Alarm Enable");
  sbp_param_link_bus("pers.ps1_volt_alarm",
                     add(0x1600, "PSU1 Voltage Out of Range", SBP_INT16, 2, SBP_READWRITE, 8,
                         choices({"Disabled", "Enabled"})));
  sbp_param_link_bus("pers.ps2_volt_alarm",
                     add(0x1601, "PSU2 Voltage Out of Range", SBP_INT16, 2, SBP_READWRITE, 8,
                         choices({"Disabled", "Enabled"})));
  sbp_param_link_bus("pers.sw_rev_alarm", add(0x1603, "Sw Revision Mismatch", SBP_INT16, 2,
                                              SBP_READWRITE, 8, choices({"Disabled", "Enabled"})));

  menu_alloc_next_with_slot(kSlot, -1, "Load/Save");
  sbp_param_add_label_with_slot(kSlot, "Global Settings");
  sbp_param_add_description_with_slot(kSlot,
                                      "Pressing this button resets all Consolo parameters and "
                                      "values (except ethernet settings) to the factory defaults.");
  sbp_param_link_bus("config.default", add(0x1700, "", SBP_INT16, 2, SBP_READWRITE, 11,
                                           choices({"Load Factory Defaults"})));
  sbp_param_link_bus("upgrade", add(0xFF02, "", SBP_STRING, 48, SBP_READONLY, 1));
  menu_remove_last_oid(nullptr);
  sbp_param* elements = add(0xFF0B, "", SBP_INT16_ARRAY, 2, SBP_READONLY, 1, nullptr, 2);
  sbp_param_auto_elements(elements, "%d");
  menu_remove_last_oid(nullptr);

  frame_icon();
  // Sorting comes last so that it covers every parameter added above, the icon included.
  sbp_param_sort_slot(kSlot);
}

}  // namespace panelhost

namespace panelhost {

// Interval callback: every fourth call sends the value report of "Product"
// to every card-protocol client.
int send_product_report_tick() {
  // Counts the skipped calls: three return early, the fourth resets the count and sends.
  static int count = 0;
  if (count < 3) {
    ++count;
    return 0;
  }
  count = 0;
  sbp_param* p = sbp_param_find_with_slot(0, 0x0105);
  if (!p) {
    // build_sbp_tree must have run before the first report, so a missing row is treated as fatal.
    // main makes stdout line-buffered, so the newline gets this text out before abort, which need
    // not flush.
    std::printf("No param 0x%04x on slot %d\n", 0x0105, 0);
    std::abort();
  }
  sbp_msg msg{};
  msg.src = SBP_SLOT_BASE;
  msg.dst = SBP_HOST_ADDRESS;
  msg.type = SBP_TYPE_VALUE_REPORT;
  // The payload is written in place, limited to SBP_MAX_PAYLOAD, and the returned size becomes the
  // message length.
  msg.length = static_cast<unsigned>(sbp_param_output(p, msg.payload, SBP_MAX_PAYLOAD));
  if (sbp_write(&msg) != 0) {
    std::printf("sbp_write failed, exiting\n");
    std::abort();
  }
  return 0;
}

}  // namespace panelhost

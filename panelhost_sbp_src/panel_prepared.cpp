/*
 * Handlers and hooks that adjust access rights or bus output and then pass their text on, plus
 * writers of one-line key files. The eth1 hooks change the two button nodes before writing to the
 * bus, and the method handler derives the access of the address nodes from the enable and method
 * values. The datasafe pair works in order: start redirects the bus to a file, and stop ends that
 * and reads the file back as configuration.
 */
#include "panel_prepared.h"

#include <fcntl.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "board_files.h"
#include "board_paths.h"
#include "event_comm.h"
#include "net_files.h"
#include "panelhost.h"
#include "param.h"
#include "sbp/sbp_link.h"
#include "sbp/sbp_param.h"
#include "scl.h"

namespace panelhost {
namespace {

int write_bus(const char* text, int len) {
  return event_comm_write(nullptr, text, static_cast<size_t>(len));
}

void set_eth1_buttons(int access) {
  sbp_param_set_access_by_oid(0, 0x1514, access);
  sbp_param_set_access_by_oid(0, 0x1515, access);
}

// A node that does not exist reads as 0, the same as a stored zero.
int raw_int(uint16_t oid) {
  sbp_param* p = sbp_param_find_with_slot(0, oid);
  return p ? std::atoi(sbp_param_get_data_raw(p)) : 0;
}

int write_key_line(const std::string& host_path, const std::string& line) {
  if (!board::write_file_atomic(host_path, line)) {
    std::fprintf(stderr, "open %s: %s\n", host_path.c_str(), std::strerror(errno));
    return -1;
  }
  return 0;
}

std::string last_ftp_target;

}  // namespace

int eth1_apply_cancel_enable_hook(const char* text, int len) {
  set_eth1_buttons(SBP_READWRITE);
  return write_bus(text, len);
}

// Pressing either button locks both until the enable hook unlocks them again.
int eth1_apply_pressed_hook(const char* text, int len) {
  set_eth1_buttons(SBP_READONLY);
  return write_bus(text, len);
}

int eth1_cancel_pressed_hook(const char* text, int len) {
  return eth1_apply_pressed_hook(text, len);
}

// Both values are read before the report handler runs. The method node is writable while eth1 is
// enabled; the three address nodes also need method 0.
int eth1_method_report_handler(scl_node* node, const char* value) {
  int enable = raw_int(0x1518);
  int method = raw_int(0x1510);
  sbp_param_report_handler(node, value);
  sbp_param_set_access_by_oid(0, 0x1510, enable != 0 ? SBP_READWRITE : SBP_READONLY);
  for (uint16_t oid : {0x1511, 0x1512, 0x1513})
    sbp_param_set_access_by_oid(0, oid, enable != 0 && method == 0 ? SBP_READWRITE : SBP_READONLY);
  return 0;
}

int datasafe_start_hook(const char* text, int len) {
  std::fputs("datasafe start\n", stderr);
  int fd =
      ::open(board::path("/tmp/datasafe").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  // When the file cannot be opened, the text is not written to the bus and the hook returns 0.
  if (fd < 0) {
    std::perror("open");
    return 0;
  }
  event_comm_redirect(nullptr, fd);
  return write_bus(text, len);
}

int datasafe_stop_hook(const char* text, int len) {
  std::fputs("datasafe stop\n", stderr);
  // The redirection has to end before the file is read, or the output caused by its lines could
  // land in the same file.
  event_comm_redirect(nullptr, -1);
  read_config_file(board::path("/tmp/datasafe"));
  return write_bus(text, len);
}

int ftp_target_handler(scl_node* node, const char* value) {
  if (value) {
    std::string target;
    if (const char* p = std::strstr(value, "FTP to ")) {
      p += 7;
      const char* comma = std::strchr(p, ',');
      if (comma && comma - p <= 18) target.assign(p, comma);
    }
    if (target != last_ftp_target) last_ftp_target = target;
  }
  return sbp_param_report_handler(node, value);
}

// The reference is to the stored string, so its content changes with later reports.
const std::string& ftp_target() {
  return last_ftp_target;
}

int parse_value_after_equals(const char* line) {
  const char* eq = line ? std::strchr(line, '=') : nullptr;
  return eq ? std::atoi(eq + 1) : 0;
}

int write_key_text(const std::string& host_path, const char* key, const char* text) {
  return write_key_line(host_path, std::string(key) + "=" + text + "\n");
}

int write_key_int(const std::string& host_path, const char* key, int value) {
  return write_key_line(host_path, std::string(key) + "=" + std::to_string(value) + "\n");
}

int write_key_address(const std::string& host_path, const char* key, uint32_t address) {
  return write_key_line(host_path, std::string(key) + "=" + dotted(address) + "\n");
}

// The value is broadcast but not stored in the parameter.
int broadcast_param_handler(param* p, const char* value) {
  std::string line = p->name;
  if (value) line += std::string("=") + value;
  line += "\n";
  event_comm_broadcast_string(line.c_str());
  return 0;
}

}  // namespace panelhost

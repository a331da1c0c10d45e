// Hooks, handlers and writers that this panel's tree does not attach: the
// eth1 counterparts of the access rules (the tree has no eth1 page), the
// recording of bus output into a file, the FTP target node, and single-key
// file writers. They follow the same rules as the attached ones.
#pragma once

#include <cstdint>
#include <string>

struct param;
struct scl_node;

namespace panelhost {

int eth1_apply_cancel_enable_hook(const char* text, int len);
int eth1_apply_pressed_hook(const char* text, int len);
int eth1_cancel_pressed_hook(const char* text, int len);
int eth1_method_report_handler(scl_node* node, const char* value);

int datasafe_start_hook(const char* text, int len);
int datasafe_stop_hook(const char* text, int len);

int ftp_target_handler(scl_node* node, const char* value);
const std::string& ftp_target();  // the last target kept
int parse_value_after_equals(const char* line);

// Replace a file with the one line "KEY=VALUE\n"; 0, or -1 ("open %s: %m").
int write_key_text(const std::string& host_path, const char* key, const char* text);
int write_key_int(const std::string& host_path, const char* key, int value);
int write_key_address(const std::string& host_path, const char* key,
                      uint32_t address_network_order);
// Parameter handler that only broadcasts "NAME=VALUE\n" (or "NAME\n").
int broadcast_param_handler(param* p, const char* value);

}  // namespace panelhost

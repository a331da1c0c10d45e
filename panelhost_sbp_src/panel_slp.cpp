// The SLP announcement: "/tmp/slp.xml" and the slptool registration.
#include <arpa/inet.h>
#include <sys/wait.h>

#include <cstdio>
#include <cstring>

#include "board_exec.h"
#include "board_files.h"
#include "board_paths.h"
#include "net_queries.h"
#include "panelhost.h"
#include "param.h"
#include "slp_text.h"

namespace panelhost {
namespace {

// A normal exit is logged as its exit code; a failed start or an end by signal is logged as the
// raw status.
void run_slptool(const board::Words& words) {
  int status = board::run(words);
  int code = status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : status;
  std::fprintf(stderr, "%s: %d\n", slptool_log_line(words).c_str(), code);
}

}  // namespace

void slp_file(const std::string& address, int port, const std::string& id,
              const std::string& name) {
  in_addr_t a = ::inet_network(address.c_str());
  // Without a usable address the earlier file and registration stay in place.
  if (address.empty() || a == 0 || a == static_cast<in_addr_t>(-1)) return;
  if (!board::write_file_atomic(board::path("/tmp/slp.xml"),
                                slp_properties_xml(address, port, id, name))) {
    std::perror("slp_file:fopen");
    return;
  }
  // The old entry for this address and port is removed first, so that a changed name replaces it.
  run_slptool(slptool_deregister_words(address, port));
  run_slptool(slptool_register_words(address, port, id, name));
}

int panel_name_handler(param* p, const char* value) {
  if (!value) {
    param_notify(p);
    return 0;
  }
  // An unchanged name is neither stored again nor announced.
  if (std::strcmp(value, param_get_string(p)) == 0) return 0;
  // Copied before the handler runs, so the announcement does not depend on the caller's buffer
  // afterwards.
  std::string name = value;
  default_string_handler(p, value);
  slp_file(get_eth_ip_addr(0), sbp_port(), get_eth_mac_addr(0), name);
  return 0;
}

}  // namespace panelhost

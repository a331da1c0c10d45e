// panelhost: the daemon of the control panel's board. One thread, one event
// loop: options, core parameters, event bus, protocol tree, configuration
// file, card-protocol server, then the loop until a quit.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "board_exec.h"
#include "board_paths.h"
#include "event_comm.h"
#include "eventloop.h"
#include "iobuf.h"
#include "mib/mib.h"
#include "mib/sbp_param_snmp.h"
#include "panelhost.h"
#include "param.h"
#include "sbp/sbp.h"
#include "sbp/sbp_link.h"
#include "sensors.h"
#include "stop_signals.h"

namespace panelhost {
namespace {

int stored_slot = 0;
bool sbp_started = false;
// Until the file has been read to its end, a save would replace the lines
// not yet read with defaults.
bool config_loaded = false;

void log_to_syslog() {
  int fd = board::open_writer({"logger", "-t", "panelhost"});
  if (fd < 0) return;
  ::dup2(fd, 1);
  ::dup2(fd, 2);
  ::close(fd);
}

void start_sbp() {
  if (sbp_started) return;
  sbp_started = true;
  static std::string product = param_get_string(panelhost.prod_name);
  sbp_init(product.c_str(), stored_slot, panelhost.loop, nullptr);
  // Storm messages at most once a tick: a second on the board.
  sbp_set_report_interval_us(tick_period_ms() * 1000);
  sbp_set_up_server_with_tcp_no_delay(sbp_port(), 1);
  sbp_send_trap_with_slot(0, SBP_TRAP_SLOT_CHANGED, 0, 0);
}

void config_file_done(int fd) {
  param_autosave_cancel();
  config_loaded = true;
  start_sbp();
  if (fd != -1) {
    param_set_loading_config(0);
    ::close(fd);
  }
}

// Hand-edited files may end in CR LF: the CR is not part of the value.
int config_line(iobuf* reader, char* line, int len) {
  if (len > 0 && line[len - 1] == '\r') line[--len] = '\0';
  return parse_only_persistent_cb(reader, line, len);
}

void config_reader_shutdown(int fd, void* data) {
  iobuf_free(static_cast<iobuf*>(data));
  config_file_done(fd);
}

int product_report_callback() {
  return send_product_report_tick();
}

void init_bus_and_tree(eventloop* loop, int slot) {
  stored_slot = slot < 0 ? 0 : slot;
  // The numeric address: "localhost" may resolve to an IPv6 address first,
  // while the bus listens on IPv4 loopback only.
  event_comm_create_client_with_tcp_no_delay("127.0.0.1", bus_port(), loop, scl_parse_cb, 1);
  build_sbp_tree();
  mib_init_snmp("panelhost4410", "30");
  interval_loop_callback_register(product_report_callback);
  register_upload();
}

}  // namespace

void read_config_file(const std::string& path) {
  // Non-blocking: a FIFO at the path must not hold up the start.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  std::fprintf(stderr, "Read config file %s, fd=%d\n", path.c_str(), fd);
  struct stat st {};
  if (fd >= 0 && (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))) {
    ::close(fd);
    fd = -1;
    std::fprintf(stderr, "read config file: not a regular file\n");
  } else if (fd < 0) {
    std::perror("read config file");
  }
  if (fd < 0) {
    config_file_done(-1);
    return;
  }
  // Editors on other systems may start the file with a UTF-8 byte-order mark;
  // left in, it would become part of the first setting's name.
  unsigned char mark[3];
  if (::pread(fd, mark, sizeof mark, 0) == sizeof mark &&
      std::memcmp(mark, "\xEF\xBB\xBF", sizeof mark) == 0)
    ::lseek(fd, sizeof mark, SEEK_SET);
  param_set_loading_config(1);
  iobuf* reader = iobuf_alloc(fd, config_line);
  if (reader) {
    // One damaged line must not cost the valid lines after it, and a last
    // line without its newline is still a line.
    reader->skip_long_lines = 1;
    reader->last_line_at_eof = 1;
  }
  if (!reader || eventloop_fd(panelhost.loop, fd, iobuf_read_lines, reader) != 0) {
    if (reader) iobuf_free(reader);
    config_file_done(fd);
    return;
  }
  eventloop_fd_shutdown_handler(panelhost.loop, fd, config_reader_shutdown);
}

}  // namespace panelhost

int main(int argc, char** argv) {
  using namespace panelhost;
  // "-dump" is taken before option parsing, which would read it as -d -u -m -p
  // and detach.
  bool dump = argc > 1 && std::strcmp(argv[1], "-dump") == 0;
  install_signal_handlers();
  if (!check_settings()) return 2;
  if (!dump) {
    int opt;
    bool detach = false, syslog = false;
    while ((opt = ::getopt(argc, argv, "dlc:")) != -1) {
      if (opt == 'd') detach = true;
      if (opt == 'l') syslog = true;
    }
    if (detach) {
      if (::daemon(0, 0) != 0) std::perror("daemon");
      syslog = true;
    }
    if (syslog) log_to_syslog();
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);

  param_autosave_cancel();
  const XadcReadings& adc = read_xadc();
  register_core_params(format_board_rev(adc.ch[3], adc.ch[2]));
  param_autosave_cancel();

  update_netstatus_url(0, 1);
  update_network_settings(0);

  eventloop* loop = eventloop_alloc();
  panelhost::panelhost.loop = loop;
  long period = tick_period_ms();
  eventloop_timeout(loop, period / 1000, (period % 1000) * 1000, interval_tick, nullptr);
  eventloop_set_interval(loop);
  watch_stop_signals(loop);
  event_comm_set_up_server_with_tcp_no_delay(loop, bus_port(), 1);
  init_bus_and_tree(loop, param_get(panelhost::panelhost.slot));

  if (dump) {
    sbp_param_dump_c_table(0, argc > 2 ? std::atoi(argv[2]) : 0);
    std::fflush(stdout);
    return 0;
  }

  eventloop_run_once(loop);
  read_config_file(board::path(kConfigFile));
  int rc = eventloop_run(loop);

  // A stop signal takes this same path: what is pending is saved.
  if (config_loaded && (param_autosave_pending() || !param_save_partially_done()))
    save_configuration_at_exit();
  sync_disks();
  board_sleep_seconds(3);
  eventloop_free(loop);
  return rc == kStoppedBySignal ? 0 : rc;
}

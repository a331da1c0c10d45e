// The configuration file as the daemon reads it: bytes through the line
// reader into the persistent-parameter parser.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "iobuf.h"
#include "param.h"
#include "quiet_code_under_test.h"

namespace {

void set_up() {
  param_register(0, "id.slot_id");
  param_register_string(0, "id.panel_name");
  param_register_dropdown(0, "net0.mode");
  param_register_binary(0, "id.key");
  param_set_volatile(param_register(0, "status.temp"));
  param_set_persist_level(param_register_string(0, "net0.ipaddr"), 7);
  // Diagnostics of unknown lines are expected; keep the run quiet.
  quiet_code_under_test();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (set_up(), true);
  (void)ready;
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) return 0;
  int big = 1 << 20;
  setsockopt(sv[1], SOL_SOCKET, SO_SNDBUF, &big, sizeof(big));
  setsockopt(sv[0], SOL_SOCKET, SO_RCVBUF, &big, sizeof(big));
  struct iobuf* iob = iobuf_alloc(sv[0], parse_only_persistent_cb);
  // Read as the daemon reads its file: a last line without newline counts.
  iob->skip_long_lines = size > 0 && (data[0] & 1);
  iob->last_line_at_eof = 1;
  size_t off = 0;
  int rc = 0;
  // Feed in pieces so lines straddle reads, then end the file.
  while (rc == 0) {
    if (off < size) {
      size_t n = size - off < 700 ? size - off : 700;
      ssize_t w = write(sv[1], data + off, n);
      if (w > 0) off += static_cast<size_t>(w);
    } else if (sv[1] >= 0) {
      close(sv[1]);
      sv[1] = -1;
    }
    rc = iobuf_read_lines(sv[0], iob);
  }
  iobuf_free(iob);
  close(sv[0]);
  if (sv[1] >= 0) close(sv[1]);
  param_autosave_cancel();
  return 0;
}

// A small card-protocol device for end-to-end tests: an event bus on a free
// loopback port with the program as its first client, a parameter tree in
// slot 0 and the card-protocol server on a free port. Prints
// "sbp=<port> bus=<port>" and runs until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <vector>

#include "event_comm.h"
#include "eventloop.h"
#include "mib/mib.h"
#include "mib/sbp_param_snmp.h"
#include "param.h"
#include "sbp/constraint.h"
#include "sbp/ext_obj.h"
#include "sbp/menu.h"
#include "sbp/sbp.h"
#include "sbp/sbp_link.h"
#include "sbp/sbp_param.h"

namespace {

// Whatever arrives on standard input is read and thrown away. End of input (0) and a read error
// (-1) both give 1, the value main expects back from eventloop_run for a normal exit; data gives
// 0.
int stdin_closed(int fd, void*) {
  char buf[64];
  ssize_t n = read(fd, buf, sizeof(buf));
  return n <= 0 ? 1 : 0;
}

// Runs before build_tree, which links its entries to these parameters by name. The names are
// registered without the slot, but param_find needs it in front, as in "slot0_id.supplier".
void register_core(void) {
  param_set_volatile(param_register_string(0, "id.supplier"));
  param_set_string(param_find("slot0_id.supplier"), "Tavener Labs Ltd.");
  param_register(0, "cfg.level");
  param_register(0, "net.mode");
  param_set_default_string(param_register_string(0, "id.panel_name"), "Panel");
  // Makes gain.0 to gain.3. The count must agree with the 4 elements of "Gains" in build_tree,
  // just as the three labels agree with "Labels".
  for (int i = 0; i < 4; ++i) param_set_volatile(param_register(0, "gain.%d", i));
  for (int i = 0; i < 3; ++i) param_set_volatile(param_register_string(0, "label.%d", i));
  param_set_volatile(param_register_binary(0, "blob"));
  param_register(0, "cfg.big");
  param_set_quiet(param_set_volatile(param_register(0, "ro.value")), 7);
}

void build_tree(void) {
  menu_alloc_with_slot(0, 0, 0, -1, "Status");
  sbp_param_add_label_with_slot(0, "Hardware");
  sbp_param* supplier = sbp_param_alloc_with_slot(0, 0x0102, "Supplier", SBP_STRING, 32,
                                                  SBP_READONLY, 0, 3, 1, constraint_alloc_null());
  sbp_param_link_bus("id.supplier", supplier);
  sbp_param* ro = sbp_param_alloc_with_slot(0, 0x0205, "Read Only", SBP_INT16, 2, SBP_READONLY, 0,
                                            3, 1, constraint_alloc_null());
  sbp_param_link_bus("ro.value", ro);

  menu_alloc_group_with_slot(0, "Network");
  sbp_param* level = sbp_param_alloc_with_slot(0, 0x0201, "Level", SBP_INT16, 2, SBP_READWRITE, 0,
                                               3, 1, constraint_alloc_range(0, 100));
  sbp_param_link_bus("cfg.level", level);
  sbp_param_set_snmp_oid(level, "1.3.6.1.4.1.61837.1.1.30.5");
  // The choices are a variable argument list, so the closing nullptr has to stay last when one is
  // added.
  sbp_param* mode =
      sbp_param_alloc_with_slot(0, 0x0202, "Mode", SBP_INT16, 2, SBP_READWRITE, 0, 4, 1,
                                constraint_alloc_choices_list(0, "Static", "DHCP", nullptr));
  sbp_param_link_bus("net.mode", mode);
  sbp_param* name = sbp_param_alloc_with_slot(0, 0x0203, "Panel Name", SBP_STRING, 32,
                                              SBP_READWRITE, 0, 5, 1, constraint_alloc_null());
  sbp_param_link_bus("id.panel_name", name);
  sbp_param* gains =
      sbp_param_alloc_with_slot(0, 0x0204, "Gains", SBP_INT16_ARRAY, 2, SBP_READWRITE, 0, 3, 4,
                                constraint_alloc_range(-100, 100));
  // The pattern stands for one parameter per element, here gain.0 to gain.3, unlike the single
  // name given to sbp_param_link_bus.
  sbp_param_link_array("gain.%d", gains);
  sbp_param* labels = sbp_param_alloc_with_slot(0, 0x0206, "Labels", SBP_STRING_ARRAY, 16,
                                                SBP_READWRITE, 0, 5, 3, constraint_alloc_null());
  sbp_param_link_array("label.%d", labels);
  sbp_param* blob = sbp_param_alloc_with_slot(0, 0x0207, "Blob", SBP_BINARY, 1, SBP_READWRITE, 0, 3,
                                              8, constraint_alloc_null());
  sbp_param_link_bus("blob", blob);
  sbp_param* big = sbp_param_alloc_with_slot(0, 0x0208, "Big", SBP_INT32, 4, SBP_READWRITE, 0, 3, 1,
                                             constraint_alloc_null());
  sbp_param_link_bus("cfg.big", big);

  // A fixed pattern that can be computed again to check the bytes read back: image[0] is 3,
  // image[1] is 10, and image[37] is 262 cut to 6. It repeats after 256 bytes.
  std::vector<uint8_t> image(600);
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7 + 3);
  ext_obj_alloc_image_with_slot(0, 0, 2, image.data(), static_cast<unsigned>(image.size()));
  sbp_param_sort_slot(0);
}

}  // namespace

int main() {
  eventloop* loop = eventloop_alloc();
  // Port 0 lets the system pick a free port, so the real number has to be asked for afterwards,
  // before the client below can connect.
  event_comm_set_up_server_with_tcp_no_delay(loop, 0, 1);
  int bus_port = event_comm_server_port();
  register_core();
  event_comm_create_client_with_tcp_no_delay("127.0.0.1", bus_port, loop, scl_parse_cb, 1);
  sbp_init("TestDevice", 0, loop, nullptr);
  build_tree();
  mib_init_snmp("testdev", "30");
  sbp_set_up_server_with_tcp_no_delay(0, 1);
  std::printf("sbp=%d bus=%d\n", sbp_server_port(), bus_port);
  // Standard output to a pipe is fully buffered, so without the flush a parent process would wait
  // for the ports while the loop runs.
  std::fflush(stdout);
  // Ties the life of the device to its parent: when the other end of descriptor 0 closes,
  // stdin_closed returns 1.
  eventloop_fd(loop, 0, stdin_closed, nullptr);
  return eventloop_run(loop) == 1 ? 0 : 1;
}

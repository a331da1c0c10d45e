// Arbitrary byte streams through the card-protocol frame reader and the
// dispatcher, in pieces of varying size as TCP may deliver them.
#include <cstdint>
#include <cstdio>
#include <vector>

#include "mib/mib.h"
#include "param.h"
#include "sbp/constraint.h"
#include "sbp/ext_obj.h"
#include "sbp/menu.h"
#include "sbp/sbp.h"
#include "sbp/sbp_link.h"
#include "sbp/sbp_param.h"
#include "scl.h"

namespace {

// Stands in for each output callback below: it drops the text and returns 1 whatever the input.
int discard(const char*, int) {
  return 1;
}

// Ties a parameter to a new node in the same slot: the node carries the parameter as its last
// argument, and the parameter gets the node as its parser. Returning p lets the call wrap an
// allocation.
sbp_param* with_node(sbp_param* p, const char* name) {
  scl_node* node = scl_node_alloc_with_slot(p->slot, name, sbp_param_report_handler, discard, p);
  sbp_param_set_parser(p, node);
  return p;
}

// Populates slot 0 with parameters of scalar, string, binary and array types, so that frames can
// address real objects. Must run once, before the first frame is dispatched.
void build_device() {
  std::freopen("/dev/null", "w", stdout);
  sbp_init("Fuzz", 0, nullptr, nullptr);
  menu_alloc_with_slot(0, 0, 0, -1, "Status");
  sbp_param_add_label_with_slot(0, "Hardware");
  sbp_param* i16 = sbp_param_alloc_with_slot(0, 0x0201, "i16", SBP_INT16, 2, 1, 0, 3, 1,
                                             constraint_alloc_range(-100, 100));
  sbp_param_link_bus_full("i16", nullptr, discard, discard, i16, "5", 0);
  sbp_param* i32 = sbp_param_alloc_with_slot(0, 0x0202, "i32", SBP_INT32, 4, 1, 0, 3, 1,
                                             constraint_alloc_null());
  sbp_param_link_bus_full("i32", nullptr, discard, discard, i32, "-7", 0);
  sbp_param* str =
      sbp_param_alloc_with_slot(0, 0x0203, "str", SBP_STRING, 32, 1, 0, 3, 1,
                                constraint_alloc_string_choices_list("a", "b", nullptr));
  sbp_param_link_bus_full("str", nullptr, discard, discard, str, "text", 0);
  sbp_param* bin = sbp_param_alloc_with_slot(0, 0x0204, "bin", SBP_BINARY, 1, 1, 0, 3, 16,
                                             constraint_alloc_null());
  sbp_param_link_bus_full("bin", nullptr, discard, discard, bin, nullptr, 0);
  menu_alloc_group_with_slot(0, "Config");
  sbp_param* arr =
      with_node(sbp_param_alloc_with_slot(0, 0x0301, "arr", SBP_INT16_ARRAY, 2, 1, 0, 3, 4,
                                          constraint_alloc_choices_list(0, "x", "y", nullptr)),
                "arr");
  // The three arrays take different element patterns: a bare "%d", a prefixed "s%d", and "9",
  // which has no conversion at all.
  sbp_param_auto_elements(arr, "%d");
  sbp_param* sarr = with_node(sbp_param_alloc_with_slot(0, 0x0302, "sarr", SBP_STRING_ARRAY, 8, 1,
                                                        0, 3, 3, constraint_alloc_null()),
                              "sarr");
  sbp_param_auto_elements(sarr, "s%d");
  sbp_param* iarr = with_node(sbp_param_alloc_with_slot(0, 0x0303, "iarr", SBP_INT32_ARRAY, 4, 1, 0,
                                                        3, 2, constraint_alloc_null()),
                              "iarr");
  sbp_param_auto_elements(iarr, "9");
  // Unlike the parameters above, this one passes 0 where they pass 1 after the size, and it gets
  // neither a bus link nor a node.
  sbp_param_alloc_with_slot(0, 0x0304, "ro", SBP_INT16, 2, 0, 0, 3, 1, constraint_alloc_null());
  std::vector<uint8_t> image(700);
  // The cast wraps at 256, so the bytes run 0 to 255 repeatedly and the last, index 699, is 187.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i);
  ext_obj_alloc_image_with_slot(0, 0, 1, image.data(), static_cast<unsigned>(image.size()));
  ext_obj_alloc_constraint_with_slot(0, 0, constraint_alloc_range(0, 3));
  // Comes after the last parameter allocation, so the sort covers all of them.
  sbp_param_sort_slot(0);
  mib_init_snmp("fuzz", "1");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The device is built on the first input and kept, so parameter changes made by one input are
  // still there for the next.
  static bool ready = false;
  if (!ready) {
    build_device();
    ready = true;
  }
  // Guards both the read of data[0] and the decrement of size, which would wrap around from 0.
  if (size == 0) return 0;
  // The first byte chooses the piece size, as one TCP read might cut.
  size_t piece = (data[0] % 64) + 1;
  // The size byte is not part of the stream. A first byte of 65, for example, gives pieces of 65 %
  // 64 + 1 = 2 bytes.
  ++data;
  --size;
  // A fresh reader for each input: a frame left incomplete by the previous one cannot run into
  // this stream.
  sbp_frame_reader reader;
  sbp_frame_reader_init(&reader);
  static sbp_msg msg;
  size_t pos = 0;
  while (pos < size) {
    // The last piece is cut to what is left: 10 bytes in pieces of 4 end at 4, 8 and 10.
    size_t end = pos + piece < size ? pos + piece : size;
    // One piece may hold several frames or only part of one. The feed reports how much it took,
    // and the rest is offered again, so the loop relies on each call consuming bytes or returning
    // an error. A partial frame waits in the reader for the next piece.
    while (pos < end) {
      size_t used = 0;
      sbp_frame_status st = sbp_frame_reader_feed(&reader, data + pos, end - pos, &used, &msg);
      pos += used;
      if (st == SBP_FRAME_BAD_MAGIC || st == SBP_FRAME_TOO_LONG)
        return 0;  // the connection would be closed here
      if (st == SBP_FRAME_READY) sbp_handle_frame(&msg);
    }
  }
  return 0;
}

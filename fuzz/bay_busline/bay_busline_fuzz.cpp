// Bus lines into parameters and registry nodes: every kind of parameter
// handler and the slot-prefix parser take outside text here.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

#include "param.h"
#include "quiet_code_under_test.h"
#include "scl.h"

namespace {

int g_array[4];

int node_handler(struct scl_node*, const char*) {
  return 0;
}

void set_up() {
  param_register(0, "count");
  param_register_string(0, "name");
  param_register_dropdown(0, "choice");
  param_register_binary(0, "blob");
  struct param* lo = param_register(0, "lo");
  struct param* hi = param_register(0, "hi");
  param_set_quiet(hi, 100);
  param_limit(param_register(0, "limited"), lo, hi);
  param_custom_int_array(param_set_volatile(param_register(0, "array")), g_array, 4);
  param_custom(param_register(0, "noisy"), default_noisy_handler, nullptr);
  param_register_legacy(0, param_find("slot0_count"), "old.count");
  param_register_const(0, 5);
  param_register(237, "far");
  scl_node_alloc_with_slot(0, "count", node_handler, nullptr, nullptr);
  // Diagnostics of unknown lines are expected; keep the run quiet.
  quiet_code_under_test();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static bool ready = (set_up(), true);
  (void)ready;
  // The reader hands each line without its newline, NUL-terminated.
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    std::string line = text.substr(start, nl - start);
    std::string copy = line;
    parse_cb(nullptr, line.data(), static_cast<int>(line.size()));
    parse_only_persistent_cb(nullptr, copy.data(), static_cast<int>(copy.size()));
    size_t sep = copy.find_first_of(" =");
    scl_node_find(copy.substr(0, sep).c_str());
    start = nl + 1;
  }
  return 0;
}

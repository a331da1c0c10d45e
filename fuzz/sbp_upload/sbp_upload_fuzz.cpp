// Input: a stream of requests, each one byte of type (0x40 + n % 3), one
// byte of length (0..255, plus 5 when the type byte's top bit is set, so
// 260 is reachable) and that many payload bytes.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "eventloop.h"
#include "sbp/sbp_msg.h"
#include "sbp/upload.h"

namespace {

eventloop* setup() {
  static char dir[] = "/tmp/sbp_upload_fuzz_XXXXXX";
  if (!mkdtemp(dir)) std::abort();
  static std::string file = std::string(dir) + "/upload.bin";
  static std::string store = std::string(dir) + "/store/package.bin";
  upload_configure(file.c_str(), nullptr, store.c_str());
  std::atexit([] {
    unlink(file.c_str());
    unlink(store.c_str());
    rmdir((std::string(dir) + "/store").c_str());
    rmdir(dir);
  });
  return eventloop_alloc();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static eventloop* loop = setup();
  uint8_t payload[SBP_MAX_PAYLOAD];
  size_t pos = 0;
  while (pos + 2 <= size) {
    uint8_t type = data[pos];
    int len = data[pos + 1] + ((type & 0x80) ? 5 : 0);
    pos += 2;
    std::memset(payload, 0, sizeof payload);
    size_t n = size - pos < static_cast<size_t>(len) ? size - pos : static_cast<size_t>(len);
    std::memcpy(payload, data + pos, n);
    pos += n;
    // Keep fuzzed sizes small, so each finish's CRC pass stays quick.
    if (len >= 32) payload[28] = payload[29] = 0;
    int r = 0;
    switch (type % 3) {
      case 0:
        r = upload_begin(payload, len, "Fuzz");
        break;
      case 1:
        r = upload_data(payload, len);
        break;
      default:
        r = upload_finish(payload, len, loop);
        break;
    }
    if (r < 0 || r > static_cast<int>(SBP_MAX_PAYLOAD)) std::abort();
  }
  return 0;
}

// One process-wide sink under a lock; the environment switch is read once.
#include "tl_debug_output.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace win32 {

namespace {
struct Sink {
  std::mutex mutex;
  std::function<void(std::string_view)> fn;
  Sink() {
    const char* v = std::getenv("TL_DEBUG_OUTPUT");
    if (v && std::strcmp(v, "1") == 0)
      fn = [](std::string_view t) { std::fwrite(t.data(), 1, t.size(), stderr); };
  }
};
Sink& sink() {
  static Sink* s = new Sink;  // usable from threads that outlive static destruction
  return *s;
}
}  // namespace

void OutputDebugString(std::string_view text) {
  Sink& s = sink();
  std::lock_guard<std::mutex> lk(s.mutex);
  if (s.fn) s.fn(text);
}

void SetDebugOutputSink(std::function<void(std::string_view)> fn) {
  Sink& s = sink();
  std::lock_guard<std::mutex> lk(s.mutex);
  s.fn = std::move(fn);
}

bool DebugOutputEnabled() {
  Sink& s = sink();
  std::lock_guard<std::mutex> lk(s.mutex);
  return static_cast<bool>(s.fn);
}

}  // namespace win32

// Failure injection, tracing, IRQL bookkeeping and bug checks.
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <map>
#include <mutex>

#include "km_internal.h"

namespace kmdf::impl {
namespace {

// Keeps the support state the rest of the kernel layer leans on: armed failures, a bounded trace
// log, a per-thread IRQL and the fatal stop. InjectFailure arms a rule under a point name, and
// ShouldFail, called with the same name, uses up its skips and then its failures. Trace and
// KmTraceMessage filter by level, format a line and hand it to Record, from which TraceLog later
// copies. Rules and trace lines have separate mutexes, while the IRQL is thread-local and needs
// none.
struct Rule {
  unsigned skip;
  NTSTATUS status;
  unsigned times;  // 0 = unlimited
};
std::mutex g_fail_mu;
// Never destroyed: the system may be stopped from other objects' destructors.
std::map<std::string, Rule>& g_rules() {
  static auto* p = new std::map<std::string, Rule>();
  return *p;
}

std::mutex g_trace_mu;
// Never destroyed: the system may be stopped from other objects' destructors.
std::deque<std::string>& g_trace() {
  static auto* p = new std::deque<std::string>();
  return *p;
}
// Beyond this count Record drops the oldest line for each new one; the optional trace file is not
// trimmed.
constexpr size_t kTraceKeep = 20000;
bool g_trace_running = false;

// A new thread starts at PASSIVE_LEVEL, and raising on one thread leaves the others alone.
thread_local KIRQL t_irql = PASSIVE_LEVEL;

// The most detailed level recorded: KMDF_TRACE_LEVEL (1 critical ... 5
// verbose), by default warnings and errors, as a trace session would enable.
UCHAR MaxLevel() {
  // Read once, on first use, so later changes to the environment have no effect. Text without a
  // number gives 0 and, like 6, falls back to the default.
  static const UCHAR level = [] {
    const char* text = std::getenv("KMDF_TRACE_LEVEL");
    int n = text ? std::atoi(text) : 0;
    return static_cast<UCHAR>(n >= 1 && n <= 5 ? n : TRACE_LEVEL_WARNING);
  }();
  return level;
}

const char* TraceFile() {
  static const char* path = std::getenv("KMDF_TRACE_FILE");
  return path;
}

void Record(const char* text) {
  std::lock_guard lock(g_trace_mu);
  g_trace().emplace_back(text);
  if (g_trace().size() > kTraceKeep) g_trace().pop_front();
  if (const char* path = TraceFile()) {
    // Reopening for each line means that what was traced before an abort is already in the file.
    // It happens under g_trace_mu, which keeps the file in the same order as the log.
    if (FILE* f = std::fopen(path, "a")) {
      std::fprintf(f, "%s\n", text);
      std::fclose(f);
    }
  }
}

const char* LevelName(UCHAR level) {
  switch (level) {
    case TRACE_LEVEL_CRITICAL:
      return "CRITICAL";
    case TRACE_LEVEL_ERROR:
      return "ERROR";
    case TRACE_LEVEL_WARNING:
      return "WARNING";
    case TRACE_LEVEL_INFORMATION:
      return "INFO";
    default:
      return "VERBOSE";
  }
}

}  // namespace

// Stores a status only when it returns true. With skip 1 and times 2, the calls pass, fail, fail,
// and then pass because the rule is gone.
bool ShouldFail(const char* point, NTSTATUS* status) {
  std::lock_guard lock(g_fail_mu);
  auto it = g_rules().find(point);
  if (it == g_rules().end()) return false;
  Rule& r = it->second;
  if (r.skip > 0) {
    --r.skip;
    return false;
  }
  *status = r.status;
  // The rule has to go as soon as the count reaches 0, because a 0 left in the table would mean
  // unlimited.
  if (r.times > 0 && --r.times == 0) g_rules().erase(it);
  return true;
}

void Trace(UCHAR level, const char* format, ...) {
  if (level > MaxLevel()) return;
  char text[512];
  int n = std::snprintf(text, sizeof text, "[%s] kmdf: ", LevelName(level));
  va_list ap;
  va_start(ap, format);
  // Writes straight after the n characters of the prefix and cuts the message to what is left of
  // the buffer.
  std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, ap);
  va_end(ap);
  Record(text);
}

}  // namespace kmdf::impl

using namespace kmdf::impl;

namespace kio {

void InjectFailure(const std::string& point, unsigned skip, Status status, unsigned times) {
  std::lock_guard lock(g_fail_mu);
  // Replaces a rule already armed for this point, along with its remaining counts.
  g_rules()[point] = Rule{skip, status, times};
}

void ClearInjectedFailures() {
  std::lock_guard lock(g_fail_mu);
  g_rules().clear();
}

std::vector<std::string> TraceLog() {
  std::lock_guard lock(g_trace_mu);
  return {g_trace().begin(), g_trace().end()};
}

void ClearTraceLog() {
  std::lock_guard lock(g_trace_mu);
  g_trace().clear();
}

}  // namespace kio

void KmTraceStart(DRIVER_OBJECT*, const char* provider_guid) {
  {
    // Released before the Trace call below, because Record takes this same non-recursive mutex.
    std::lock_guard lock(g_trace_mu);
    g_trace_running = true;
  }
  Trace(TRACE_LEVEL_INFORMATION, "trace provider %s started", provider_guid);
}

void KmTraceStop(DRIVER_OBJECT*) {
  Trace(TRACE_LEVEL_INFORMATION, "trace provider stopped");
  std::lock_guard lock(g_trace_mu);
  g_trace_running = false;
}

bool KmTraceRunning() {
  std::lock_guard lock(g_trace_mu);
  return g_trace_running;
}

void KmTraceMessage(UCHAR level, ULONG flags, const char* function, const char* format, ...) {
  if (level > MaxLevel()) return;
  char text[512];
  int n = std::snprintf(text, sizeof text, "[%s] %s (0x%x): ", LevelName(level), function, flags);
  va_list ap;
  va_start(ap, format);
  std::vsnprintf(text + n, sizeof text - static_cast<size_t>(n), format, ap);
  va_end(ap);
  Record(text);
}

KIRQL KeGetCurrentIrql() {
  return t_irql;
}

void KeRaiseIrql(KIRQL new_irql, KIRQL* old_irql) {
  // Staying at the same level is allowed. The third parameter, 0 here and 1 in KeLowerIrql, tells
  // the two stops apart.
  if (new_irql < t_irql) KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, new_irql, t_irql, 0, 0);
  *old_irql = t_irql;
  t_irql = new_irql;
}

void KeLowerIrql(KIRQL new_irql) {
  if (new_irql > t_irql) KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, new_irql, t_irql, 1, 0);
  t_irql = new_irql;
}

void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4) {
  // Printed before the abort so that death tests can match the stop code on stderr.
  std::fprintf(stderr, "*** STOP: 0x%08X (0x%llX, 0x%llX, 0x%llX, 0x%llX)\n", code,
               static_cast<unsigned long long>(p1), static_cast<unsigned long long>(p2),
               static_cast<unsigned long long>(p3), static_cast<unsigned long long>(p4));
  std::fflush(stderr);
  std::abort();
}

// A sequentially consistent read-modify-write is a full barrier, and unlike a
// bare fence it is understood by the thread sanitizer.
void KeMemoryBarrier() {
  static std::atomic<unsigned> barrier{0};
  barrier.fetch_add(0, std::memory_order_seq_cst);
}

// The library's wrappers of the Windows synchronisation calls.
#include "device_state.h"
#include "win32_handle_threads.h"
#include "win32_sync.h"
#include "win32_wait.h"

namespace pyrrhite {

namespace {
// Turns handle-based calls into functions that return kOk or an error code, so callers need not
// ask for the last error themselves. The stop timeout and the signal trace are process-wide
// atomics and can be changed while other threads run.
std::atomic<DWORD> g_stop_timeout_ms{10000};
std::atomic<void (*)(HANDLE)> g_signal_trace{nullptr};
}  // namespace

DWORD EventCreate(HANDLE* event) {
  if (!event) return kNullOutput;
  *event = win32::CreateEventA(nullptr, win32::FALSE, win32::FALSE, nullptr);
  return *event ? kOk : win32::GetLastError();
}

DWORD EventSignal(HANDLE event) {
  // The pointer is loaded once, so clearing the trace meanwhile cannot put a null between the test
  // and the call.
  if (auto trace = g_signal_trace.load()) trace(event);
  return win32::SetEvent(event) ? kOk : win32::GetLastError();
}

void SetSignalTrace(void (*trace)(HANDLE event)) {
  g_signal_trace.store(trace);
}

DWORD MutexCreate(HANDLE* mutex) {
  if (!mutex) return kNullOutput;
  *mutex = win32::CreateMutexA(nullptr, win32::FALSE, nullptr);
  return *mutex ? kOk : win32::GetLastError();
}

DWORD ThreadStart(HANDLE* thread, DWORD (*routine)(void*), void* parameter) {
  if (!thread) return kNullOutput;
  *thread = win32::CreateThread(nullptr, 0, routine, parameter, 0, nullptr);
  return *thread ? kOk : win32::GetLastError();
}

void ThreadStop(HANDLE thread, HANDLE stop_event) {
  if (!thread) return;
  // This bypasses EventSignal, so a stop request is not traced.
  if (stop_event) win32::SetEvent(stop_event);
  // A failed wait is treated like a timeout: either way the thread is ended by force.
  if (win32::WaitForSingleObject(thread, g_stop_timeout_ms.load()) != win32::WAIT_OBJECT_0)
    win32::TerminateThread(thread, 0);
}

// Nulling the handle makes a repeated call harmless: it returns true and closes nothing.
bool CloseIfOpen(HANDLE* handle) {
  if (!*handle) return true;
  bool ok = win32::CloseHandle(*handle) != 0;
  *handle = nullptr;
  return ok;
}

void SetThreadStopTimeout(DWORD milliseconds) {
  g_stop_timeout_ms.store(milliseconds);
}
DWORD ThreadStopTimeout() {
  return g_stop_timeout_ms.load();
}

}  // namespace pyrrhite

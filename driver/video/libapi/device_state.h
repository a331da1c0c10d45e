// The library's record of an acquired card and the internal operations the
// exports are built from. There is one record per acquired device handle, so
// several cards can be held at once and releasing one never touches another's
// state.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "pyrrhite.h"
#include "win32_handles.h"

namespace pyrrhite {

using win32::DWORD;
using win32::HANDLE;

constexpr unsigned kChannels = 4;
constexpr unsigned kMessages = KESTREL_MSG_COUNT;
constexpr std::uint8_t kDefaultPlayoutDepth = 16;
constexpr long kDmaSemaphoreCount = 16;

// Result codes.
constexpr DWORD kOk = 0;
constexpr DWORD kInvalid = 0xC000000Du;
constexpr DWORD kAlready = 4060;
constexpr DWORD kWaitFailed = 1359;
constexpr DWORD kReleaseFailed = 1627;
constexpr DWORD kNoMemory = 1450;
constexpr DWORD kNullOutput = 87;
constexpr DWORD kNotImplemented = 120;

enum class OpenMode { Full, RegisterOnly };

// The slot bookkeeping of one card (frame_transfer.h).
struct SlotBook;

// A registered host callback with its own thread.
struct EventHook {
  HANDLE event = nullptr;  // auto-reset: one call of the callback
  HANDLE thread = nullptr;
  KESTREL_EventCallback callback = nullptr;
  void* user = nullptr;
  HANDLE stop_event = nullptr;  // auto-reset: ends the thread
};

enum HookSlot {
  kHookGenlockState,
  kHookReferenceSource,
  kHookVidmodeChange,
  kHookVertical,
  kHookField,
  kHookCount
};

struct DeviceState {
  HANDLE input_dma_semaphore = nullptr;
  HANDLE output_dma_semaphore = nullptr;
  HANDLE input_ring_mutex = nullptr;
  HANDLE output_ring_mutex = nullptr;
  HANDLE channel_mutexes[kChannels] = {};
  HANDLE interrupt_events[kMessages] = {};
  HANDLE stop_event = nullptr;
  HANDLE dispatch_thread = nullptr;
  // Read by the dispatch thread while a host thread may register.
  std::atomic<EventHook*> hooks[kHookCount] = {};
  HANDLE input_frame_events[kChannels] = {};
  HANDLE output_progress_events[kChannels] = {};
  HANDLE ancillary_event = nullptr;
  HANDLE input_dma_done_events[kChannels] = {};
  HANDLE output_dma_done_events[kChannels] = {};
  std::uint8_t playout_depths[kChannels] = {};
  HANDLE register_mutex = nullptr;
  // Process addresses of the two mappings, kept at this process's pointer
  // width (the low 32 bits of the driver's 64-bit value in a 32-bit process).
  std::uintptr_t input_buffer_address = 0;
  std::uintptr_t output_buffer_address = 0;
  std::uint64_t input_bus_address = 0;
  std::uint64_t output_bus_address = 0;

  // Beside the record: its handle, the dispatch flag, and the lock that makes
  // hook registration one at a time.
  HANDLE device = nullptr;
  std::string path;          // the card's interface, so that a card is acquired with DMA once
  SlotBook* book = nullptr;  // the card's slot bookkeeping, which outlives this record
  OpenMode mode = OpenMode::Full;
  bool dispatch_running = false;
  std::mutex hook_mutex;
};

// ---- Device layer ----
HANDLE DeviceOpen(int index, OpenMode mode);
HANDLE DeviceOpenPath(const char* path, OpenMode mode);
bool DeviceClose(HANDLE device);
// Releases every card still acquired (the library is being unloaded).
void DeviceCloseAll();
// The record of an acquired handle, or null.
DeviceState* DeviceGetState(HANDLE device);
// Number of acquired handles (for leak checks).
std::size_t AcquiredDeviceCount();
// The slot bookkeeping of the card behind an interface path, made on first
// use and kept for the life of the process: acquiring a card again finds the
// bookkeeping it left.
SlotBook& CardBook(const std::string& path);

// The register accessor: one request each. A failed read leaves *value 0.
bool RegisterRead(HANDLE device, std::uint32_t offset, std::uint32_t* value);
bool RegisterWrite(HANDLE device, std::uint32_t offset, std::uint32_t value);

// Sends one request through the transport; false with the Windows last error
// set on failure.
bool SendRequest(HANDLE device, DWORD code, void* in, DWORD in_length, void* out, DWORD out_length);

// The last-error text (256 characters).
void SetLastErrorText(const char* format, ...) __attribute__((format(printf, 1, 2)));

// ---- Wrappers: 0, 87 for a null output pointer, else the Windows error ----
DWORD EventCreate(HANDLE* event);
DWORD EventSignal(HANDLE event);
DWORD MutexCreate(HANDLE* mutex);
DWORD ThreadStart(HANDLE* thread, DWORD (*routine)(void*), void* parameter);
// Stops a library thread: sets its stop event, waits the stop timeout, then
// terminates it. Closes nothing.
void ThreadStop(HANDLE thread, HANDLE stop_event);
// Closes a handle if present and clears it; false if the close failed.
bool CloseIfOpen(HANDLE* handle);

// ---- Interrupt dispatch and hooks ----
DWORD InterruptEventsEnable(HANDLE device);
DWORD InterruptEventsDisable(HANDLE device);
bool InterruptEventsEnabled(HANDLE device);
DWORD InterruptDispatchThread(void* device);
DWORD EventHookCreate(std::atomic<EventHook*>* slot, KESTREL_EventCallback callback, void* user);
void EventHookDestroy(EventHook* hook);
DWORD EventHookThread(void* hook);
bool InterruptStatusRead(HANDLE device, std::uint32_t* status);
void DmaInterruptsMask(HANDLE device);
void DmaInterruptsUnmask(HANDLE device);

// ---- Settings for tests ----
// How long a stopping thread is given before it is terminated (10,000 ms).
void SetThreadStopTimeout(DWORD milliseconds);
DWORD ThreadStopTimeout();
// The next allocation of a device record or hook record fails.
enum class Allocation { DeviceRecord, HookRecord };
void FailNextAllocation(Allocation what);
// Called with every event the library sets through EventSignal, before it is
// set, so tests can see the order of a reaction. Null: off.
void SetSignalTrace(void (*trace)(HANDLE event));
bool TakeAllocationFailure(Allocation what);

}  // namespace pyrrhite

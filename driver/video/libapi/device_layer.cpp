// Finding, acquiring and releasing cards, and the register and block
// requests.
#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "device_state.h"
#include "kestrel_ioctl.h"
#include "transport.h"
#include "win32_sync.h"

namespace pyrrhite {

namespace {

// Selects the card's devices when a set is built, and again when the interface of one device is
// looked up; both must use the same class.
const win32::GUID kInterfaceClass = {KESTREL_INTERFACE_GUID_DATA1, KESTREL_INTERFACE_GUID_DATA2,
                                     KESTREL_INTERFACE_GUID_DATA3, KESTREL_INTERFACE_GUID_DATA4};
constexpr DWORD kSetFlags = win32::DIGCF_PRESENT | win32::DIGCF_DEVICEINTERFACE;  // 0x12

// Never destroyed: the library's unload releases forgotten cards after the
// static destructors of its objects have run.
std::mutex& g_states_mutex = *new std::mutex;
// Maps each acquired handle to its record, under g_states_mutex. The mutex guards the map, not the
// contents of the records.
std::map<HANDLE, DeviceState*>& g_states = *new std::map<HANDLE, DeviceState*>;

// Held while the text is written, printed or copied. It is not recursive, so SetLastErrorText and
// StepFailed must not be called with it held.
std::mutex& g_error_mutex = *new std::mutex;
char g_last_error_text[256] = "";

// One-shot switches: TakeAllocationFailure clears a flag as it reads it, so one request fails one
// allocation.
std::atomic<bool> g_fail_device_record{false};
std::atomic<bool> g_fail_hook_record{false};

// Owns a device information set for one scan or open.
class DeviceSet {
 public:
  // The set is a snapshot, so each scan or open builds its own.
  DeviceSet() : set_(CurrentTransport().GetClassDevs(&kInterfaceClass, kSetFlags)) {}
  ~DeviceSet() {
    if (valid()) CurrentTransport().DestroyDeviceInfoList(set_);
  }
  DeviceSet(const DeviceSet&) = delete;
  DeviceSet& operator=(const DeviceSet&) = delete;
  // Null is rejected as well as INVALID_HANDLE_VALUE, and the destructor uses the same test.
  bool valid() const { return set_ != win32::INVALID_HANDLE_VALUE && set_ != nullptr; }
  win32::HDEVINFO get() const { return set_; }

 private:
  win32::HDEVINFO set_;
};

void PrintOpenFailure() {
  std::lock_guard<std::mutex> lock(g_error_mutex);
  std::printf("DeviceOpen: Failed opening a handle to the device: %s", g_last_error_text);
  std::fflush(stdout);
}

// Records a failed step of acquire or release with the Windows error.
void StepFailed(const char* step) {
  // Read before anything else, as formatting and locking may change the thread's last error. It is
  // put back at the end so that the host can still query it.
  DWORD error = win32::GetLastError();
  SetLastErrorText("%s failed (error %lu)", step, static_cast<unsigned long>(error));
  win32::SetLastError(error);
}

// One address request: an 8-byte output.
bool AddressRequest(HANDLE device, DWORD code, std::uint64_t* value) {
  // The driver writes to a local, so *value changes only when the request succeeds.
  std::uint64_t v = 0;
  if (!SendRequest(device, code, nullptr, 0, &v, sizeof v)) return false;
  *value = v;
  return true;
}

// Full-mode set-up after the open, in order; false at the first failure.
bool SetUpFullMode(DeviceState* s) {
  // Nothing is undone here on failure. The caller runs DeviceClose, which releases whatever the
  // record holds by then.
  HANDLE h = s->device;
  std::uint64_t value = 0;
  if (!AddressRequest(h, IOCTL_KESTREL_MAP_INPUT_BUFFER, &value))
    return StepFailed("mapping the input buffer"), false;
  // Stored before the next request, because DeviceClose looks for a nonzero address to decide
  // whether to unmap.
  s->input_buffer_address = static_cast<std::uintptr_t>(value);
  if (!AddressRequest(h, IOCTL_KESTREL_GET_INPUT_BUFFER_ADDRESS, &s->input_bus_address))
    return StepFailed("getting the input bus address"), false;
  if (!AddressRequest(h, IOCTL_KESTREL_MAP_OUTPUT_BUFFER, &value))
    return StepFailed("mapping the output buffer"), false;
  s->output_buffer_address = static_cast<std::uintptr_t>(value);
  if (!AddressRequest(h, IOCTL_KESTREL_GET_OUTPUT_BUFFER_ADDRESS, &s->output_bus_address))
    return StepFailed("getting the output bus address"), false;

  // Each semaphore starts at its maximum, so 16 waits can pass before one has to wait for a
  // release.
  for (HANDLE* sem : {&s->input_dma_semaphore, &s->output_dma_semaphore}) {
    *sem = win32::CreateSemaphoreA(nullptr, kDmaSemaphoreCount, kDmaSemaphoreCount, nullptr);
    if (!*sem) return StepFailed("creating a DMA semaphore"), false;
  }
  for (HANDLE* m :
       {&s->input_ring_mutex, &s->output_ring_mutex, &s->register_mutex, &s->channel_mutexes[0],
        &s->channel_mutexes[1], &s->channel_mutexes[2], &s->channel_mutexes[3]}) {
    // These wrappers return the error code, while StepFailed reads the thread's last error, so the
    // code is copied there first.
    if (DWORD e = MutexCreate(m)) {
      win32::SetLastError(e);
      return StepFailed("creating a mutex"), false;
    }
  }
  if (DWORD e = EventCreate(&s->ancillary_event)) {
    win32::SetLastError(e);
    return StepFailed("creating an event"), false;
  }
  for (unsigned c = 0; c < kChannels; ++c) {
    // Four events for each of the four channels, 16 in all.
    for (HANDLE* ev : {&s->input_frame_events[c], &s->output_progress_events[c],
                       &s->input_dma_done_events[c], &s->output_dma_done_events[c]}) {
      if (DWORD e = EventCreate(ev)) {
        win32::SetLastError(e);
        return StepFailed("creating an event"), false;
      }
    }
    s->playout_depths[c] = kDefaultPlayoutDepth;
  }
  // Dispatch starts last, once the events and mutexes of the record exist.
  if (DWORD e = InterruptEventsEnable(h)) {
    win32::SetLastError(e);
    return StepFailed("starting interrupt dispatch"), false;
  }
  return true;
}

}  // namespace

void SetLastErrorText(const char* format, ...) {
  std::lock_guard<std::mutex> lock(g_error_mutex);
  va_list args;
  va_start(args, format);
  // Text that does not fit is cut to 255 characters and the terminating null.
  std::vsnprintf(g_last_error_text, sizeof g_last_error_text, format, args);
  va_end(args);
}

bool SendRequest(HANDLE device, DWORD code, void* in, DWORD in_length, void* out,
                 DWORD out_length) {
  return CurrentTransport().Control(device, code, in, in_length, out, out_length) != 0;
}

bool RegisterRead(HANDLE device, std::uint32_t offset, std::uint32_t* value) {
  *value = 0;
  std::uint32_t v = 0;
  // Direction 1 is a read. Because *value was zeroed first, a caller that ignores the result sees
  // 0 rather than leftover data.
  if (!KESTREL_ReadWriteAddr(device, 1, offset, &v)) return false;
  *value = v;
  return true;
}

bool RegisterWrite(HANDLE device, std::uint32_t offset, std::uint32_t value) {
  return KESTREL_ReadWriteAddr(device, 0, offset, &value) != 0;
}

// The lock covers the lookup alone. The returned record stays valid until DeviceClose deletes it,
// so a handle must not be released while another thread still uses it.
DeviceState* DeviceGetState(HANDLE device) {
  std::lock_guard<std::mutex> lock(g_states_mutex);
  auto it = g_states.find(device);
  return it == g_states.end() ? nullptr : it->second;
}

std::size_t AcquiredDeviceCount() {
  std::lock_guard<std::mutex> lock(g_states_mutex);
  return g_states.size();
}

HANDLE DeviceOpenPath(const char* path, OpenMode mode) {
  if (!path) return nullptr;
  // Both allocation failures come before the card is opened, so there is no handle to close on
  // these paths.
  if (TakeAllocationFailure(Allocation::DeviceRecord)) {
    win32::SetLastError(win32::ERROR_NOT_ENOUGH_MEMORY);
    StepFailed("allocating the device record");
    return nullptr;
  }
  auto* state = new (std::nothrow) DeviceState;
  if (!state) {
    win32::SetLastError(win32::ERROR_NOT_ENOUGH_MEMORY);
    StepFailed("allocating the device record");
    return nullptr;
  }
  HANDLE h = CurrentTransport().OpenDevice(path);
  if (h == win32::INVALID_HANDLE_VALUE || !h) {
    // Recorded before the delete, which could disturb the last error.
    StepFailed("opening the device interface");
    delete state;
    return nullptr;
  }
  state->device = h;
  state->path = path;
  // The book belongs to the interface path, not to this record, so DeviceClose does not free it
  // and two handles to one card share it.
  state->book = &CardBook(state->path);
  state->mode = mode;
  bool taken = false;
  {
    // The check and the insertion share one lock. Otherwise two threads could both find the card
    // free and both acquire it.
    std::lock_guard<std::mutex> lock(g_states_mutex);
    // A second full acquire would take over the card's buffer mappings and
    // interrupt dispatch, leaving the first handle waiting forever.
    taken = mode == OpenMode::Full &&
            std::any_of(g_states.begin(), g_states.end(), [&](const auto& entry) {
              // Only two Full handles conflict. A RegisterOnly handle can be opened beside a Full
              // one or beside other RegisterOnly ones.
              return entry.second->mode == OpenMode::Full && entry.second->path == state->path;
            });
    if (!taken) g_states[h] = state;
  }
  if (taken) {
    // The record never entered the map, so DeviceClose would not find it; the handle and record
    // are freed directly. The error is set afterwards because closing may change it.
    CurrentTransport().CloseDevice(h);
    delete state;
    win32::SetLastError(win32::ERROR_SHARING_VIOLATION);
    SetLastErrorText("the card is already acquired; release its handle before acquiring it again");
    return nullptr;
  }
  // The record keeps null mutexes, semaphores and events in this mode, and no buffer is mapped.
  if (mode == OpenMode::RegisterOnly) return h;
  if (!SetUpFullMode(state)) {
    // Keep the text of the step that failed, not of the clean-up.
    char text[256];
    {
      // The inner scope releases the mutex before DeviceClose, which may record errors of its own
      // and would otherwise deadlock.
      std::lock_guard<std::mutex> lock(g_error_mutex);
      std::memcpy(text, g_last_error_text, sizeof text);
    }
    // Works on a half-built record, since the record is already in the map and members not yet
    // made are still null or zero.
    DeviceClose(h);
    // Passed through "%s" so that a percent sign in the saved text is not taken as a format.
    SetLastErrorText("%s", text);
    return nullptr;
  }
  return h;
}

HANDLE DeviceOpen(int index, OpenMode mode) {
  if (index < 0) return nullptr;
  std::string path;
  {
    // The inner scope destroys the set before the card is opened; only the path string is kept.
    DeviceSet set;
    if (!set.valid()) return nullptr;
    win32::SP_DEVINFO_DATA info{};
    info.cbSize = sizeof info;
    // Walks up from 0 until `info` describes the wanted card. For index 2 it asks for 0, 1 and 2,
    // and returns null if one of them does not exist.
    for (DWORD i = 0;; ++i) {
      if (!CurrentTransport().EnumDeviceInfo(set.get(), i, &info))
        return nullptr;  // no such card: silent
      if (i == static_cast<DWORD>(index)) break;
    }
    win32::SP_DEVICE_INTERFACE_DATA iface{};
    iface.cbSize = sizeof iface;
    // The sizing call is made without a buffer, so it is expected to report failure. Its result is
    // dropped by the comma operator, and a `needed` still at 0 is what counts as an error.
    DWORD needed = 0;
    if (!CurrentTransport().EnumDeviceInterfaces(set.get(), &info, &kInterfaceClass, 0, &iface)) {
      StepFailed("finding the device interface");
    } else if (CurrentTransport().GetDeviceInterfaceDetail(set.get(), &iface, nullptr, 0, &needed),
               needed == 0) {
      StepFailed("sizing the interface detail");
    } else {
      // The path is stored at the end of the structure, so the block has the reported size rather
      // than the size of the type.
      auto* detail = static_cast<win32::SP_DEVICE_INTERFACE_DETAIL_DATA_A*>(std::calloc(1, needed));
      if (!detail) {
        win32::SetLastError(win32::ERROR_NOT_ENOUGH_MEMORY);
        StepFailed("allocating the interface detail");
      } else {
        // Windows wants the size of the fixed structure here, not the size of the allocated block.
        detail->cbSize = sizeof(win32::SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        if (CurrentTransport().GetDeviceInterfaceDetail(set.get(), &iface, detail, needed, nullptr))
          path = detail->DevicePath;
        else
          StepFailed("reading the interface detail");
        std::free(detail);
      }
    }
  }
  // An empty path means that a step above failed and has already recorded its text, which is
  // printed below.
  HANDLE h = path.empty() ? nullptr : DeviceOpenPath(path.c_str(), mode);
  if (!h) {
    PrintOpenFailure();
    return nullptr;
  }
  return h;
}

bool DeviceClose(HANDLE device) {
  if (!device) return false;
  // From here on the release goes through every step even if some fail. The result is then false,
  // and the error text is that of the last step that recorded one.
  DeviceState* s = DeviceGetState(device);
  if (!s) {
    // Not a handle this library acquired: closing it would close someone
    // else's object.
    win32::SetLastError(win32::ERROR_INVALID_HANDLE);
    SetLastErrorText("releasing a handle that was not acquired");
    return false;
  }
  bool ok = true;
  // Dispatch is stopped before anything it could use is closed. RegisterOnly handles never started
  // it.
  if (s->dispatch_running) {
    if (DWORD e = InterruptEventsDisable(device)) {
      win32::SetLastError(e);
      StepFailed("stopping interrupt dispatch");
      ok = false;
    }
  }
  // A mapping is undone whenever it was made, also when the bus address
  // request after it failed.
  if (s->input_buffer_address &&
      !SendRequest(device, IOCTL_KESTREL_UNMAP_INPUT_BUFFER, nullptr, 0, nullptr, 0)) {
    StepFailed("unmapping the input buffer");
    ok = false;
  }
  if (s->output_buffer_address &&
      !SendRequest(device, IOCTL_KESTREL_UNMAP_OUTPUT_BUFFER, nullptr, 0, nullptr, 0)) {
    StepFailed("unmapping the output buffer");
    ok = false;
  }
  // Cleared even when an unmap request failed; it is not tried again.
  s->input_buffer_address = s->output_buffer_address = 0;
  for (HANDLE* h : {&s->input_dma_semaphore, &s->output_dma_semaphore, &s->input_ring_mutex,
                    &s->output_ring_mutex, &s->register_mutex, &s->channel_mutexes[0],
                    &s->channel_mutexes[1], &s->channel_mutexes[2], &s->channel_mutexes[3]}) {
    if (!CloseIfOpen(h)) {
      StepFailed("closing a synchronisation object");
      ok = false;
    }
  }
  for (auto& slot : s->hooks) {
    // The exchange empties the slot before the hook is destroyed, so a reader of the slot finds
    // null, not a pointer to a freed hook.
    if (EventHook* hook = slot.exchange(nullptr)) EventHookDestroy(hook);
  }
  if (!CloseIfOpen(&s->ancillary_event)) ok = false;
  for (unsigned c = 0; c < kChannels; ++c) {
    for (HANDLE* h : {&s->input_frame_events[c], &s->output_progress_events[c],
                      &s->input_dma_done_events[c], &s->output_dma_done_events[c]}) {
      if (!CloseIfOpen(h)) {
        StepFailed("closing an event");
        ok = false;
      }
    }
  }
  // Closed after the unmap requests, which are sent through this handle.
  if (!CurrentTransport().CloseDevice(device)) {
    StepFailed("closing the device handle");
    ok = false;
  }
  {
    std::lock_guard<std::mutex> lock(g_states_mutex);
    // The record leaves the map before it is deleted, so DeviceGetState can't hand out a freed
    // one.
    g_states.erase(device);
  }
  delete s;
  return ok;
}

void DeviceCloseAll() {
  for (;;) {
    HANDLE h = nullptr;
    {
      // The lock is held just long enough to pick a handle, because DeviceClose takes the same
      // mutex. The map is read afresh each round, as DeviceClose erases from it.
      std::lock_guard<std::mutex> lock(g_states_mutex);
      if (g_states.empty()) return;
      h = g_states.begin()->first;
    }
    if (!DeviceClose(h)) {
      // DeviceClose always drops the record; this only guards against a loop.
      std::lock_guard<std::mutex> lock(g_states_mutex);
      g_states.erase(h);
    }
  }
}

void FailNextAllocation(Allocation what) {
  (what == Allocation::DeviceRecord ? g_fail_device_record : g_fail_hook_record).store(true);
}

// The atomic exchange lets only one of several threads take a requested failure.
bool TakeAllocationFailure(Allocation what) {
  return (what == Allocation::DeviceRecord ? g_fail_device_record : g_fail_hook_record)
      .exchange(false);
}

}  // namespace pyrrhite

using namespace pyrrhite;

extern "C" {

KESTREL_API int KESTREL_DeviceScan(void) {
  DeviceSet set;
  if (!set.valid()) return 0;
  win32::SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  // Doubles as the index to ask for and the count. With three cards, indexes 0 to 2 succeed and 3
  // fails, so the result is 3 and the valid indexes for acquiring are 0 to 2.
  int n = 0;
  while (CurrentTransport().EnumDeviceInfo(set.get(), static_cast<DWORD>(n), &info)) ++n;
  return n;
}

KESTREL_API KESTREL_HANDLE KESTREL_DeviceAcquire(int index) {
  return DeviceOpen(index, OpenMode::Full);
}

// Skips the buffer mappings, events and interrupt dispatch, so it also works while the card is
// held in Full mode.
KESTREL_API KESTREL_HANDLE KESTREL_DeviceAcquireNoDMA(int index) {
  return DeviceOpen(index, OpenMode::RegisterOnly);
}

KESTREL_API void KESTREL_DeviceRelease(KESTREL_HANDLE device) {
  // The function returns nothing, so a failed release is reported on standard output.
  if (!DeviceClose(device)) {
    std::lock_guard<std::mutex> lock(g_error_mutex);
    std::printf("DeviceClose: Failed closing KESTREL device: %s", g_last_error_text);
    std::fflush(stdout);
  }
}

KESTREL_API int KESTREL_ReadWriteAddr(KESTREL_HANDLE device, int direction, uint32_t offset,
                                      uint32_t* value) {
  if (!value) {
    // No request with nothing to read into or write from.
    win32::SetLastError(win32::ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (direction == 1)
    return SendRequest(device, IOCTL_KESTREL_REGISTER_READ, &offset, sizeof offset, value, 4);
  // Any direction other than 1 is a write. Offset and value travel together as the input of a
  // single request, and there is no output.
  KESTREL_REGISTER_WRITE record{offset, *value};
  return SendRequest(device, IOCTL_KESTREL_REGISTER_WRITE, &record, sizeof record, nullptr, 0);
}

KESTREL_API int KESTREL_ReadWriteBlock(KESTREL_HANDLE device, int direction, uint32_t offset,
                                       uint32_t length, void* buffer) {
  // The data does not pass through the request's own buffers: the record carries the address of
  // `buffer`, widened to 64 bits so that the field has one width in 32-bit and 64-bit processes.
  KESTREL_BLOCK_ACCESS record{offset, length,
                              static_cast<uint64_t>(reinterpret_cast<uintptr_t>(buffer))};
  return SendRequest(device, direction == 1 ? IOCTL_KESTREL_BLOCK_READ : IOCTL_KESTREL_BLOCK_WRITE,
                     &record, sizeof record, nullptr, 0);
}

KESTREL_API const char* KESTREL_GetLastErr(void) {
  // Points into the library's own buffer, so the caller must not free it, and the next recorded
  // failure replaces the text.
  return g_last_error_text;
}

KESTREL_API int KESTREL_LibInit(void) {
  return 0;
}
KESTREL_API int KESTREL_LibUninit(void) {
  return 0;
}

}  // extern "C"

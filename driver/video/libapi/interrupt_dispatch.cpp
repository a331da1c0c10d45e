// The interrupt dispatch thread: turns each interrupt message the driver
// signals into the per-channel events and the host's hooks.
#include "device_state.h"
#include "kestrel_card_registers.h"
#include "kestrel_ioctl.h"
#include "win32_handle_threads.h"
#include "win32_wait.h"

namespace pyrrhite {

namespace {

void SetAll(HANDLE (&events)[kChannels]) {
  for (HANDLE e : events) EventSignal(e);  // a failure to set is ignored
}

void RaiseHook(DeviceState* s, HookSlot slot) {
  if (EventHook* hook = s->hooks[slot].load()) EventSignal(hook->event);
}

void React(HANDLE device, DeviceState* s, unsigned message) {
  switch (message) {
    case KESTREL_MSG_INPUT_DMA_DONE:
      SetAll(s->input_dma_done_events);
      break;
    case KESTREL_MSG_OUTPUT_DMA_DONE:
      SetAll(s->output_dma_done_events);
      break;
    case KESTREL_MSG_VERTICAL:
      SetAll(s->input_dma_done_events);
      SetAll(s->output_dma_done_events);
      RaiseHook(s, kHookVertical);
      break;
    case KESTREL_MSG_STATUS_CHANGE: {
      std::uint32_t status = 0;
      // A failed read raises nothing rather than acting on a guess.
      if (!InterruptStatusRead(device, &status)) break;
      if (status & kestrel::kStatusGenlockStateChange) RaiseHook(s, kHookGenlockState);
      if (status & kestrel::kStatusVideoModeChange) RaiseHook(s, kHookVidmodeChange);
      if (status & kestrel::kStatusReferenceSourceChange) RaiseHook(s, kHookReferenceSource);
      break;
    }
    case KESTREL_MSG_FRAME:
      for (unsigned c = 0; c < kChannels; ++c) {
        EventSignal(s->input_frame_events[c]);
        EventSignal(s->output_progress_events[c]);
      }
      EventSignal(s->ancillary_event);
      break;
    case KESTREL_MSG_FIELD:
      RaiseHook(s, kHookField);
      break;
    default:  // KESTREL_MSG_RESERVED
      break;
  }
}

}  // namespace

bool InterruptStatusRead(HANDLE device, std::uint32_t* status) {
  return RegisterRead(device, kestrel::REG_INTERRUPT_STATUS, status);
}

void DmaInterruptsMask(HANDLE device) {
  RegisterWrite(device, kestrel::REG_OUTPUT_DMA_INT_MASK, 0xFFFFFFFFu);
  RegisterWrite(device, kestrel::REG_INPUT_DMA_INT_MASK, 0xFFFFFFFFu);
}

void DmaInterruptsUnmask(HANDLE device) {
  RegisterWrite(device, kestrel::REG_OUTPUT_DMA_INT_MASK, 0);
  RegisterWrite(device, kestrel::REG_INPUT_DMA_INT_MASK, 0);
}

DWORD InterruptDispatchThread(void* parameter) {
  HANDLE device = parameter;
  DeviceState* s = DeviceGetState(device);
  if (!s) return kInvalid;
  // Messages first, the stop event last: with several set, the lowest index
  // is served first, so a stop is seen only when no message is pending.
  HANDLE list[kMessages + 1];
  for (unsigned n = 0; n < kMessages; ++n) list[n] = s->interrupt_events[n];
  list[kMessages] = s->stop_event;
  for (;;) {
    DWORD r = win32::WaitForMultipleObjects(kMessages + 1, list, win32::FALSE, win32::INFINITE);
    if (r == win32::WAIT_OBJECT_0 + kMessages) return 0;
    if (r >= win32::WAIT_OBJECT_0 + kMessages) {
      // Waiting again is right for a passing failure; a closed handle or a
      // terminated thread never recovers, so the thread ends instead of spinning.
      DWORD e = win32::GetLastError();
      if (e == win32::ERROR_INVALID_HANDLE || e == win32::ERROR_THREAD_WAS_TERMINATED) return e;
      continue;
    }
    React(device, s, r - win32::WAIT_OBJECT_0);
  }
}

DWORD InterruptEventsEnable(HANDLE device) {
  DeviceState* s = device ? DeviceGetState(device) : nullptr;
  if (!s) return kInvalid;
  if (s->dispatch_running) return kAlready;
  DWORD result = kOk;
  for (unsigned n = 0; n < kMessages && result == kOk; ++n) {
    result = EventCreate(&s->interrupt_events[n]);
    if (result != kOk) break;
    KESTREL_EVENT_REGISTRATION record{
        n, 0, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(s->interrupt_events[n]))};
    if (!SendRequest(device, IOCTL_KESTREL_REGISTER_EVENT, &record, sizeof record, nullptr, 0))
      result = win32::GetLastError();
  }
  if (result == kOk) result = EventCreate(&s->stop_event);
  if (result == kOk) result = ThreadStart(&s->dispatch_thread, InterruptDispatchThread, device);
  if (result != kOk) {
    // Nothing of a failed start is left behind: the release would not see it.
    for (HANDLE& e : s->interrupt_events) CloseIfOpen(&e);
    CloseIfOpen(&s->stop_event);
    return result;
  }
  std::uint32_t discarded = 0;
  InterruptStatusRead(device, &discarded);
  DmaInterruptsUnmask(device);
  s->dispatch_running = true;
  return kOk;
}

DWORD InterruptEventsDisable(HANDLE device) {
  DeviceState* s = device ? DeviceGetState(device) : nullptr;
  if (!s) return kInvalid;
  if (!s->dispatch_running) return kAlready;
  ThreadStop(s->dispatch_thread, s->stop_event);
  CloseIfOpen(&s->dispatch_thread);
  for (HANDLE& e : s->interrupt_events) CloseIfOpen(&e);
  CloseIfOpen(&s->stop_event);
  DmaInterruptsMask(device);
  s->dispatch_running = false;
  return kOk;
}

bool InterruptEventsEnabled(HANDLE device) {
  DeviceState* s = device ? DeviceGetState(device) : nullptr;
  return s && s->dispatch_running;
}

}  // namespace pyrrhite

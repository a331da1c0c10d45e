// What the kernel layer sees of hardware, and controls that tests use.
// Plain types only, so that simulators and user-mode tests can include it
// beside a Windows-style user-mode layer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "io_manager.h"

namespace kmdf {

// Resource types of a resource list entry.
constexpr uint8_t kResourcePort = 1;
constexpr uint8_t kResourceInterrupt = 2;
constexpr uint8_t kResourceMemory = 3;

// One entry of a device's translated resource list.  `present = false` makes
// the list report the index but hand out no descriptor for it.
struct ResourceDescriptor {
  uint8_t type = kResourceMemory;
  uint64_t start = 0;
  uint32_t length = 0;
  bool present = true;
};

// Where a device raises its message interrupts while they are connected.
class InterruptSink {
 public:
  virtual ~InterruptSink() = default;
  virtual void RaiseMessage(unsigned message) = 0;
};

// The device's view of host memory through its bus addresses: the common
// buffers its driver created.  Null for any range not wholly inside one.
class DmaSpace {
 public:
  virtual ~DmaSpace() = default;
  virtual uint8_t* Translate(uint64_t bus_address, uint64_t length) = 0;
};

// A PCI function: its resources, its memory ranges and its interrupt line.
class HardwareFunction {
 public:
  virtual ~HardwareFunction() = default;
  virtual std::string InstanceId() = 0;
  virtual std::vector<ResourceDescriptor> Resources() = 0;
  // Memory-range accesses by physical address (one of the function's ranges).
  virtual uint32_t MmioRead32(uint64_t physical) = 0;
  virtual void MmioWrite32(uint64_t physical, uint32_t value) = 0;
  virtual uint8_t MmioRead8(uint64_t physical) = 0;
  virtual void MmioWrite8(uint64_t physical, uint8_t value) = 0;
  // Null detaches.  After ConnectInterrupts(nullptr) returns no message is
  // raised into the old sink any more.
  virtual void AttachDma(DmaSpace* space) = 0;
  virtual void ConnectInterrupts(InterruptSink* sink) = 0;
};

// A device the system has added (opaque).
struct DeviceNode;

// Waits until no interrupt service or deferred routine of the device is
// pending or running.  False on time-out.
bool WaitInterruptsIdle(DeviceNode* node, unsigned timeout_ms);
// While held, deferred routines are queued but not run (coalescing tests).
void HoldDeferredCalls(bool hold);
// Presents requests on a system worker thread instead of the caller's thread.
void SetDispatchInSystemContext(bool on);
// Counts for leak checks.
size_t IoSpaceMappingCount();
size_t UserMappingCount(kio::ProcessId process);
uint64_t DroppedInterrupts();
// Puts the object of a handle of the current process into another process's
// handle table with the same access; returns the new handle (0 on failure).
kio::Handle DuplicateHandleTo(kio::Handle handle, kio::ProcessId target);

}  // namespace kmdf

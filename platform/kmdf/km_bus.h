// The system side of the kernel layer: how hardware is attached, how a driver
// is loaded and its devices added, started, stopped and removed, and controls
// that tests use.  Drivers never include this.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "io_manager.h"
#include "km_hardware.h"
#include "km_wdf.h"

namespace kmdf {

using DriverEntryRoutine = NTSTATUS(DRIVER_OBJECT* driver, PUNICODE_STRING registry_path);

// Loads the one driver: runs its entry routine.
NTSTATUS LoadDriver(DriverEntryRoutine* entry);
// Removes every device still present, then deletes the driver object.
void UnloadDriver();

// Runs the driver's device add for a function.  On failure nothing remains.
NTSTATUS AddDevice(HardwareFunction* function, DeviceNode** node);
// Prepares the hardware, connects the interrupts and starts the queue.
NTSTATUS StartDevice(DeviceNode* node);
// Holds new requests, waits for presented ones, disconnects the interrupts and
// releases the hardware.
void StopDevice(DeviceNode* node);
// Stops the device, cleans up and closes its open files and deletes it.
void RemoveDevice(DeviceNode* node);
WDFDEVICE DeviceHandle(DeviceNode* node);

}  // namespace kmdf

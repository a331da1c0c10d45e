// How the library reaches the driver. The device layer speaks to one
// transport in the shape of the system calls it needs (interface enumeration,
// open, synchronous device control, close); the in-process transport brings
// the system side up inside this process and goes through the Windows layer's
// I/O manager. Another transport (another process, a real system) implements
// the same calls.
#pragma once

#include "win32_handles.h"
#include "win32_setupapi.h"

namespace pyrrhite {

using win32::BOOL;
using win32::DWORD;
using win32::HANDLE;

class Transport {
 public:
  virtual ~Transport() = default;

  virtual win32::HDEVINFO GetClassDevs(const win32::GUID* interface_class, DWORD flags) = 0;
  virtual BOOL EnumDeviceInfo(win32::HDEVINFO set, DWORD index, win32::SP_DEVINFO_DATA* data) = 0;
  virtual BOOL EnumDeviceInterfaces(win32::HDEVINFO set, win32::SP_DEVINFO_DATA* device,
                                    const win32::GUID* interface_class, DWORD member,
                                    win32::SP_DEVICE_INTERFACE_DATA* data) = 0;
  virtual BOOL GetDeviceInterfaceDetail(win32::HDEVINFO set,
                                        win32::SP_DEVICE_INTERFACE_DATA* interface_data,
                                        win32::SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail,
                                        DWORD detail_size, DWORD* required_size) = 0;
  virtual BOOL DestroyDeviceInfoList(win32::HDEVINFO set) = 0;

  // Opens an interface path for reading and writing, without sharing;
  // INVALID_HANDLE_VALUE on failure.
  virtual HANDLE OpenDevice(const char* path) = 0;
  // One synchronous device-control request; the byte count is not used.
  virtual BOOL Control(HANDLE device, DWORD code, void* in, DWORD in_length, void* out,
                       DWORD out_length) = 0;
  virtual BOOL CloseDevice(HANDLE device) = 0;
};

// The transport in use: the in-process one unless another was set.
Transport& CurrentTransport();
void SetTransport(Transport* transport);

// Brings the in-process system side up: the Windows layer's handles join the
// system's handle tables, then the simulated cards come up (PYRRHITE_SIM_CARDS
// of them, default 1, clocks in real time). Counted; each start needs a stop.
bool StartInProcessSystem();
void StopInProcessSystem();

}  // namespace pyrrhite

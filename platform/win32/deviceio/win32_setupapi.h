// Device-interface enumeration in the shape of the Setup API: a device
// information set of the present devices that expose an interface class,
// its device entries, their interfaces and each interface's path.
#pragma once

#include <cstdint>

#include "win32_handles.h"

namespace win32 {

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
};

using HDEVINFO = void*;

constexpr DWORD DIGCF_PRESENT = 0x02;
constexpr DWORD DIGCF_DEVICEINTERFACE = 0x10;
constexpr DWORD SPINT_ACTIVE = 0x1;

struct SP_DEVINFO_DATA {
  DWORD cbSize;
  GUID ClassGuid;
  DWORD DevInst;
  std::uintptr_t Reserved;
};

struct SP_DEVICE_INTERFACE_DATA {
  DWORD cbSize;
  GUID InterfaceClassGuid;
  DWORD Flags;
  std::uintptr_t Reserved;
};

struct SP_DEVICE_INTERFACE_DETAIL_DATA_A {
  DWORD cbSize;  // must be sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)
  char DevicePath[1];
};

// Only interface-class sets are offered: flags must include
// DIGCF_DEVICEINTERFACE and the class must be given. INVALID_HANDLE_VALUE on
// failure.
HDEVINFO SetupDiGetClassDevsA(const GUID* class_guid, const char* enumerator, void* parent,
                              DWORD flags);
BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data);
BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* interface_class,
                                 DWORD member_index, SP_DEVICE_INTERFACE_DATA* data);
// With no detail buffer: fails with ERROR_INSUFFICIENT_BUFFER and reports the
// size needed.
BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interface_data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detail_size,
                                      DWORD* required_size, SP_DEVINFO_DATA* device);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// Device information sets not yet destroyed (for leak checks).
std::size_t OpenDeviceInfoSetCount();

// Failure injection for tests: the next call of the named kind fails with
// `error` (GetClassDevs, EnumDeviceInterfaces, GetDeviceInterfaceDetail).
enum class SetupCall { GetClassDevs, EnumDeviceInterfaces, GetDeviceInterfaceDetail };
void InjectSetupFailure(SetupCall call, DWORD error);
void ClearSetupFailures();

}  // namespace win32

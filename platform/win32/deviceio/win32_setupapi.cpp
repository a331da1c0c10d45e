/*
 * Answers Setup API queries from a snapshot of the I/O manager's interfaces. SetupDiGetClassDevsA
 * takes the snapshot and registers it in g_sets; its address is the HDEVINFO that the other calls
 * look up. The enumeration calls leave indexes in the records' Reserved fields, and later calls
 * use these to find the same device or interface again, so records belong with the set that filled
 * them. The caller ends a set's life with SetupDiDestroyDeviceInfoList.
 */
#include "win32_setupapi.h"

#include <cstddef>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "io_manager.h"

namespace win32 {

namespace {

struct Device {
  std::string instance_id;
  std::vector<std::string> paths;  // its interfaces of the set's class
};

// Filled once before it is registered and not changed afterwards, so indexes into it stay valid
// until it is destroyed.
struct DeviceInfoSet {
  GUID interface_class;
  std::vector<Device> devices;
};

// Never destroyed: enumeration may run while a library unloads.
std::mutex& g_mutex = *new std::mutex;
// Owns the live sets. A handle counts as valid only while its address is in here.
std::set<DeviceInfoSet*>& g_sets = *new std::set<DeviceInfoSet*>;
// One pending error for each SetupCall value, 0 meaning none; guarded by g_mutex.
DWORD g_failures[3] = {0, 0, 0};

// Consumes the pending error, so an injected failure hits one call and the next one proceeds
// normally.
bool TakeFailure(SetupCall call) {
  std::lock_guard<std::mutex> lock(g_mutex);
  DWORD& f = g_failures[static_cast<int>(call)];
  if (!f) return false;
  SetLastError(f);
  f = 0;
  return true;
}

// The set's place in the table, or the table's end with ERROR_INVALID_HANDLE
// set; the caller holds g_mutex.
std::set<DeviceInfoSet*>::iterator FindLocked(HDEVINFO set) {
  auto it = g_sets.find(static_cast<DeviceInfoSet*>(set));
  if (it == g_sets.end()) SetLastError(ERROR_INVALID_HANDLE);
  return it;
}

// The lock covers only the lookup, so a set must not be destroyed while another call is still
// using it.
DeviceInfoSet* Find(HDEVINFO set) {
  std::lock_guard<std::mutex> lock(g_mutex);
  auto it = FindLocked(set);
  return it == g_sets.end() ? nullptr : *it;
}

bool SameGuid(const GUID& a, const GUID& b) {
  // Comparing bytes works because the GUID's fields (4 + 2 + 2 + 8 bytes) leave no padding between
  // them.
  return std::memcmp(&a, &b, sizeof a) == 0;
}

kio::Guid ToKio(const GUID& g) {
  kio::Guid k;
  k.data1 = g.Data1;
  k.data2 = g.Data2;
  k.data3 = g.Data3;
  std::memcpy(k.data4, g.Data4, 8);
  return k;
}

// The offset of the path, not the struct's size, which also counts the one declared path character
// and padding.
constexpr DWORD kDetailHeader = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

}  // namespace

HDEVINFO SetupDiGetClassDevsA(const GUID* class_guid, const char*, void*, DWORD flags) {
  if (!class_guid || !(flags & DIGCF_DEVICEINTERFACE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  // Taken before the set is allocated, so an injected failure leaves nothing to free.
  if (TakeFailure(SetupCall::GetClassDevs)) return INVALID_HANDLE_VALUE;
  // The I/O manager lists present interfaces only, so DIGCF_PRESENT holds.
  auto* set = new DeviceInfoSet{*class_guid, {}};
  for (const kio::InterfaceEntry& e : kio::EnumerateInterfaces(ToKio(*class_guid))) {
    // Only neighbouring entries are merged: ids A, A, B give two devices, the first with two
    // paths. Entries of one device must therefore arrive together.
    if (set->devices.empty() || set->devices.back().instance_id != e.instance_id)
      set->devices.push_back({e.instance_id, {}});
    set->devices.back().paths.push_back(e.path);
  }
  std::lock_guard<std::mutex> lock(g_mutex);
  g_sets.insert(set);
  return set;
}

BOOL SetupDiEnumDeviceInfo(HDEVINFO set, DWORD index, SP_DEVINFO_DATA* data) {
  DeviceInfoSet* s = Find(set);
  if (!s) return FALSE;
  if (!data || data->cbSize != sizeof(SP_DEVINFO_DATA)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (index >= s->devices.size()) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->ClassGuid = s->interface_class;
  data->DevInst = index + 1;
  // The zero-based index, which SetupDiEnumDeviceInterfaces uses to recognise the device; DevInst
  // is the same number plus one.
  data->Reserved = index;
  return TRUE;
}

BOOL SetupDiEnumDeviceInterfaces(HDEVINFO set, SP_DEVINFO_DATA* device, const GUID* interface_class,
                                 DWORD member_index, SP_DEVICE_INTERFACE_DATA* data) {
  DeviceInfoSet* s = Find(set);
  if (!s) return FALSE;
  if (!interface_class || !data || data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA) ||
      (device && device->cbSize != sizeof(SP_DEVINFO_DATA))) {
    SetLastError(!interface_class ? ERROR_INVALID_PARAMETER : ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  // Checked after the arguments, so a malformed call does not use up the injected failure.
  if (TakeFailure(SetupCall::EnumDeviceInterfaces)) return FALSE;
  // Interfaces are numbered across the set, or within the one device given.
  std::size_t flat = 0;
  // Counts only interfaces of the requested device, while flat counts those of the whole set.
  std::size_t found = 0;
  bool hit = false;
  if (SameGuid(*interface_class, s->interface_class)) {
    for (std::size_t d = 0; d < s->devices.size() && !hit; ++d) {
      for (std::size_t i = 0; i < s->devices[d].paths.size(); ++i, ++flat) {
        // Skipping still advances flat. If the devices have 2 and 1 paths, member 0 of the second
        // device is found with flat at 2.
        if (device && device->Reserved != d) continue;
        if (found++ == member_index) {
          hit = true;
          break;
        }
      }
    }
  }
  if (!hit) {
    SetLastError(ERROR_NO_MORE_ITEMS);
    return FALSE;
  }
  data->InterfaceClassGuid = s->interface_class;
  data->Flags = SPINT_ACTIVE;
  // The set-wide number, from which the detail call finds the path again.
  data->Reserved = flat;
  return TRUE;
}

BOOL SetupDiGetDeviceInterfaceDetailA(HDEVINFO set, SP_DEVICE_INTERFACE_DATA* interface_data,
                                      SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detail_size,
                                      DWORD* required_size, SP_DEVINFO_DATA* device) {
  DeviceInfoSet* s = Find(set);
  if (!s) return FALSE;
  if (!interface_data || interface_data->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (TakeFailure(SetupCall::GetDeviceInterfaceDetail)) return FALSE;
  std::size_t flat = interface_data->Reserved;
  const std::string* path = nullptr;
  std::size_t device_index = 0;
  for (std::size_t d = 0; d < s->devices.size() && !path; ++d) {
    // Turns the set-wide number back into device and position: with 2 and 1 paths, 2 is not below
    // 2, so it becomes 0 and selects the second device's first path.
    if (flat < s->devices[d].paths.size()) {
      path = &s->devices[d].paths[flat];
      device_index = d;
    } else {
      flat -= s->devices[d].paths.size();
    }
  }
  if (!path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Header, characters and terminator: a 20-character path after a 4-byte header needs 25 bytes.
  const DWORD needed = kDetailHeader + static_cast<DWORD>(path->size()) + 1;
  // Reported before the buffer is checked, so a call that fails for lack of space still tells the
  // caller what to allocate.
  if (required_size) *required_size = needed;
  if (!detail) {
    // A null buffer with size 0 is the size query; with any other size the arguments contradict
    // each other.
    SetLastError(detail_size ? ERROR_INVALID_USER_BUFFER : ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  if (detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A)) {
    SetLastError(ERROR_INVALID_USER_BUFFER);
    return FALSE;
  }
  if (detail_size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::memcpy(detail->DevicePath, path->c_str(), path->size() + 1);
  if (device) {
    if (device->cbSize != sizeof(SP_DEVINFO_DATA)) {
      SetLastError(ERROR_INVALID_USER_BUFFER);
      return FALSE;
    }
    device->ClassGuid = s->interface_class;
    device->DevInst = static_cast<DWORD>(device_index + 1);
    device->Reserved = device_index;
  }
  return TRUE;
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Lookup and removal share one lock, so of two calls destroying the same set only one finds it.
  auto it = FindLocked(set);
  if (it == g_sets.end()) return FALSE;
  delete *it;
  g_sets.erase(it);
  return TRUE;
}

std::size_t OpenDeviceInfoSetCount() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_sets.size();
}

void InjectSetupFailure(SetupCall call, DWORD error) {
  std::lock_guard<std::mutex> lock(g_mutex);
  // Replaces an error still pending for the same call; 0 disarms it.
  g_failures[static_cast<int>(call)] = error;
}

void ClearSetupFailures() {
  std::lock_guard<std::mutex> lock(g_mutex);
  for (DWORD& f : g_failures) f = 0;
}

}  // namespace win32

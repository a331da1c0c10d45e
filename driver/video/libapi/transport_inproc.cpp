/*
 * Carries device calls to a card simulated in the same process, by forwarding each Transport
 * method to its win32 counterpart. CurrentTransport picks the target for each call: the transport
 * last given to SetTransport, or the built-in one while none is set. StartInProcessSystem brings
 * up the simulated system behind the built-in transport, and StopInProcessSystem ends it.
 */
#include "sim_system.h"
#include "transport.h"
#include "win32_deviceio.h"

namespace pyrrhite {

namespace {

class InProcessTransport : public Transport {
 public:
  win32::HDEVINFO GetClassDevs(const win32::GUID* interface_class, DWORD flags) override {
    return win32::SetupDiGetClassDevsA(interface_class, nullptr, nullptr, flags);
  }
  BOOL EnumDeviceInfo(win32::HDEVINFO set, DWORD index, win32::SP_DEVINFO_DATA* data) override {
    return win32::SetupDiEnumDeviceInfo(set, index, data);
  }
  BOOL EnumDeviceInterfaces(win32::HDEVINFO set, win32::SP_DEVINFO_DATA* device,
                            const win32::GUID* interface_class, DWORD member,
                            win32::SP_DEVICE_INTERFACE_DATA* data) override {
    return win32::SetupDiEnumDeviceInterfaces(set, device, interface_class, member, data);
  }
  BOOL GetDeviceInterfaceDetail(win32::HDEVINFO set,
                                win32::SP_DEVICE_INTERFACE_DATA* interface_data,
                                win32::SP_DEVICE_INTERFACE_DETAIL_DATA_A* detail, DWORD detail_size,
                                DWORD* required_size) override {
    return win32::SetupDiGetDeviceInterfaceDetailA(set, interface_data, detail, detail_size,
                                                   required_size, nullptr);
  }
  BOOL DestroyDeviceInfoList(win32::HDEVINFO set) override {
    return win32::SetupDiDestroyDeviceInfoList(set);
  }

  HANDLE OpenDevice(const char* path) override {
    // Share mode 0 asks for exclusive access, and OPEN_EXISTING never creates anything for an
    // unknown path.
    return win32::CreateFileA(path, win32::GENERIC_READ | win32::GENERIC_WRITE, 0, nullptr,
                              win32::OPEN_EXISTING, win32::FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  BOOL Control(HANDLE device, DWORD code, void* in, DWORD in_length, void* out,
               DWORD out_length) override {
    // A call without an OVERLAPPED needs somewhere to put the byte count. The count is then
    // dropped, so callers learn success or failure but not how much output was written.
    DWORD returned = 0;
    return win32::DeviceIoControl(device, code, in, in_length, out, out_length, &returned, nullptr);
  }
  BOOL CloseDevice(HANDLE device) override { return win32::CloseHandle(device); }
};

// Never destroyed: used while the library unloads.
InProcessTransport& g_inproc = *new InProcessTransport;
std::atomic<Transport*> g_transport{nullptr};

}  // namespace

Transport& CurrentTransport() {
  // Loaded once, so the null test and the dereference see the same pointer even if SetTransport
  // runs in between.
  Transport* t = g_transport.load();
  return t ? *t : g_inproc;
}

// Takes no ownership: the object must outlive its use here, and a replaced one is not deleted.
// Null brings back the in-process transport.
void SetTransport(Transport* transport) {
  g_transport.store(transport);
}

bool StartInProcessSystem() {
  win32::AttachToSystemHandles();
  // Only a negative status counts as failure.
  return videosim::SystemStartFromEnvironment() >= 0;
}

void StopInProcessSystem() {
  videosim::SystemStop();
}

}  // namespace pyrrhite

// Handles of the user-mode layer kept in the I/O manager's per-process handle
// tables: an event, mutex, semaphore or thread of this layer is entered there
// through a small proxy, so a driver referencing the handle finds the same
// object, and device files opened through the I/O manager share the table.
#include <map>
#include <mutex>

#include "io_manager.h"
#include "win32_deviceio.h"
#include "win32_sync.h"

namespace win32 {

namespace {

struct ProxyData {
  std::shared_ptr<KernelObject> object;
  ACCESS_MASK granted = 0;
};

class EventProxy : public kio::EventObject, public ProxyData {
 public:
  void Set() override { static_cast<win32::EventObject*>(object.get())->Set(); }
};

class OtherProxy : public kio::KernelObject, public ProxyData {
 public:
  explicit OtherProxy(kio::ObjectKind kind) : kio::KernelObject(kind) {}
};

kio::ObjectKind KindOf(ObjectType type) {
  switch (type) {
    case ObjectType::Event:
      return kio::ObjectKind::Event;
    case ObjectType::Mutex:
      return kio::ObjectKind::Mutex;
    case ObjectType::Semaphore:
      return kio::ObjectKind::Semaphore;
    case ObjectType::Thread:
      return kio::ObjectKind::Thread;
    case ObjectType::File:
      return kio::ObjectKind::File;
  }
  return kio::ObjectKind::Other;
}

kio::Handle ToKio(HANDLE h) {
  return static_cast<kio::Handle>(reinterpret_cast<std::uintptr_t>(h));
}
HANDLE FromKio(kio::Handle h) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(h));
}

class KioHandleBackend : public HandleBackend {
 public:
  HANDLE Insert(std::shared_ptr<KernelObject> object, ACCESS_MASK granted, DWORD* error) override {
    const ObjectType type = object->Type();
    kio::KernelObject* proxy;
    ProxyData* data;
    if (type == ObjectType::Event) {
      auto* p = new EventProxy;
      proxy = p;
      data = p;
    } else {
      auto* p = new OtherProxy(KindOf(type));
      proxy = p;
      data = p;
    }
    data->object = std::move(object);
    data->granted = granted;
    kio::Handle h = kio::InsertHandle(proxy, granted);
    proxy->Release();  // the table holds its own reference
    if (h == 0) {
      *error = ERROR_NOT_ENOUGH_MEMORY;
      return nullptr;
    }
    Record(h, type);
    return FromKio(h);
  }

  bool Lookup(HANDLE handle, std::shared_ptr<KernelObject>* object, ACCESS_MASK* granted) override {
    kio::KernelObject* k = kio::LookupHandle(ToKio(handle));
    if (!k) return false;
    auto* data = dynamic_cast<ProxyData*>(k);
    if (data) {
      *object = data->object;
      *granted = data->granted;
    }
    k->Release();
    return data != nullptr;
  }

  bool Close(HANDLE handle, DWORD* error) override {
    kio::Status st = kio::CloseHandle(ToKio(handle));
    if (st < 0) {
      *error = NtStatusToWin32Error(st);
      return false;
    }
    std::lock_guard<std::mutex> lock(mutex_);
    open_.erase({kio::CurrentProcess(), ToKio(handle)});
    return true;
  }

  std::size_t Count(const ObjectType* type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    const kio::ProcessId process = kio::CurrentProcess();
    std::size_t n = 0;
    for (auto& [key, t] : open_)
      if (key.first == process && (!type || *type == t)) ++n;
    return n;
  }

  std::uintptr_t CaptureThreadContext() override { return kio::CurrentProcess(); }
  void EnterThreadContext(std::uintptr_t context) override {
    kio::SetCurrentProcess(static_cast<kio::ProcessId>(context));
  }

  // Device files are entered by the I/O manager itself; they are counted here.
  void Record(kio::Handle h, ObjectType type) {
    std::lock_guard<std::mutex> lock(mutex_);
    open_[{kio::CurrentProcess(), h}] = type;
  }

 private:
  std::mutex mutex_;
  std::map<std::pair<kio::ProcessId, kio::Handle>, ObjectType> open_;
};

KioHandleBackend& Backend() {
  // Never destroyed: threads still running at exit may close handles.
  static KioHandleBackend* backend = new KioHandleBackend;
  return *backend;
}

}  // namespace

void AttachToSystemHandles() {
  InstallHandleBackend(&Backend());
}

namespace detail {
void RecordDeviceFile(kio::Handle h) {
  Backend().Record(h, ObjectType::File);
}
}  // namespace detail

}  // namespace win32

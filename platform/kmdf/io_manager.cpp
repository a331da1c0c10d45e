// The I/O manager: device-interface enumeration, open, buffered device
// control and close.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "km_internal.h"

using namespace kmdf::impl;

namespace {

std::atomic<bool> g_system_context{false};

bool SameGuid(const GUID& a, const kio::Guid& b) {
  return a.Data1 == b.data1 && a.Data2 == b.data2 && a.Data3 == b.data3 &&
         std::memcmp(a.Data4, b.data4, 8) == 0;
}

// A stopped device still counts as present, so its interfaces stay listed. The lock is dropped on
// return, so the answer is a snapshot.
bool Present(Device* d) {
  std::lock_guard lock(d->mu);
  return d->state == PnpState::Started || d->state == PnpState::Stopped;
}

bool SamePath(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values other than EOF, hence the casts for bytes above
    // 0x7F.
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Runs a request's callback in the caller's context, or on a system thread
// when tests ask for that.
template <class F>
void Present(F&& call) {
  if (!g_system_context.load()) {
    call();
    return;
  }
  // Capturing by reference is sound because the join below keeps the caller's frame alive until
  // the callback returns.
  std::thread t([&] {
    // The process identity is thread-local, so this leaves the caller's own identity alone.
    kio::SetCurrentProcess(kio::kSystemProcess);
    call();
  });
  t.join();
}

}  // namespace

namespace kmdf {
void SetDispatchInSystemContext(bool on) {
  g_system_context.store(on);
}
}  // namespace kmdf

namespace kio {

// sscanf converts the fields but is lenient about blanks, signs and short groups, so the loops
// below pin down the exact layout. The output is written only after all checks pass.
bool ParseGuid(const std::string& text, Guid* out) {
  unsigned d1, d2, d3, b[8];
  char tail;
  if (text.size() != 38) return false;
  int n = std::sscanf(text.c_str(), "{%8x-%4x-%4x-%2x%2x-%2x%2x%2x%2x%2x%2x}%c", &d1, &d2, &d3,
                      &b[0], &b[1], &b[2], &b[3], &b[4], &b[5], &b[6], &b[7], &tail);
  // Three groups and eight bytes make 11 fields; a character after the closing brace would make
  // 12. A wrong closing brace still gives 11 and is caught at index 37 below.
  if (n != 11) return false;
  for (size_t i : {0u, 9u, 14u, 19u, 24u, 37u}) {
    char want = i == 0 ? '{' : i == 37 ? '}' : '-';
    if (text[i] != want) return false;
  }
  for (size_t i = 1; i < 37; ++i) {
    if (i == 9 || i == 14 || i == 19 || i == 24) continue;
    if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
  }
  out->data1 = d1;
  out->data2 = static_cast<uint16_t>(d2);
  out->data3 = static_cast<uint16_t>(d3);
  for (int i = 0; i < 8; ++i) out->data4[i] = static_cast<uint8_t>(b[i]);
  return true;
}

std::vector<InterfaceEntry> EnumerateInterfaces(const Guid& interface_class) {
  std::vector<InterfaceEntry> out;
  // The system lock is taken before a device lock here, in Open and in DeviceControl; the opposite
  // order could deadlock against them.
  std::lock_guard lock(g_system_mu);
  for (Device* d : g_devices()) {
    if (!Present(d)) continue;
    std::lock_guard dl(d->mu);
    for (const auto& [guid, path] : d->interfaces) {
      if (SameGuid(guid, interface_class)) out.push_back(InterfaceEntry{d->instance_id, path});
    }
  }
  return out;
}

Status Open(const std::string& path, uint32_t desired_access, uint32_t share_mode, Handle* file) {
  (void)desired_access;
  (void)share_mode;  // the device is not exclusive: every open gets its own file object
  *file = 0;
  Device* d = nullptr;
  {
    // Counted as entering, the device stays until the open is done.
    std::lock_guard lock(g_system_mu);
    for (Device* dev : g_devices()) {
      std::lock_guard dl(dev->mu);
      for (const auto& entry : dev->interfaces) {
        if (SamePath(entry.second, path)) d = dev;
      }
    }
    if (!d) return STATUS_OBJECT_NAME_NOT_FOUND;
    std::lock_guard dl(d->mu);
    if (d->state != PnpState::Started && d->state != PnpState::Stopped)
      return STATUS_NO_SUCH_DEVICE;
    ++d->entering;
  }
  // Each exit from here on calls this exactly once, after its last use of the device, since the
  // count is what keeps the device in place.
  auto leave = [d] {
    std::lock_guard lock(d->mu);
    --d->entering;
    d->cv.notify_all();
  };
  auto* f = new File();
  f->device = d;
  InitObject(f, d->has_file_attributes ? &d->file_attributes : nullptr, d);
  // Without a create callback the open is accepted as it stands.
  NTSTATUS st = STATUS_SUCCESS;
  if (d->has_file_config && d->file_config.EvtDeviceFileCreate) {
    auto* r = new Request();
    r->file = f;
    r->requestor = CurrentProcessObject();
    InitObject(r, nullptr, nullptr);
    Present([&] {
      d->file_config.EvtDeviceFileCreate(reinterpret_cast<WDFDEVICE>(ToHandle(d)),
                                         reinterpret_cast<WDFREQUEST>(ToHandle(r)),
                                         reinterpret_cast<WDFFILEOBJECT>(ToHandle(f)));
    });
    // The driver may complete the request after its callback has returned, so the status is read
    // only once completion is seen.
    WaitCompleted(r);
    st = r->status;
    DeleteObject(r);
  }
  if (!NT_SUCCESS(st)) {
    // A refused open is only released; CleanupFile is kept for the path below, where the create
    // had already succeeded.
    ReleaseFile(f);
    leave();
    return st;
  }
  auto* fh = new FileHandleObject();
  bool joined = false;
  {
    std::lock_guard lock(g_system_mu);
    std::lock_guard dl(d->mu);
    // Removal may have begun while the callback ran without the locks. Testing the flag and
    // joining the file list under one hold leaves no gap between the two.
    if (!d->removing) {
      fh->file = f;
      f->handle_object = fh;
      d->files.push_back(f);
      joined = true;
    }
  }
  if (!joined) {
    // The device is being removed: the open is undone.
    fh->Release();
    CleanupFile(f);
    ReleaseFile(f);
    leave();
    return STATUS_NO_SUCH_DEVICE;
  }
  leave();
  // The file handle object starts with one reference. A successful insert makes it two and the
  // release leaves one; a failed insert leaves it at one, and the release deletes it.
  Handle h = InsertHandle(fh, kAccessAll);
  fh->Release();  // the table holds it now, or nothing does
  if (h == 0) return STATUS_INSUFFICIENT_RESOURCES;
  *file = h;
  return kSuccess;
}

Status DeviceControl(Handle file, uint32_t code, const void* in, uint32_t in_length, void* out,
                     uint32_t out_length, uint32_t* returned) {
  // Cleared first, so each failure below reports zero bytes.
  if (returned) *returned = 0;
  KernelObject* obj = LookupHandle(file);
  if (!obj) return STATUS_INVALID_HANDLE;
  // Drops the lookup's reference on every return path, and until then keeps the file handle object
  // alive while the request runs.
  struct Ref {
    KernelObject* o;
    ~Ref() { o->Release(); }
  } ref{obj};
  if (obj->Kind() != ObjectKind::File) return STATUS_INVALID_HANDLE;
  auto* fh = static_cast<FileHandleObject*>(obj);
  File* f;
  Device* d;
  {
    // Counted as entering, the device stays until this request is presented
    // or turned away.
    std::lock_guard lock(g_system_mu);
    f = fh->file;
    // A handle can outlive its file: a null file here is reported as a removed device.
    if (!f) return STATUS_DEVICE_REMOVED;
    d = f->device;
    std::lock_guard dl(d->mu);
    ++d->entering;
  }
  auto leave = [d] {
    std::lock_guard lock(d->mu);
    --d->entering;
    d->cv.notify_all();
  };
  // The caller's buffers are checked as the system would copy them.
  if ((in_length && !ProbeUserRange(in, in_length, false, false)) ||
      (out_length && !ProbeUserRange(out, out_length, true, false))) {
    leave();
    return STATUS_ACCESS_VIOLATION;
  }
  // One buffer serves both directions: 8 bytes in and 32 out give 32 bytes, with the 24 after the
  // input zeroed by calloc. With both lengths zero the buffer stays null.
  size_t length = std::max(in_length, out_length);
  uint8_t* buffer = nullptr;
  NTSTATUS st;
  if (length) {
    if (ShouldFail("SystemBuffer", &st)) {
      leave();
      return st;
    }
    buffer = static_cast<uint8_t*>(std::calloc(1, length));
    if (!buffer) {
      leave();
      return STATUS_INSUFFICIENT_RESOURCES;
    }
    if (in_length) std::memcpy(buffer, in, in_length);
  }
  auto* r = new Request();
  r->file = f;
  r->buffer = buffer;
  r->input_length = in_length;
  r->output_length = out_length;
  r->code = code;
  r->requestor = CurrentProcessObject();
  InitObject(r, nullptr, nullptr);
  {
    // A power-managed queue presents requests only while the device is started.
    std::unique_lock lock(d->mu);
    // Requests wait here while the device is stopped or not yet started, still counted as
    // entering. Any other state ends the wait, and the check below sorts out which.
    d->cv.wait(lock, [d] { return d->state != PnpState::Stopped && d->state != PnpState::Added; });
    // The entering count falls and the in-flight count rises under the same hold of the lock, so
    // no other thread can see the request counted in neither.
    --d->entering;
    d->cv.notify_all();
    if (d->state != PnpState::Started || !d->default_queue) {
      // The state is copied before unlocking because it selects the status returned below.
      PnpState state = d->state;
      lock.unlock();
      DeleteObject(r);
      std::free(buffer);
      return state == PnpState::Removed ? STATUS_DEVICE_REMOVED : STATUS_INVALID_DEVICE_REQUEST;
    }
    ++d->in_flight;
    d->presented.push_back(r);
  }
  Queue* q = d->default_queue;
  Present([&] {
    if (q->config.EvtIoDeviceControl) {
      q->config.EvtIoDeviceControl(reinterpret_cast<WDFQUEUE>(ToHandle(q)),
                                   reinterpret_cast<WDFREQUEST>(ToHandle(r)), out_length, in_length,
                                   code);
    } else {
      // With no handler the request must be completed here, or the wait below would never end.
      CompleteRequest(r, STATUS_INVALID_DEVICE_REQUEST, 0);
    }
  });
  WaitCompleted(r);
  {
    std::lock_guard lock(d->mu);
    // The request leaves the list before it is deleted, so code walking the list under the lock
    // cannot meet a dead pointer.
    d->presented.erase(std::find(d->presented.begin(), d->presented.end(), r));
    --d->in_flight;
    d->cv.notify_all();
  }
  // Both results are copied out first, because deleting the request ends its use.
  st = r->status;
  size_t info = r->information;
  DeleteObject(r);
  if (NT_SUCCESS(st) && out_length) {
    // The driver's count is capped at the caller's buffer: a report of 40 with room for 16 copies
    // 16. On failure the caller's buffer is left untouched.
    size_t n = std::min<size_t>(info, out_length);
    std::memcpy(out, buffer, n);
    if (returned) *returned = static_cast<uint32_t>(n);
  }
  std::free(buffer);
  return st;
}

}  // namespace kio

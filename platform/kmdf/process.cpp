// Processes, handle tables, object references and event setting.
#include <map>
#include <mutex>
#include <vector>

#include "km_internal.h"

using namespace kmdf::impl;

namespace {

// Guards the process table and the id counter; a process's handles and mappings are under its own
// lock.
std::mutex g_proc_mu;
std::map<kio::ProcessId, KPROCESS*>& Processes() {
  static auto* m = new std::map<kio::ProcessId, KPROCESS*>();
  return *m;
}
// Only counts upwards, so the id of an ended process isn't handed to a new one.
kio::ProcessId g_next_process = 100;

// Each thread has its own current process and begins in the initial one.
thread_local kio::ProcessId t_process = kio::kInitialProcess;
// Processes this thread is attached to, innermost last; while it isn't empty, its last entry
// overrides t_process.
thread_local std::vector<KPROCESS*> t_attached;

// The caller holds g_proc_mu. The initial and system processes are created on first use; any other
// unknown id gives null, so an ended process isn't revived.
KPROCESS* EnsureLocked(kio::ProcessId id) {
  auto& m = Processes();
  auto it = m.find(id);
  if (it != m.end()) return it->second;
  if (id != kio::kInitialProcess && id != kio::kSystemProcess) return nullptr;
  auto* p = new KPROCESS();
  p->id = id;
  m[id] = p;
  return p;
}

OBJECT_TYPE g_event_type{kio::ObjectKind::Event, "Event"};
OBJECT_TYPE g_process_type{kio::ObjectKind::Other, "Process"};
POBJECT_TYPE g_event_type_ptr = &g_event_type;
POBJECT_TYPE g_process_type_ptr = &g_process_type;

// Closes one handle-table entry outside the table's lock.
void DropEntry(kio::KernelObject* object) {
  if (object->Kind() == kio::ObjectKind::File) {
    auto* fh = static_cast<FileHandleObject*>(object);
    File* to_clean = nullptr;
    {
      std::lock_guard lock(g_system_mu);
      // Counts handles, not references, across all processes: the file is cleaned up when its last
      // handle closes, even if references keep the object alive. The pointer is read under
      // g_system_mu because RemoveDevice may clear it.
      if (--fh->handle_count == 0 && fh->file) to_clean = fh->file;
    }
    if (to_clean) CleanupFile(to_clean);
  }
  // Gives back the reference InsertHandle took for this entry.
  object->Release();
}

}  // namespace

// Drivers dereference these once to get the type they pass to ObReferenceObjectByHandle, hence the
// extra level of pointer.
POBJECT_TYPE* ExEventObjectType = &g_event_type_ptr;
POBJECT_TYPE* PsProcessType = &g_process_type_ptr;

namespace kmdf::impl {

// The result carries no reference, so it can be relied on only while the process isn't being
// destroyed.
KPROCESS* ProcessById(kio::ProcessId id) {
  std::lock_guard lock(g_proc_mu);
  return EnsureLocked(id);
}

KPROCESS* CurrentProcessObject() {
  if (!t_attached.empty()) return t_attached.back();
  return ProcessById(t_process);
}

}  // namespace kmdf::impl

namespace kio {

void KernelObject::AddRef() {
  // Relaxed order is enough, since the caller already holds a reference that keeps the object
  // alive.
  refs_.fetch_add(1, std::memory_order_relaxed);
}

void KernelObject::Release() {
  // The ordering makes the other threads' earlier writes visible to the one that drops the last
  // reference and deletes the object.
  if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

ProcessId CreateProcess() {
  std::lock_guard lock(g_proc_mu);
  auto* p = new KPROCESS();
  p->id = g_next_process++;
  Processes()[p->id] = p;
  return p->id;
}

// The process stays in the table until its handles and mappings are gone, because the cleanup
// looks it up by id as the current process. Unknown ids and the two built-in processes are
// ignored.
void DestroyProcess(ProcessId id) {
  if (id == kInitialProcess || id == kSystemProcess) return;
  KPROCESS* p;
  {
    std::lock_guard lock(g_proc_mu);
    auto it = Processes().find(id);
    if (it == Processes().end()) return;
    p = it->second;
  }
  {
    // Handles close in the exiting process's context, as at process exit.
    ProcessScope scope(id);
    for (;;) {
      kio::KernelObject* obj = nullptr;
      {
        // Entries are taken one at a time and dropped outside the lock, as closing a file can run
        // driver code that uses this same process.
        std::lock_guard lock(p->mu);
        if (p->handles.empty()) break;
        auto it = p->handles.begin();
        obj = it->second.object;
        p->handles.erase(it);
      }
      DropEntry(obj);
    }
    // Comes after the handles, so the driver's file cleanup can undo its own mappings first and
    // only leftovers are removed here.
    UnmapProcessMappings(p);
  }
  {
    std::lock_guard lock(g_proc_mu);
    Processes().erase(id);
  }
  // The object outlives its table entry if a driver still holds a reference to it.
  p->Release();
}

ProcessId CurrentProcess() {
  return t_process;
}
void SetCurrentProcess(ProcessId process) {
  t_process = process;
}

// Returns 0 on failure. The table takes its own reference, so the caller keeps the one it has and
// must still release it.
Handle InsertHandle(KernelObject* object, uint32_t granted_access) {
  NTSTATUS st;
  if (object == nullptr || ShouldFail("HandleTable", &st)) return 0;
  KPROCESS* p = CurrentProcessObject();
  if (!p) return 0;
  object->AddRef();
  if (object->Kind() == ObjectKind::File) {
    std::lock_guard lock(g_system_mu);
    ++static_cast<FileHandleObject*>(object)->handle_count;
  }
  std::lock_guard lock(p->mu);
  Handle h = p->next_handle;
  // Values only move forward, so a closed handle doesn't soon come to name another object.
  p->next_handle += 4;
  p->handles[h] = KPROCESS::Entry{object, granted_access};
  return h;
}

KernelObject* LookupHandle(Handle handle) {
  KPROCESS* p = CurrentProcessObject();
  if (!p) return nullptr;
  std::lock_guard lock(p->mu);
  auto it = p->handles.find(handle);
  if (it == p->handles.end()) return nullptr;
  // Taken under the lock, so a close on another thread can't free the object first. The caller
  // must release it.
  it->second.object->AddRef();
  return it->second.object;
}

Status CloseHandle(Handle handle) {
  KPROCESS* p = CurrentProcessObject();
  if (!p) return STATUS_INVALID_HANDLE;
  KernelObject* obj;
  {
    std::lock_guard lock(p->mu);
    auto it = p->handles.find(handle);
    if (it == p->handles.end()) return STATUS_INVALID_HANDLE;
    obj = it->second.object;
    // Removing the entry under the lock means that of two simultaneous closes just one drops the
    // object; the other gets STATUS_INVALID_HANDLE.
    p->handles.erase(it);
  }
  DropEntry(obj);
  return kSuccess;
}

}  // namespace kio

namespace kmdf {

kio::Handle DuplicateHandleTo(kio::Handle handle, kio::ProcessId target) {
  KPROCESS* p = CurrentProcessObject();
  if (!p) return 0;
  kio::KernelObject* obj;
  uint32_t access;
  {
    std::lock_guard lock(p->mu);
    auto it = p->handles.find(handle);
    if (it == p->handles.end()) return 0;
    obj = it->second.object;
    access = it->second.access;
  }
  // InsertHandle works on the current process, so the target is made current for the insertion.
  // The copy has the same access as the source.
  kio::ProcessScope scope(target);
  return kio::InsertHandle(obj, access);
}

size_t UserMappingCount(kio::ProcessId process) {
  KPROCESS* p = ProcessById(process);
  if (!p) return 0;
  std::lock_guard lock(p->mu);
  return p->mappings.size();
}

}  // namespace kmdf

PEPROCESS PsGetCurrentProcess() {
  return CurrentProcessObject();
}
PEPROCESS IoGetCurrentProcess() {
  return CurrentProcessObject();
}
HANDLE PsGetProcessId(PEPROCESS process) {
  return reinterpret_cast<HANDLE>(static_cast<uintptr_t>(process ? process->id : 0));
}

// No reference is taken, so the process must stay alive until the matching detach. Attachments
// nest and are undone in reverse order.
void KeStackAttachProcess(PEPROCESS process, PRKAPC_STATE state) {
  state->Previous = CurrentProcessObject();
  t_attached.push_back(process);
}

void KeUnstackDetachProcess(PRKAPC_STATE state) {
  if (t_attached.empty()) KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1001, 0, 0, 0);
  t_attached.pop_back();
  state->Previous = nullptr;
}

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desired_access,
                                   POBJECT_TYPE object_type, KPROCESSOR_MODE access_mode,
                                   PVOID* object, OBJECT_HANDLE_INFORMATION* handle_information) {
  *object = nullptr;
  NTSTATUS st;
  if (ShouldFail("ObReferenceObjectByHandle", &st)) return st;
  KPROCESS* p = CurrentProcessObject();
  if (!p) return STATUS_INVALID_HANDLE;
  std::lock_guard lock(p->mu);
  auto it = p->handles.find(static_cast<kio::Handle>(reinterpret_cast<uintptr_t>(handle)));
  if (it == p->handles.end()) return STATUS_INVALID_HANDLE;
  kio::KernelObject* obj = it->second.object;
  // A null type skips this check and accepts any object.
  if (object_type && obj->Kind() != object_type->kind) return STATUS_OBJECT_TYPE_MISMATCH;
  // Every requested bit must have been granted: with 0x3 granted, a request for 0x6 leaves 0x2 and
  // is denied. Kernel-mode callers skip this test.
  if (access_mode == UserMode && (it->second.access & desired_access) != desired_access) {
    return STATUS_ACCESS_DENIED;
  }
  // Referenced before the lock is released, so a simultaneous close can't free the object; the
  // caller gives it back with ObfDereferenceObject.
  obj->AddRef();
  *object = static_cast<PVOID>(obj);
  if (handle_information) {
    handle_information->HandleAttributes = 0;
    handle_information->GrantedAccess = it->second.access;
  }
  return STATUS_SUCCESS;
}

void ObfReferenceObject(PVOID object) {
  static_cast<kio::KernelObject*>(object)->AddRef();
}
void ObfDereferenceObject(PVOID object) {
  static_cast<kio::KernelObject*>(object)->Release();
}

LONG KeSetEvent(PRKEVENT event, KPRIORITY, BOOLEAN) {
  if (KeGetCurrentIrql() > DISPATCH_LEVEL) {
    KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, reinterpret_cast<ULONG_PTR>(event), KeGetCurrentIrql(), 0,
                 0);
  }
  // The event must be the very pointer ObReferenceObjectByHandle returned, which is the object's
  // KernelObject address; the cast through void makes no adjustment.
  auto* obj = static_cast<kio::KernelObject*>(static_cast<void*>(event));
  if (obj->Kind() != kio::ObjectKind::Event)
    KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1002, 0, 0, 0);
  static_cast<kio::EventObject*>(obj)->Set();
  return 0;
}

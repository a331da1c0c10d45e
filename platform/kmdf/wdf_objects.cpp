// Framework objects: parents and children, cleanup, typed contexts; locks.
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "km_internal.h"

namespace kmdf::impl {

namespace {
// One mutex serves the whole object tree: it covers changes to the child lists and additions to
// the context lists.
std::recursive_mutex g_tree_mu;
}

// Context memory comes from calloc, hence std::free. It is released only here, after DeleteObject
// has run the callbacks that may still use it.
Object::~Object() {
  for (Context& c : contexts) std::free(c.memory);
  magic = 0;
}

Object* FromHandle(WDFOBJECT handle, Kind expected) {
  auto* o = static_cast<Object*>(handle);
  if (!o || o->magic != Object::kMagic || o->kind != expected) {
    KeBugCheckEx(0x10D /* WDF_VIOLATION */, reinterpret_cast<ULONG_PTR>(handle),
                 static_cast<ULONG_PTR>(expected), 0, 0);
  }
  return o;
}

// Attributes without a type are not an error: the object simply gets no context. A nonzero
// ContextSizeOverride wins over the size in the type.
static bool AddContext(Object* o, PWDF_OBJECT_ATTRIBUTES a) {
  if (!a || !a->ContextTypeInfo) return true;
  size_t size = a->ContextSizeOverride ? a->ContextSizeOverride : a->ContextTypeInfo->ContextSize;
  // Asks for at least one byte, since calloc may return null for size zero and that would look
  // like a failure.
  void* mem = std::calloc(1, size ? size : 1);
  if (!mem) return false;
  std::lock_guard lock(g_tree_mu);
  // The callbacks stay null here because InitObject stores the same ones on the object; setting
  // both would run them twice.
  o->contexts.push_back(Object::Context{a->ContextTypeInfo, mem, nullptr, nullptr});
  return true;
}

// A parent named in the attributes replaces the default one. With neither, the object is a root
// and goes only when it is deleted itself.
void InitObject(Object* o, PWDF_OBJECT_ATTRIBUTES a, Object* default_parent) {
  Object* parent = default_parent;
  if (a) {
    if (a->ParentObject) parent = static_cast<Object*>(a->ParentObject);
    o->cleanup = a->EvtCleanupCallback;
    o->destroy = a->EvtDestroyCallback;
  }
  if (!AddContext(o, a)) Trace(TRACE_LEVEL_ERROR, "context allocation failed");
  std::lock_guard lock(g_tree_mu);
  o->parent = parent;
  if (parent) parent->children.push_back(o);
}

// Takes the object out of the tree under the lock, then deletes its children, runs its callbacks
// and frees it without the lock. Children are gone before the parent's cleanup runs, so their
// callbacks can still use the parent.
void DeleteObject(Object* o) {
  std::vector<Object*> children;
  {
    std::lock_guard lock(g_tree_mu);
    // A repeated call during deletion, for instance from the object's own cleanup callback, ends
    // here.
    if (o->deleting) return;
    o->deleting = true;
    if (o->parent) {
      auto& sib = o->parent->children;
      for (auto it = sib.begin(); it != sib.end(); ++it) {
        if (*it == o) {
          sib.erase(it);
          break;
        }
      }
    }
    // Moving the list out lets the loop below run over a list that no callback can change.
    children.swap(o->children);
  }
  // Children go first, newest first.
  for (auto it = children.rbegin(); it != children.rend(); ++it) {
    (*it)->parent = nullptr;
    // The child's parent link is already null, so the nested call does not search a list that was
    // emptied above.
    DeleteObject(*it);
  }
  // All cleanup callbacks run before the first destroy callback, the object's own ahead of those
  // of its contexts. Context memory stays readable in both rounds.
  if (o->cleanup) o->cleanup(ToHandle(o));
  for (auto& c : o->contexts) {
    if (c.cleanup) c.cleanup(ToHandle(o));
  }
  if (o->destroy) o->destroy(ToHandle(o));
  for (auto& c : o->contexts) {
    if (c.destroy) c.destroy(ToHandle(o));
  }
  delete o;
}

}  // namespace kmdf::impl

using namespace kmdf::impl;

PVOID WdfObjectGetTypedContextWorker(WDFOBJECT handle, PCWDF_OBJECT_CONTEXT_TYPE_INFO type_info) {
  auto* o = static_cast<Object*>(handle);
  if (!o || o->magic != Object::kMagic)
    KeBugCheckEx(0x10D, reinterpret_cast<ULONG_PTR>(handle), 0, 0, 0);
  std::lock_guard lock(g_tree_mu);
  for (auto& c : o->contexts) {
    // Types are matched by the address of their info structure, so two structures with equal
    // contents count as different types.
    if (c.info == type_info) return c.memory;
  }
  return nullptr;
}

NTSTATUS WdfObjectAllocateContext(WDFOBJECT handle, PWDF_OBJECT_ATTRIBUTES attributes,
                                  PVOID* context) {
  auto* o = static_cast<Object*>(handle);
  if (!o || o->magic != Object::kMagic)
    KeBugCheckEx(0x10D, reinterpret_cast<ULONG_PTR>(handle), 0, 0, 0);
  if (!attributes || !attributes->ContextTypeInfo) return STATUS_INVALID_PARAMETER;
  NTSTATUS st;
  if (ShouldFail("WdfObjectAllocateContext", &st)) return st;
  // An object holds one context per type; a second request for the same type is refused and leaves
  // the first as it was.
  if (WdfObjectGetTypedContextWorker(handle, attributes->ContextTypeInfo))
    return STATUS_OBJECT_NAME_EXISTS;
  size_t size = attributes->ContextSizeOverride ? attributes->ContextSizeOverride
                                                : attributes->ContextTypeInfo->ContextSize;
  void* mem = std::calloc(1, size ? size : 1);
  if (!mem) return STATUS_INSUFFICIENT_RESOURCES;
  std::lock_guard lock(g_tree_mu);
  // Unlike the context made at creation, this one carries its own callbacks, which run in addition
  // to the object's.
  o->contexts.push_back(Object::Context{attributes->ContextTypeInfo, mem,
                                        attributes->EvtCleanupCallback,
                                        attributes->EvtDestroyCallback});
  if (context) *context = mem;
  return STATUS_SUCCESS;
}

void WdfObjectDelete(WDFOBJECT object) {
  auto* o = static_cast<Object*>(object);
  if (!o || o->magic != Object::kMagic)
    KeBugCheckEx(0x10D, reinterpret_cast<ULONG_PTR>(object), 0, 0, 0);
  DeleteObject(o);
}

// --- locks ---

// Both kinds of lock are made alike; `point` names the call for failure injection.
template <class Lock, class LockHandle>
static NTSTATUS CreateLock(const char* point, PWDF_OBJECT_ATTRIBUTES attributes, LockHandle* lock) {
  NTSTATUS st;
  if (ShouldFail(point, &st)) return st;
  auto* l = new Lock();
  // There is no default parent, so unless the attributes name one, the lock lives until
  // WdfObjectDelete.
  InitObject(l, attributes, nullptr);
  *lock = reinterpret_cast<LockHandle>(ToHandle(l));
  return STATUS_SUCCESS;
}

NTSTATUS WdfSpinLockCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFSPINLOCK* lock) {
  return CreateLock<SpinLock>("WdfSpinLockCreate", attributes, lock);
}

void WdfSpinLockAcquire(WDFSPINLOCK lock) {
  auto* l = As<SpinLock>(lock, Kind::SpinLock);
  KIRQL old;
  // The level is raised before the lock is taken, so the holder never runs below DISPATCH_LEVEL.
  // The old level is stored only once the lock is held, because old_irql belongs to the holder.
  KeRaiseIrql(DISPATCH_LEVEL, &old);
  l->mu.lock();
  l->old_irql = old;
}

void WdfSpinLockRelease(WDFSPINLOCK lock) {
  auto* l = As<SpinLock>(lock, Kind::SpinLock);
  // Read before unlocking, since the next holder overwrites old_irql at once.
  KIRQL old = l->old_irql;
  l->mu.unlock();
  KeLowerIrql(old);
}

NTSTATUS WdfWaitLockCreate(PWDF_OBJECT_ATTRIBUTES attributes, WDFWAITLOCK* lock) {
  return CreateLock<WaitLock>("WdfWaitLockCreate", attributes, lock);
}

NTSTATUS WdfWaitLockAcquire(WDFWAITLOCK lock, PLONGLONG timeout) {
  auto* l = As<WaitLock>(lock, Kind::WaitLock);
  // Waiting may block the thread, so it is allowed only at PASSIVE_LEVEL, even with a zero
  // time-out.
  if (KeGetCurrentIrql() > PASSIVE_LEVEL) {
    KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, reinterpret_cast<ULONG_PTR>(lock), KeGetCurrentIrql(), 0,
                 0);
  }
  if (!timeout) {
    l->mu.lock();
    return STATUS_SUCCESS;
  }
  // Relative time-outs are negative, in 100 ns units.
  LONGLONG t = *timeout < 0 ? -*timeout : 0;
  // Ten units make one microsecond: -10000000 waits up to 1000000 microseconds, or one second.
  // Zero and positive values give 0, a single try without waiting.
  if (l->mu.try_lock_for(std::chrono::microseconds(t / 10))) return STATUS_SUCCESS;
  return STATUS_TIMEOUT;
}

void WdfWaitLockRelease(WDFWAITLOCK lock) {
  As<WaitLock>(lock, Kind::WaitLock)->mu.unlock();
}

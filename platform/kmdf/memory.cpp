// Device memory-space mappings, register accessors, MDLs, probing of the
// caller's memory and mappings into processes.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "km_internal.h"

using namespace kmdf::impl;

namespace {

// The system is asked once and the answer kept. Masks such as ~(PageSize() - 1) below need the
// page size to be a power of two.
size_t PageSize() {
  static const size_t p = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  return p;
}

// Device memory mapped into the system space: a reserved, inaccessible range
// whose accesses go through the register accessors to the device.
struct IoMapping {
  uintptr_t base;
  size_t length;
  kmdf::HardwareFunction* function;
  // Bus address of the byte at base, so an access at base + 0x10 reaches physical + 0x10.
  uint64_t physical;
};
// Guards g_io(). Register accesses take it shared and so don't hold each other up; mapping and
// unmapping take it exclusively.
std::shared_mutex g_io_mu;
// Never destroyed: the system may be stopped from other objects' destructors.
std::vector<IoMapping>& g_io() {
  static auto* p = new std::vector<IoMapping>();
  return *p;
}

// A system-space range added by RegisterKernelRange. Offset 0 of fd corresponds to base; a
// negative fd means the range has no file from which a process could be given a view.
struct KernelRange {
  uintptr_t base;
  size_t length;
  int fd;
};
std::mutex g_kernel_mu;
// Never destroyed: the system may be stopped from other objects' destructors.
std::vector<KernelRange>& g_kernel() {
  static auto* p = new std::vector<KernelRange>();
  return *p;
}

// The first byte an MDL describes (computed on integers: a probe may be
// given any address, even one in the null page).
void* MdlAddress(const MDL* mdl) {
  return reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(mdl->StartVa) + mdl->ByteOffset);
}

// What an MDL is, with what lies behind it.
struct MdlImpl {
  // Must stay the first member: IoFreeMdl and MmMapLockedPagesSpecifyCache cast the PMDL back to
  // MdlImpl.
  MDL mdl;
  int fd;              // backing of memory that can be mapped into processes
  uint64_t fd_offset;  // of the MDL's first page
};

// The device and its bus address that a register access reaches.
struct RegisterTarget {
  kmdf::HardwareFunction* function;
  uint64_t physical;
};

// The whole access must lie in one mapping: with base 0x1000 and length 0x100, four bytes at
// 0x10FC end at 0x1100 and pass, while four at 0x10FD don't. The result is a copy, so the
// accessors call the device without holding g_io_mu.
RegisterTarget FindRegister(const volatile void* address, size_t width) {
  auto a = reinterpret_cast<uintptr_t>(address);
  std::shared_lock lock(g_io_mu);
  for (const IoMapping& m : g_io()) {
    if (a >= m.base && a + width <= m.base + m.length)
      return {m.function, m.physical + (a - m.base)};
  }
  // Dropped first so that the system isn't stopped with the mapping table locked.
  lock.unlock();
  // An access outside every mapping is a fault in kernel mode.
  KeBugCheckEx(0x50 /* PAGE_FAULT_IN_NONPAGED_AREA */, a, 0, 0, 0);
}

// One line of the process's memory map.
struct Region {
  uintptr_t start, end;
  bool read, write;
};

// A failed open gives an empty list, in which Covered finds nothing, so a probe then refuses the
// range instead of accepting it unchecked.
std::vector<Region> ReadMemoryMap() {
  std::vector<Region> out;
  int fd = open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return out;
  std::string text;
  char buf[8192];
  for (;;) {
    // One read may return just part of the text, so reading goes on until the end or an error, and
    // lines are parsed once the text is complete.
    ssize_t n = read(fd, buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  close(fd);
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    unsigned long long s = 0, e = 0;
    char perms[8] = {};
    if (std::sscanf(line.c_str(), "%llx-%llx %7s", &s, &e, perms) == 3) {
      // The end is exclusive, so the last byte, e - 1, is what must fit in a pointer; regions
      // beyond that reach are skipped.
      if (s > UINTPTR_MAX || e - 1 > UINTPTR_MAX) continue;
      out.push_back(Region{static_cast<uintptr_t>(s), static_cast<uintptr_t>(e - 1) + 1,
                           perms[0] == 'r', perms[1] == 'w'});
    }
  }
  return out;
}

// Steps from region to region until the end is reached, so a range may span neighbours with
// different entries. With regions 0x1000-0x2000 and 0x2000-0x3000, a range of 0x1000 bytes at
// 0x1800 moves from 0x1800 to 0x2000 to 0x3000 and passes; a gap between them would fail it. The
// caller must have ruled out a + length wrapping.
bool Covered(const std::vector<Region>& map, uintptr_t a, size_t length, bool write) {
  uintptr_t end = a + length;
  uintptr_t at = a;
  while (at < end) {
    bool found = false;
    for (const Region& r : map) {
      if (at >= r.start && at < r.end) {
        // Read access is needed even when the caller asks about writing.
        if (!r.read || (write && !r.write)) return false;
        at = r.end;
        found = true;
        break;
      }
    }
    if (!found) return false;
  }
  return true;
}

// Both ranges are half-open, so ranges that merely touch don't overlap: 0x1000 bytes at 0x1000 and
// a range starting at 0x2000 are apart.
bool Overlaps(uintptr_t a, size_t la, uintptr_t b, size_t lb) {
  return a < b + lb && b < a + la;
}

// Ranges no process may pass as its own: the system space (common buffers,
// device mappings) and other processes' mappings.
bool ForeignRange(uintptr_t a, size_t length, KPROCESS* self) {
  {
    // Each table is locked just for its own scan, so the two locks are not held together here and
    // need no order between them.
    std::lock_guard lock(g_kernel_mu);
    for (const KernelRange& k : g_kernel()) {
      if (Overlaps(a, length, k.base, k.length)) return true;
    }
  }
  {
    std::shared_lock lock(g_io_mu);
    for (const IoMapping& m : g_io()) {
      if (Overlaps(a, length, m.base, m.length)) return true;
    }
  }
  // With no current process there is nobody the range could belong to, so it counts as foreign.
  return self == nullptr;
}

// Guards the memory map kept from the latest reading. The map ages as memory is mapped and
// unmapped, which is why ProbeUserRange lets callers bypass it.
std::mutex g_map_cache_mu;
// Never destroyed: the system may be stopped from other objects' destructors.
std::vector<Region>& g_map_cache() {
  static auto* p = new std::vector<Region>();
  return *p;
}

std::mutex g_user_map_mu;  // every user mapping, for the foreign check
// Repeats what each process keeps in its own mappings list, so that a probe can compare owners
// without locking other processes. Both lists must change together.
struct OwnedMapping {
  uintptr_t base;
  size_t length;
  KPROCESS* owner;
};
// Never destroyed: the system may be stopped from other objects' destructors.
std::vector<OwnedMapping>& g_user_maps() {
  static auto* p = new std::vector<OwnedMapping>();
  return *p;
}

}  // namespace

namespace kmdf::impl {

// The descriptor is stored as given, neither duplicated nor closed, so it must stay open while the
// range is registered or an MDL describing it may still be mapped.
void RegisterKernelRange(const void* base, size_t length, int fd) {
  std::lock_guard lock(g_kernel_mu);
  g_kernel().push_back(KernelRange{reinterpret_cast<uintptr_t>(base), length, fd});
}

// Ranges are matched by their start alone, and an unknown start changes nothing. The memory and
// its descriptor remain the caller's to release.
void UnregisterKernelRange(const void* base) {
  std::lock_guard lock(g_kernel_mu);
  auto a = reinterpret_cast<uintptr_t>(base);
  g_kernel().erase(std::remove_if(g_kernel().begin(), g_kernel().end(),
                                  [a](const KernelRange& k) { return k.base == a; }),
                   g_kernel().end());
}

// Ownership is tested before access rights, because the processes share one address space and the
// memory map alone would accept another process's mapping. An empty range passes at any address,
// null included.
bool ProbeUserRange(const void* address, size_t length, bool write, bool fresh) {
  if (length == 0) return true;
  auto a = reinterpret_cast<uintptr_t>(address);
  // Refusing an end that wraps round here is what lets Overlaps and Covered add lengths without
  // checking.
  if (a == 0 || a + length < a) return false;
  KPROCESS* self = CurrentProcessObject();
  if (ForeignRange(a, length, self)) return false;
  {
    std::lock_guard lock(g_user_map_mu);
    for (const OwnedMapping& m : g_user_maps()) {
      if (m.owner != self && Overlaps(a, length, m.base, m.length)) return false;
    }
  }
  // A hit in the kept map is accepted, though it may be out of date. A miss isn't final, since the
  // memory may have been mapped after that reading, so the map is read again.
  if (!fresh) {
    std::lock_guard lock(g_map_cache_mu);
    if (Covered(g_map_cache(), a, length, write)) return true;
  }
  std::vector<Region> map = ReadMemoryMap();
  bool ok = Covered(map, a, length, write);
  std::lock_guard lock(g_map_cache_mu);
  g_map_cache() = std::move(map);
  return ok;
}

// The list is swapped out under the process's lock, so tracing, the global list and munmap are
// dealt with after that lock is released.
void UnmapProcessMappings(KPROCESS* process) {
  std::vector<KPROCESS::Mapping> left;
  {
    std::lock_guard lock(process->mu);
    left.swap(process->mappings);
  }
  for (const auto& m : left) {
    Trace(TRACE_LEVEL_WARNING, "process %u exits holding a mapping at %p", process->id,
          reinterpret_cast<void*>(m.base));
    {
      std::lock_guard lock(g_user_map_mu);
      // Forgotten before munmap: afterwards the same address may be given to a new mapping, and
      // erasing by base would then remove the wrong entry.
      g_user_maps().erase(std::remove_if(g_user_maps().begin(), g_user_maps().end(),
                                         [&](const OwnedMapping& o) { return o.base == m.base; }),
                          g_user_maps().end());
    }
    munmap(reinterpret_cast<void*>(m.base), m.length);
  }
}

}  // namespace kmdf::impl

namespace kmdf {
size_t IoSpaceMappingCount() {
  std::shared_lock lock(g_io_mu);
  return g_io().size();
}
// Finds the function that decodes a physical range (kept by the device code).
HardwareFunction* FunctionForPhysical(uint64_t physical, size_t length);
}  // namespace kmdf

void RtlZeroMemory(void* destination, SIZE_T length) {
  auto a = reinterpret_cast<uintptr_t>(destination);
  int fd = -1;
  uintptr_t base = 0;
  {
    std::lock_guard lock(g_kernel_mu);
    // The whole buffer must lie in one registered range; otherwise fd stays -1 and the bytes are
    // simply overwritten.
    for (const KernelRange& k : g_kernel()) {
      if (a >= k.base && a + length <= k.base + k.length) {
        fd = k.fd;
        base = k.base;
      }
    }
  }
  size_t page = PageSize();
  // The start is rounded up and the end down to whole pages. With 0x1000-byte pages and 0x3000
  // bytes at base + 0x800, first is base + 0x1000 and last base + 0x3000: two pages are dropped
  // and 0x800 bytes at either end remain. A buffer without a whole page gives last <= first and
  // takes the plain path.
  uintptr_t first = (a + page - 1) & ~(page - 1);
  uintptr_t last = (a + length) & ~(page - 1);
  // Whole pages of shared memory are zeroed by dropping them, which spares
  // touching every page of a large buffer.
  if (fd >= 0 && last > first &&
      fallocate(fd, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(first - base),
                static_cast<off_t>(last - first)) == 0) {
    // The hole leaves the partial pages at both ends untouched, so these are cleared by hand.
    std::memset(destination, 0, first - a);
    std::memset(reinterpret_cast<void*>(last), 0, a + length - last);
    return;
  }
  // Also reached when fallocate refuses, for instance on a file system without hole punching, so
  // the result doesn't depend on it.
  std::memset(destination, 0, length);
}

// The reserved range only supplies unique addresses. It is PROT_NONE, so dereferencing a register
// pointer directly faults instead of quietly reading memory that isn't the device. Null is
// returned for an empty range and for one that no added device decodes.
PVOID MmMapIoSpaceEx(PHYSICAL_ADDRESS physical, SIZE_T length, ULONG) {
  NTSTATUS st;
  if (length == 0 || ShouldFail("MmMapIoSpaceEx", &st)) return nullptr;
  auto phys = static_cast<uint64_t>(physical.QuadPart);
  kmdf::HardwareFunction* f = kmdf::FunctionForPhysical(phys, length);
  if (!f) return nullptr;
  void* base = mmap(nullptr, length, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  std::unique_lock lock(g_io_mu);
  g_io().push_back(IoMapping{reinterpret_cast<uintptr_t>(base), length, f, phys});
  return base;
}

// A mapping is undone as a whole: the base and length must be exactly those it was made with, and
// anything else stops the system.
void MmUnmapIoSpace(PVOID base, SIZE_T length) {
  auto a = reinterpret_cast<uintptr_t>(base);
  {
    std::unique_lock lock(g_io_mu);
    auto it =
        std::find_if(g_io().begin(), g_io().end(), [a](const IoMapping& m) { return m.base == a; });
    if (it == g_io().end() || it->length != length) {
      lock.unlock();
      KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1003, a, length, 0);
    }
    // The entry goes before the addresses do, so a later mapping that receives the same base can't
    // be confused with this one.
    g_io().erase(it);
  }
  munmap(base, length);
}

// The pointer is translated and not dereferenced. Like the other accessors, this reaches the
// device only after FindRegister has released the table.
ULONG READ_REGISTER_ULONG(volatile ULONG* reg) {
  RegisterTarget r = FindRegister(reg, sizeof *reg);
  return r.function->MmioRead32(r.physical);
}

void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value) {
  RegisterTarget r = FindRegister(reg, sizeof *reg);
  r.function->MmioWrite32(r.physical, value);
}

UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg) {
  RegisterTarget r = FindRegister(reg, sizeof *reg);
  return r.function->MmioRead8(r.physical);
}

void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value) {
  RegisterTarget r = FindRegister(reg, sizeof *reg);
  r.function->MmioWrite8(r.physical, value);
}

// Describes the buffer without checking or locking it. With 0x1000-byte pages, address 0x12345
// gives StartVa 0x12000 and ByteOffset 0x345.
PMDL IoAllocateMdl(PVOID virtual_address, ULONG length, BOOLEAN, BOOLEAN, IRP*) {
  NTSTATUS st;
  if (length == 0 || ShouldFail("IoAllocateMdl", &st)) return nullptr;
  auto* m = new (std::nothrow) MdlImpl{};
  if (!m) return nullptr;
  auto a = reinterpret_cast<uintptr_t>(virtual_address);
  uintptr_t page = a & ~(PageSize() - 1);
  m->mdl.Size = sizeof(MDL);
  m->mdl.StartVa = reinterpret_cast<PVOID>(page);
  m->mdl.ByteOffset = static_cast<ULONG>(a - page);
  m->mdl.ByteCount = length;
  m->fd = -1;
  std::lock_guard lock(g_kernel_mu);
  for (const KernelRange& k : g_kernel()) {
    if (a >= k.base && a + length <= k.base + k.length && k.fd >= 0) {
      m->fd = k.fd;
      // With a range based at 0x10000 and the buffer at 0x12345, the first page is 0x12000 and the
      // file offset 0x2000. A buffer outside every range with a file keeps fd at -1 and can't be
      // mapped into a process.
      m->fd_offset = page - k.base;
    }
  }
  return &m->mdl;
}

// Frees the descriptor alone; a mapping made from it stays in its process until it is unmapped or
// the process exits. Null is accepted.
void IoFreeMdl(PMDL mdl) {
  delete reinterpret_cast<MdlImpl*>(mdl);
}

// Nothing is probed, so this is for system memory; the buffer's own address serves as its system
// address.
void MmBuildMdlForNonPagedPool(PMDL mdl) {
  mdl->MdlFlags |= MDL_SOURCE_IS_NONPAGED_POOL | MDL_MAPPED_TO_SYSTEM_VA;
  mdl->MappedSystemVa = MdlAddress(mdl);
}

// Failure is raised as an exception, with the MDL's flags unchanged, so callers need a handler.
// The probe demands a fresh memory map because the pages are used after this call. Every operation
// except IoReadAccess also requires writable memory; kernel-mode callers aren't probed.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation) {
  void* a = MdlAddress(mdl);
  if (mode == UserMode && !ProbeUserRange(a, mdl->ByteCount, operation != IoReadAccess, true)) {
    throw KM_RAISED_EXCEPTION{STATUS_ACCESS_VIOLATION};
  }
  mdl->MdlFlags |= MDL_PAGES_LOCKED | MDL_MAPPED_TO_SYSTEM_VA;
  mdl->MappedSystemVa = a;
}

// Unlocking an MDL that isn't locked, a second unlock included, stops the system.
void MmUnlockPages(PMDL mdl) {
  if (!(mdl->MdlFlags & MDL_PAGES_LOCKED))
    KeBugCheckEx(DRIVER_VERIFIER_DETECTED_VIOLATION, 0x1004, 0, 0, 0);
  mdl->MdlFlags = static_cast<SHORT>(mdl->MdlFlags & ~MDL_PAGES_LOCKED);
}

PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG) {
  if (mdl->MdlFlags & MDL_MAPPED_TO_SYSTEM_VA) return mdl->MappedSystemVa;
  return MdlAddress(mdl);
}

// For user mode this makes a second, shared view of the buffer's file pages, so both sides see
// each other's writes. Failures there are raised as exceptions and not returned as null.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE, PVOID,
                                   ULONG, ULONG priority) {
  if (mode == KernelMode) return MmGetSystemAddressForMdlSafe(mdl, priority);
  if (KeGetCurrentIrql() > APC_LEVEL)
    KeBugCheckEx(IRQL_NOT_LESS_OR_EQUAL, KeGetCurrentIrql(), 0, 0, 0);
  NTSTATUS st;
  if (ShouldFail("MmMapLockedPagesSpecifyCache", &st)) throw KM_RAISED_EXCEPTION{st};
  auto* m = reinterpret_cast<MdlImpl*>(mdl);
  if (m->fd < 0) throw KM_RAISED_EXCEPTION{STATUS_NOT_SUPPORTED};
  // An attached process takes precedence, so the view goes to whichever process the thread is
  // attached to.
  KPROCESS* p = CurrentProcessObject();
  if (!p) throw KM_RAISED_EXCEPTION{STATUS_INVALID_HANDLE};
  // Whole pages are mapped, counting the offset into the first. With 0x1000-byte pages, offset
  // 0x345 and 0x1000 bytes need 0x2000.
  size_t length = (mdl->ByteOffset + mdl->ByteCount + PageSize() - 1) & ~(PageSize() - 1);
  int prot = (priority & MdlMappingNoWrite) ? PROT_READ : (PROT_READ | PROT_WRITE);
  void* base = mmap(nullptr, length, prot, MAP_SHARED, m->fd, static_cast<off_t>(m->fd_offset));
  if (base == MAP_FAILED) throw KM_RAISED_EXCEPTION{STATUS_INSUFFICIENT_RESOURCES};
  {
    std::lock_guard lock(p->mu);
    // The MDL is kept with the mapping so that MmUnmapLockedPages can insist on the same pair.
    p->mappings.push_back(KPROCESS::Mapping{reinterpret_cast<uintptr_t>(base), length, mdl});
  }
  {
    std::lock_guard lock(g_user_map_mu);
    g_user_maps().push_back(OwnedMapping{reinterpret_cast<uintptr_t>(base), length, p});
  }
  return static_cast<uint8_t*>(base) + mdl->ByteOffset;
}

void MmUnmapLockedPages(PVOID base, PMDL mdl) {
  // Takes off the offset that mapping added, giving back the page address under which the mapping
  // is recorded.
  auto a = reinterpret_cast<uintptr_t>(base) - mdl->ByteOffset;
  {
    std::lock_guard lock(g_kernel_mu);
    for (const KernelRange& k : g_kernel()) {
      if (a >= k.base && a < k.base + k.length) return;  // a system-space address: nothing to undo
    }
  }
  // Unmapping must run in the process that received the mapping, or attached to it.
  KPROCESS* p = CurrentProcessObject();
  size_t length = 0;
  {
    std::lock_guard lock(p->mu);
    auto it = std::find_if(p->mappings.begin(), p->mappings.end(),
                           [&](const KPROCESS::Mapping& m) { return m.base == a && m.mdl == mdl; });
    if (it == p->mappings.end()) {
      // Not a mapping of the current process: unmapping it here would tear
      // down another process's memory.
      KeBugCheckEx(PROCESS_HAS_LOCKED_PAGES, a, reinterpret_cast<ULONG_PTR>(mdl), p->id, 0);
    }
    length = it->length;
    p->mappings.erase(it);
  }
  {
    std::lock_guard lock(g_user_map_mu);
    g_user_maps().erase(std::remove_if(g_user_maps().begin(), g_user_maps().end(),
                                       [&](const OwnedMapping& o) { return o.base == a; }),
                        g_user_maps().end());
  }
  // The recorded length is used because it is rounded to pages, unlike the MDL's byte count.
  munmap(reinterpret_cast<void*>(a), length);
}

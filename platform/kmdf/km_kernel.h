// Kernel services: IRQL, memory-space mapping and register access, MDLs and
// process mappings, processes, object references and events.
#pragma once

#include "km_types.h"

// --- IRQL ------------------------------------------------------------------
KIRQL KeGetCurrentIrql();
void KeRaiseIrql(KIRQL new_irql, KIRQL* old_irql);
void KeLowerIrql(KIRQL new_irql);
// Stops the system with a reason, as a bug check does (aborts the process).
[[noreturn]] void KeBugCheckEx(ULONG code, ULONG_PTR p1, ULONG_PTR p2, ULONG_PTR p3, ULONG_PTR p4);
constexpr ULONG IRQL_NOT_LESS_OR_EQUAL = 0x0000000A;
constexpr ULONG DRIVER_IRQL_NOT_LESS_OR_EQUAL = 0x000000D1;
constexpr ULONG PROCESS_HAS_LOCKED_PAGES = 0x00000076;
constexpr ULONG DRIVER_VERIFIER_DETECTED_VIOLATION = 0x000000C4;

// Full memory barrier.
void KeMemoryBarrier();

// Fills memory with zero bytes.
void RtlZeroMemory(void* destination, SIZE_T length);

// --- Raised exceptions -------------------------------------------------------
// Kernel services that raise (probing, user-mode mapping) throw this; a driver
// catches it where a Windows driver would use structured exception handling.
struct KM_RAISED_EXCEPTION {
  NTSTATUS Code;
};

// --- Memory-space mapping ----------------------------------------------------
constexpr ULONG PAGE_READWRITE = 0x04;
constexpr ULONG PAGE_NOCACHE = 0x200;

// Maps a device memory range.  The address returned cannot be dereferenced:
// the device's registers are reached only through the register accessors.
PVOID MmMapIoSpaceEx(PHYSICAL_ADDRESS physical, SIZE_T length, ULONG protect);
void MmUnmapIoSpace(PVOID base, SIZE_T length);

ULONG READ_REGISTER_ULONG(volatile ULONG* reg);
void WRITE_REGISTER_ULONG(volatile ULONG* reg, ULONG value);
UCHAR READ_REGISTER_UCHAR(volatile UCHAR* reg);
void WRITE_REGISTER_UCHAR(volatile UCHAR* reg, UCHAR value);

// --- MDLs --------------------------------------------------------------------
struct MDL {
  MDL* Next;
  SHORT Size;
  SHORT MdlFlags;
  PVOID MappedSystemVa;
  PVOID StartVa;
  ULONG ByteCount;
  ULONG ByteOffset;
};
using PMDL = MDL*;
constexpr SHORT MDL_MAPPED_TO_SYSTEM_VA = 0x0001;
constexpr SHORT MDL_PAGES_LOCKED = 0x0002;
constexpr SHORT MDL_SOURCE_IS_NONPAGED_POOL = 0x0004;

enum LOCK_OPERATION { IoReadAccess = 0, IoWriteAccess = 1, IoModifyAccess = 2 };
enum MEMORY_CACHING_TYPE { MmNonCached = 0, MmCached = 1, MmWriteCombined = 2 };
constexpr ULONG NormalPagePriority = 16;
constexpr ULONG MdlMappingNoWrite = 0x80000000u;
constexpr ULONG MdlMappingNoExecute = 0x40000000u;

struct IRP;
PMDL IoAllocateMdl(PVOID virtual_address, ULONG length, BOOLEAN secondary_buffer,
                   BOOLEAN charge_quota, IRP* irp);
void IoFreeMdl(PMDL mdl);
void MmBuildMdlForNonPagedPool(PMDL mdl);
// Checks the described range against the current process's memory for the
// access and locks it; raises STATUS_ACCESS_VIOLATION for a bad range.
void MmProbeAndLockPages(PMDL mdl, KPROCESSOR_MODE mode, LOCK_OPERATION operation);
void MmUnlockPages(PMDL mdl);
PVOID MmGetSystemAddressForMdlSafe(PMDL mdl, ULONG priority);
// Maps the pages of an MDL.  UserMode maps into the current process (read-only
// with MdlMappingNoWrite, enforced by the page protection) and raises on
// failure; KernelMode returns the system address.
PVOID MmMapLockedPagesSpecifyCache(PMDL mdl, KPROCESSOR_MODE mode, MEMORY_CACHING_TYPE cache,
                                   PVOID requested_address, ULONG bug_check_on_failure,
                                   ULONG priority);
// Removes a user mapping; the current process must be the one that holds it.
void MmUnmapLockedPages(PVOID base, PMDL mdl);

// --- Processes ---------------------------------------------------------------
struct KPROCESS;
using PEPROCESS = KPROCESS*;
struct KAPC_STATE {
  PEPROCESS Previous;
};
using PRKAPC_STATE = KAPC_STATE*;
PEPROCESS PsGetCurrentProcess();
PEPROCESS IoGetCurrentProcess();
HANDLE PsGetProcessId(PEPROCESS process);
void KeStackAttachProcess(PEPROCESS process, PRKAPC_STATE state);
void KeUnstackDetachProcess(PRKAPC_STATE state);

// --- Objects and events ------------------------------------------------------
struct OBJECT_TYPE;
using POBJECT_TYPE = OBJECT_TYPE*;
extern POBJECT_TYPE* ExEventObjectType;
extern POBJECT_TYPE* PsProcessType;
struct OBJECT_HANDLE_INFORMATION {
  ULONG HandleAttributes;
  ACCESS_MASK GrantedAccess;
};
constexpr ACCESS_MASK EVENT_MODIFY_STATE = 0x0002;
constexpr ACCESS_MASK SYNCHRONIZE = 0x00100000;

NTSTATUS ObReferenceObjectByHandle(HANDLE handle, ACCESS_MASK desired_access,
                                   POBJECT_TYPE object_type, KPROCESSOR_MODE access_mode,
                                   PVOID* object, OBJECT_HANDLE_INFORMATION* handle_information);
void ObfReferenceObject(PVOID object);
void ObfDereferenceObject(PVOID object);
#define ObReferenceObject(o) ObfReferenceObject(o)
#define ObDereferenceObject(o) ObfDereferenceObject(o)

struct KEVENT;
using PKEVENT = KEVENT*;
using PRKEVENT = KEVENT*;
// Sets an event object (one referenced by handle); allowed up to DISPATCH_LEVEL.
LONG KeSetEvent(PRKEVENT event, KPRIORITY increment, BOOLEAN wait);

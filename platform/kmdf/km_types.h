// Basic kernel types and status values, spelled as kernel drivers expect them.
#pragma once

#include <cstddef>
#include <cstdint>

using NTSTATUS = int32_t;
using UCHAR = uint8_t;
using USHORT = uint16_t;
using SHORT = int16_t;
using ULONG = uint32_t;
using LONG = int32_t;
using ULONG64 = uint64_t;
using ULONGLONG = uint64_t;
using LONGLONG = int64_t;
using ULONG_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using SIZE_T = size_t;
using BOOLEAN = uint8_t;
using PVOID = void*;
using HANDLE = void*;
using ACCESS_MASK = uint32_t;
using KIRQL = uint8_t;
using KPRIORITY = LONG;
using PCHAR = char*;
using PUCHAR = UCHAR*;
using PULONG = ULONG*;
using PLONGLONG = LONGLONG*;

#ifndef TRUE
#define TRUE 1
#define FALSE 0
#endif

struct LARGE_INTEGER {
  // Signed, and shared with PHYSICAL_ADDRESS, so code that compares or shifts a bus or physical
  // address casts QuadPart to an unsigned type first.
  LONGLONG QuadPart;
};
using PHYSICAL_ADDRESS = LARGE_INTEGER;
using PPHYSICAL_ADDRESS = PHYSICAL_ADDRESS*;

struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];
};
using LPGUID = const GUID*;

struct UNICODE_STRING {
  USHORT Length;
  USHORT MaximumLength;
  wchar_t* Buffer;
};
using PUNICODE_STRING = UNICODE_STRING*;
using PCUNICODE_STRING = const UNICODE_STRING*;

// Tests the sign bit alone, so informational codes count as success: 0x00000102 and 0x40000000
// pass, while 0xC0000001 is negative and fails.
constexpr bool NT_SUCCESS(NTSTATUS s) { return s >= 0; }

// Goes through uint32_t so that a code with its top bit set becomes a negative NTSTATUS:
// 0xC0000005 turns into -1073741819, which NT_SUCCESS rejects.
#define KM_STATUS(v) (static_cast<NTSTATUS>(static_cast<uint32_t>(v)))
constexpr NTSTATUS STATUS_SUCCESS = 0;
constexpr NTSTATUS STATUS_UNSUCCESSFUL = KM_STATUS(0xC0000001u);
constexpr NTSTATUS STATUS_NOT_IMPLEMENTED = KM_STATUS(0xC0000002u);
constexpr NTSTATUS STATUS_ACCESS_VIOLATION = KM_STATUS(0xC0000005u);
constexpr NTSTATUS STATUS_INVALID_HANDLE = KM_STATUS(0xC0000008u);
constexpr NTSTATUS STATUS_INVALID_PARAMETER = KM_STATUS(0xC000000Du);
constexpr NTSTATUS STATUS_NO_SUCH_DEVICE = KM_STATUS(0xC000000Eu);
constexpr NTSTATUS STATUS_INVALID_DEVICE_REQUEST = KM_STATUS(0xC0000010u);
constexpr NTSTATUS STATUS_NO_MEMORY = KM_STATUS(0xC0000017u);
constexpr NTSTATUS STATUS_ACCESS_DENIED = KM_STATUS(0xC0000022u);
constexpr NTSTATUS STATUS_BUFFER_TOO_SMALL = KM_STATUS(0xC0000023u);
constexpr NTSTATUS STATUS_OBJECT_TYPE_MISMATCH = KM_STATUS(0xC0000024u);
constexpr NTSTATUS STATUS_OBJECT_NAME_NOT_FOUND = KM_STATUS(0xC0000034u);
constexpr NTSTATUS STATUS_SHARING_VIOLATION = KM_STATUS(0xC0000043u);
constexpr NTSTATUS STATUS_INSUFFICIENT_RESOURCES = KM_STATUS(0xC000009Au);
constexpr NTSTATUS STATUS_DEVICE_NOT_READY = KM_STATUS(0xC00000A3u);
constexpr NTSTATUS STATUS_NOT_SUPPORTED = KM_STATUS(0xC00000BBu);
constexpr NTSTATUS STATUS_INVALID_ADDRESS = KM_STATUS(0xC0000141u);
constexpr NTSTATUS STATUS_DEVICE_CONFIGURATION_ERROR = KM_STATUS(0xC0000182u);
constexpr NTSTATUS STATUS_INVALID_DEVICE_STATE = KM_STATUS(0xC0000184u);
constexpr NTSTATUS STATUS_DEVICE_REMOVED = KM_STATUS(0xC00002B6u);
// Positive, so NT_SUCCESS is true for it. Code that waits with a limit has to compare with this
// value by name to notice that the time ran out.
constexpr NTSTATUS STATUS_TIMEOUT = 0x00000102;
// Bit 31 is clear, so this too passes NT_SUCCESS; a caller that must tell a new object from an
// existing one compares explicitly.
constexpr NTSTATUS STATUS_OBJECT_NAME_EXISTS = 0x40000000;

// The levels are ordered numbers, so a rule such as "up to DISPATCH_LEVEL" is a plain comparison:
// 0, 1 and 2 pass, DEVICE_LEVEL at 5 does not.
constexpr KIRQL PASSIVE_LEVEL = 0;
constexpr KIRQL APC_LEVEL = 1;
constexpr KIRQL DISPATCH_LEVEL = 2;
constexpr KIRQL DEVICE_LEVEL = 5;   // the level message interrupts are serviced at
constexpr KIRQL HIGH_LEVEL = 15;

enum KPROCESSOR_MODE : uint8_t { KernelMode = 0, UserMode = 1 };

#define UNREFERENCED_PARAMETER(p) ((void)(p))

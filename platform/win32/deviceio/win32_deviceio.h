// Device I/O of the Windows user-mode layer: CreateFile on a device-interface
// path, synchronous DeviceIoControl and CloseHandle of device handles, all
// going to the drivers through the in-process I/O manager. A failed request's
// NTSTATUS becomes the thread's Win32 last error.
#pragma once

#include "win32_handles.h"

namespace win32 {

constexpr DWORD FILE_SHARE_READ = 0x1;
constexpr DWORD FILE_SHARE_WRITE = 0x2;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;

// Only OPEN_EXISTING is offered: devices are opened, never created.
HANDLE CreateFileA(const char* path, DWORD desired_access, DWORD share_mode, void* security,
                   DWORD creation_disposition, DWORD flags_and_attributes, HANDLE template_file);

// Synchronous only: an overlapped record is refused with ERROR_NOT_SUPPORTED.
BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_length, void* out,
                     DWORD out_length, DWORD* bytes_returned, void* overlapped);

// The Win32 error a failed NTSTATUS becomes (ERROR_MR_MID_NOT_FOUND when it
// has no counterpart).
DWORD NtStatusToWin32Error(NTSTATUS status);

// Puts this layer's handles into the system side's handle tables, so that a
// driver can reference the events user mode registers with it, and threads
// made here run in their creator's process. Idempotent; call before making
// handles.
void AttachToSystemHandles();

}  // namespace win32

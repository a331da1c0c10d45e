/*
 * Translates Win32 file calls into requests to the in-process I/O manager and its statuses back
 * into Win32 errors. CreateFileA opens a path and hands out the manager's handle as a HANDLE;
 * DeviceIoControl converts it back and runs one request to completion. Both send a negative status
 * through NtStatusToWin32Error into the last error.
 */
#include "win32_deviceio.h"

#include <string>

#include "io_manager.h"

namespace win32 {

namespace detail {
void RecordDeviceFile(kio::Handle h);
}

DWORD NtStatusToWin32Error(NTSTATUS status) {
  // NTSTATUS failures are negative, so the value is made unsigned to match the hexadecimal labels.
  switch (static_cast<std::uint32_t>(status)) {
    case 0x00000000u:
      return ERROR_SUCCESS;
    case 0xC0000001u:
      return ERROR_GEN_FAILURE;
    case 0xC0000005u:
      return ERROR_NOACCESS;
    case 0xC0000008u:
      return ERROR_INVALID_HANDLE;
    case 0xC000000Du:
      return ERROR_INVALID_PARAMETER;
    case 0xC000000Eu:
      return ERROR_FILE_NOT_FOUND;
    case 0xC000000Fu:
      return ERROR_FILE_NOT_FOUND;
    case 0xC0000010u:
      return ERROR_INVALID_FUNCTION;
    case 0xC0000017u:
      return ERROR_NOT_ENOUGH_MEMORY;
    case 0xC0000022u:
      return ERROR_ACCESS_DENIED;
    case 0xC0000023u:
      return ERROR_INSUFFICIENT_BUFFER;
    case 0xC0000024u:
      return ERROR_INVALID_HANDLE;
    case 0xC0000034u:
      return ERROR_FILE_NOT_FOUND;
    case 0xC0000043u:
      return ERROR_SHARING_VIOLATION;
    case 0xC000009Au:
      return ERROR_NO_SYSTEM_RESOURCES;
    case 0xC000009Du:
      return ERROR_DEVICE_NOT_CONNECTED;
    case 0xC00000BBu:
      return ERROR_NOT_SUPPORTED;
    case 0xC0000120u:
      return ERROR_OPERATION_ABORTED;
    case 0xC0000141u:
      return ERROR_INVALID_ADDRESS;
    case 0xC0000182u:
      return ERROR_BAD_CONFIGURATION;
    case 0xC0000184u:
      return ERROR_BAD_COMMAND;
    default:
      return ERROR_MR_MID_NOT_FOUND;
  }
}

HANDLE CreateFileA(const char* path, DWORD desired_access, DWORD share_mode, void*,
                   DWORD creation_disposition, DWORD, HANDLE template_file) {
  // The security and flags arguments are ignored, but a template file is refused.
  if (!path || creation_disposition != OPEN_EXISTING || template_file) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  kio::Handle file = 0;
  kio::Status st = kio::Open(path, desired_access, share_mode, &file);
  if (st < 0) {
    SetLastError(NtStatusToWin32Error(st));
    return INVALID_HANDLE_VALUE;
  }
  detail::RecordDeviceFile(file);
  // Success clears the last error here, whereas DeviceIoControl leaves it unchanged on success.
  SetLastError(0);
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(file));
}

BOOL DeviceIoControl(HANDLE device, DWORD code, void* in, DWORD in_length, void* out,
                     DWORD out_length, DWORD* bytes_returned, void* overlapped) {
  if (overlapped) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::uint32_t returned = 0;
  kio::Status st =
      kio::DeviceControl(static_cast<kio::Handle>(reinterpret_cast<std::uintptr_t>(device)), code,
                         in, in_length, out, out_length, &returned);
  // Written before the status is checked, so a failed request also reports its count; the
  // overlapped refusal above leaves it untouched.
  if (bytes_returned) *bytes_returned = returned;
  if (st < 0) {
    SetLastError(NtStatusToWin32Error(st));
    return FALSE;
  }
  return TRUE;
}

}  // namespace win32

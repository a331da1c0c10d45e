// Waits on one or several handles. With several, the lowest signalled index
// wins, so an object earlier in the list is always served first.
#pragma once

#include "win32_handles.h"

namespace win32 {

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;
constexpr DWORD MAXIMUM_WAIT_OBJECTS = 64;

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds);
// wait_all: returns WAIT_OBJECT_0 once every object is signalled at the same
// moment, and takes them all together.
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL wait_all, DWORD milliseconds);

void Sleep(DWORD milliseconds);

}  // namespace win32

// Threads named by handles. A thread's handle is signalled when its routine
// returns or when it is terminated.
//
// Termination here cannot stop a thread between two instructions: the
// terminated thread's handle is signalled at once with the given exit code,
// every wait it makes from then on fails with ERROR_THREAD_WAS_TERMINATED so
// that its loop ends, and whatever its routine still returns is ignored.
#pragma once

#include "win32_handles.h"

namespace win32 {

using LPTHREAD_START_ROUTINE = DWORD (*)(void* parameter);

constexpr DWORD STILL_ACTIVE = 259;

// flags must be 0 (threads start at once); the stack size is the default.
HANDLE CreateThread(void* security, std::size_t stack_size, LPTHREAD_START_ROUTINE routine,
                    void* parameter, DWORD flags, DWORD* thread_id);
BOOL TerminateThread(HANDLE thread, DWORD exit_code);
BOOL GetExitCodeThread(HANDLE thread, DWORD* exit_code);

// True if the calling thread was created here and has been terminated.
bool CurrentThreadTerminated();

}  // namespace win32

// Reference-counted start-up and clean-up of the socket library. On this
// platform the socket library needs no start-up, so only the count and the
// result are kept (callers still balance every start-up with a clean-up).
#pragma once

#include <cstdint>

namespace tl {

// Increments the count; the first successful call marks the unit started.
// Returns 0 on success and 2 on failure.
int32_t WinsockStartUp();
// Decrements the count; at 0 the unit no longer counts as started.
void WinsockCleanUp();

bool WinsockStarted();
int32_t WinsockRefCount();

}  // namespace tl

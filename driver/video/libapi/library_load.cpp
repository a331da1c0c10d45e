// The system side comes up when the library is loaded and goes down when it
// is unloaded.
#include <cstdio>

#include "device_state.h"
#include "transport.h"

namespace {

__attribute__((constructor)) void PyrrhiteLoad() {
  if (!pyrrhite::StartInProcessSystem())
    std::fprintf(stderr, "pyrrhite: the video system did not start\n");
}

// Cards the host did not release are released first, so no library thread
// outlives the library's code.
__attribute__((destructor)) void PyrrhiteUnload() {
  pyrrhite::DeviceCloseAll();
  pyrrhite::StopInProcessSystem();
}

}  // namespace

// SpiProgrammer: erase, program and verify the AXM-40's serial flash, or check
// that the unit is attached. With AXM40_SIM_FLASH set it talks to the
// simulated bridge instead of the machine's own.
#include <cstdio>
#include <string>

#include "sim_bridge.h"
#include "spi_programmer.h"

int main(int argc, char** argv) {
  return axm40::run_programmer(argc, argv, []() -> std::unique_ptr<ftdi::Bridge> {
    std::string error;
    std::unique_ptr<ftdi::Bridge> sim = sim::ft4222::bridge_from_env(&error);
    if (sim != nullptr) return sim;
    if (!error.empty()) {
      std::fprintf(stderr, "simulated bridge unavailable: %s\n", error.c_str());
      return nullptr;
    }
    return ftdi::system_bridge();
  });
}

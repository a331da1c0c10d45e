// The AXM-40 flash programmer: one run of the command line against a bridge.
#pragma once

#include <functional>
#include <memory>

#include "ftdi_bridge.h"

namespace axm40 {

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitRefused = 1;  // usage, image file, no bridge, erase failure
inline constexpr int kExitFailed = 2;   // program, verify, identification or hardware failure

// The bridge is made only once the command line and the image file are good,
// so that a bad invocation never touches the hardware.
using BridgeFactory = std::function<std::unique_ptr<ftdi::Bridge>()>;

int run_programmer(int argc, char** argv, const BridgeFactory& make_bridge);

}  // namespace axm40

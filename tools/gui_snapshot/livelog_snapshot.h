// The live-log window's snapshot: its client area after logging "entry 1"
// to "entry 40" with fixed time stamps, scrolled to the end.
#pragma once

#include <string>

#include "surface.h"

namespace snapshot {

constexpr int kLiveLogEntries = 40;

// Opens the window with a logger of its own (in a temporary folder), renders
// it in memory and returns its client area; false when something failed.
bool RenderLiveLog(win32::Surface& client, std::string& error);

}  // namespace snapshot

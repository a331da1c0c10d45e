// The debugger-output sink (OutputDebugString). Off unless asked: a test or
// tool installs a sink, or TL_DEBUG_OUTPUT=1 sends the text to stderr.
#pragma once

#include <functional>
#include <string_view>

namespace win32 {

void OutputDebugString(std::string_view text);
// Replaces the sink; an empty function turns the output off again.
void SetDebugOutputSink(std::function<void(std::string_view)> sink);
bool DebugOutputEnabled();

}  // namespace win32

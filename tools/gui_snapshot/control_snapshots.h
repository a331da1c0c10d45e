// Renders of the owner-drawn controls for gui_snapshot.
#pragma once

#include <string>

// Writes button-normal/hot/pressed/disabled/focused.png and panel.png into
// `dir`; false (after a message on stderr) when one cannot be written.
bool SaveControlSnapshots(const std::string& dir);

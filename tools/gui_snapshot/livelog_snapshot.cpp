#include "livelog_snapshot.h"

#include <stdlib.h>

#include <chrono>
#include <filesystem>

#include "live_cache_wait.h"
#include "lmLiveLog.h"
#include "tlLogFile.h"
#include "user.h"

namespace snapshot {

namespace {

tl::TDateTime FixedTime() {
  return tl::EncodeDateTime(2026, 12, 17, 9, 30, 15, 250);
}

}  // namespace

bool RenderLiveLog(win32::Surface& client, std::string& error) {
  char folder[] = "/tmp/gui_snapshot_log_XXXXXX";
  if (!::mkdtemp(folder)) {
    error = "cannot make a temporary folder";
    return false;
  }
  tl::SetLogClock(FixedTime);
  tl::CreateGlobalLog(std::string(folder) + "/", "gui_snapshot", "v0", tl::lrDaily, 31, 0, false);
  // The window takes logged entries from the logger's live cache when it
  // opens, as it does from its hook afterwards.
  tl::GetGlobalLog().SetLiveCacheCount(kLiveLogEntries);
  for (int i = 1; i <= kLiveLogEntries; ++i) tl::GlobalLog("entry " + std::to_string(i));
  // The log thread takes the entries into its live cache.
  bool ok = testing_support::WaitForLiveCacheEnd("entry " + std::to_string(kLiveLogEntries));
  if (!ok) error = "the log thread did not take the entries";
  if (ok) {
    tl::lmLiveLog::ShowLiveLog();  // opens scrolled to the end
    win32::PumpMessages();
    const win32::HWND h = tl::lmLiveLog::frmLiveLog->Handle();
    win32::Surface whole;
    win32::RenderWindow(h, whole);
    win32::RECT window, area;
    win32::GetWindowRect(h, &window);
    win32::GetClientRect(h, &area);
    win32::POINT origin{0, 0};
    win32::ClientToScreen(h, &origin);
    const int dx = origin.x - window.left, dy = origin.y - window.top;
    client.Resize(area.right, area.bottom);
    for (int y = 0; y < area.bottom; ++y)
      for (int x = 0; x < area.right; ++x) client.At(x, y) = whole.At(x + dx, y + dy);
    tl::lmLiveLog::frmLiveLog->Free();
    win32::PumpMessages();
  }
  tl::FreeGlobalLog();
  tl::SetLogClock(nullptr);
  std::filesystem::remove_all(folder);
  return ok;
}

}  // namespace snapshot

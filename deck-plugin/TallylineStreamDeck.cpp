// The plug-in program: prepares the log folder, starts the process-wide
// logger, logs its launch line, checks the launch values, creates the host
// and the hidden main form and runs the main message loop until it is told
// to quit (SIGTERM, SIGINT or SIGHUP here). The host connects back to the
// Stream Deck application. No window is shown and no display is needed.
#include <malloc.h>

#include <cctype>
#include <memory>
#include <string>
#include <vector>

#include "CommandLineOptions.h"
#include "Unit10.h"
#include "app.h"
#include "lmLiveLog.h"
#include "lmStreamdeckHost.h"
#include "tlLogFile.h"
#include "tlStringTools.h"
#include "tlVersionInfo.h"
#include "tl_files.h"
#include "tl_message_loop.h"

namespace {

// Full path of the log folder, ending in the path separator.
std::string LogFolder;

// The one host; exists while the loop runs.
std::unique_ptr<tl::THost> PluginHost;

// The application title: the program file's name without folder, cut before
// the first '.', every character after the first lower-cased.
std::string ApplicationTitle() {
  std::string name = win32::ModuleFileName();
  name = name.substr(name.find_last_of(win32::kPathDelim) + 1);
  name = name.substr(0, name.find('.'));
  for (size_t i = 1; i < name.size(); ++i)
    name[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(name[i])));
  return name;
}

}  // namespace

int main(int argc, char** argv) {
  // Blocks of a large message (its text, copies, the log line) get their own
  // mappings and go back to the system when freed. Without a fixed threshold
  // the allocator raises it after the first large block, and later ones stay
  // in the heap for good.
  mallopt(M_MMAP_THRESHOLD, 256 * 1024);

  // A quit request may come at any time from here on; the loop honours it.
  win32::MessageLoop& loop = win32::MainMessageLoop();
  loop.InstallQuitSignals();
  vcl::Application()->SetMainFormOnTaskBar(true);
  vcl::Application()->SetShowMainForm(false);

  LogFolder = tl::SetTrailingChar(win32::LocalAppDataFolder(), true, win32::kPathDelim) +
              "Tavener Labs/TallylineStreamdeck/logs/";
  win32::ForceDirectories(LogFolder);  // a failure leaves the logger without a file

  tl::CreateGlobalLog(LogFolder, ApplicationTitle(), tl::VersionString("v"), tl::lrDaily, 31, 0,
                      true);

  const std::string command_line = CommandLineOptions::JoinCommandLine(argc, argv);
  tl::GlobalLog("TallylineStreamdeck plugin Launching: " + command_line);

  const std::vector<std::string> params = CommandLineOptions::SplitCommandLine(command_line);
  if (params.size() < 9) {
    tl::GlobalLog("Invalid launch parameters");
  } else {
    CommandLineOptions::Store(params);
    tl::THostSettings settings;
    settings.Port = CommandLineOptions::Port;
    settings.PluginUUID = CommandLineOptions::PluginUUID;
    settings.RegisterEvent = CommandLineOptions::RegisterEvent;
    PluginHost = std::make_unique<tl::THost>(settings);
    tl::TMainForm* MainForm = nullptr;
    vcl::Application()->CreateForm(MainForm);
    vcl::Application()->Run();
    // The forms go with the loop, the live-log window (which no one owns)
    // first, so that it unhooks from the logger while both exist.
    if (tl::lmLiveLog::frmLiveLog) tl::lmLiveLog::frmLiveLog->Free();
    MainForm->Free();
  }

  // The host goes before the logger, so every thread that logs has ended.
  if (PluginHost) {
    PluginHost.reset();
    tl::GlobalLog("Shutting down...");
  }
  tl::FreeGlobalLog();
  return 0;
}

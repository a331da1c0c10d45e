// The plug-in's launch line: arbitrary bytes split into values the way the
// program splits its command line, then read as launch parameters (port,
// plug-in id, register event, info text) and turned into the registration
// text that goes to the Stream Deck application.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "CommandLineOptions.h"
#include "lmStreamdeckHost.h"

namespace {

void Fail(const char* what) {
  std::fprintf(stderr, "deck_launch_fuzz: %s\n", what);
  std::abort();
}

bool ValidUtf8(const std::string& s) {
  try {
    (void)nlohmann::json(s).dump();
    return true;
  } catch (const nlohmann::json::exception&) {
    return false;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string line(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> params = CommandLineOptions::SplitCommandLine(line);

  // Values the process can really receive (no NUL, no quote) survive being
  // joined into one line and split again.
  std::vector<const char*> argv;
  bool plain = true;
  for (const std::string& p : params) {
    if (p.empty()) Fail("empty value");
    plain = plain && p.find('\0') == std::string::npos && p.find('"') == std::string::npos;
    argv.push_back(p.c_str());
  }
  if (plain) {
    std::string joined =
        CommandLineOptions::JoinCommandLine(static_cast<int>(argv.size()), argv.data());
    if (CommandLineOptions::SplitCommandLine(joined) != params) Fail("join/split round trip");
  }

  if (params.size() >= 9) {
    CommandLineOptions::Store(params);
    if (CommandLineOptions::PluginUUID != params[4] ||
        CommandLineOptions::RegisterEvent != params[6] || CommandLineOptions::Info != params[8])
      Fail("stored values");
    if (CommandLineOptions::Port != CommandLineOptions::StrToIntDef0(params[2])) Fail("port");
    const std::string reg =
        tl::BuildRegistration(CommandLineOptions::RegisterEvent, CommandLineOptions::PluginUUID);
    if (ValidUtf8(CommandLineOptions::RegisterEvent) && ValidUtf8(CommandLineOptions::PluginUUID)) {
      nlohmann::json j = nlohmann::json::parse(reg, nullptr, false);
      if (j.is_discarded() || j["event"] != CommandLineOptions::RegisterEvent ||
          j["uuid"] != CommandLineOptions::PluginUUID)
        Fail("registration text");
    }
    CommandLineOptions::Clear();
  }
  return 0;
}

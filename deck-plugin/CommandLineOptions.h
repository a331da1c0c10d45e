// The launch values the Stream Deck application passes on the command line,
// and the argument reader that splits a command line the way the plug-in's
// platform does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace CommandLineOptions {

// Set once by the program block before the host exists; read-only after.
extern int32_t Port;
extern std::string PluginUUID;
extern std::string RegisterEvent;
extern std::string Info;

// Splits a command line: characters 1..32 separate arguments, a double quote
// starts or ends a quoted run (quotes dropped, no escape), empty quote pairs
// between arguments are skipped, and an argument that comes out empty ends
// the list. The first element is the program name.
std::vector<std::string> SplitCommandLine(const std::string& command_line);

// The process's command line as one text: the arguments as received, joined
// by blanks; an argument holding blanks or control characters, or an empty
// one, is wrapped in double quotes.
std::string JoinCommandLine(int argc, const char* const* argv);

// Decimal integer with optional sign; 0 when the text is not one (or does
// not fit 32 bits).
int32_t StrToIntDef0(const std::string& text);

// Stores Port, PluginUUID, RegisterEvent and Info from the 2nd, 4th, 6th and
// 8th argument after the program name (params[1..8]).
void Store(const std::vector<std::string>& params);
// Empties the values again (process shutdown).
void Clear();

}  // namespace CommandLineOptions

// Launch values and the command-line splitter.
#include "CommandLineOptions.h"

#include <cstdlib>
#include <limits>

namespace CommandLineOptions {

int32_t Port = 0;
std::string PluginUUID;
std::string RegisterEvent;
std::string Info;

namespace {
// NUL is left out on purpose: in SplitCommandLine it ends the list instead of separating
// arguments. Bytes from 128 up are ordinary characters, so UTF-8 text is not cut.
bool IsSeparator(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 1 && u <= 32;
}

// Clears the launch values when the process shuts down.
struct UnitEnd {
  // Defined after the strings in this file, so it is destroyed before them and Clear still finds
  // them alive.
  ~UnitEnd() { Clear(); }
} g_unit_end;
}  // namespace

std::vector<std::string> SplitCommandLine(const std::string& s) {
  std::vector<std::string> out;
  size_t i = 0;
  while (true) {
    // Skip separators and empty quote pairs standing between arguments.
    while (i < s.size()) {
      if (IsSeparator(s[i])) {
        ++i;
      } else if (s[i] == '"' && i + 1 < s.size() && s[i + 1] == '"') {
        i += 2;
      } else {
        break;
      }
    }
    std::string arg;
    // Quoted and plain stretches join into one argument until a separator: "b c"d gives b cd. A
    // quote left open runs to the end of the text, separators included.
    while (i < s.size() && s[i] != '\0' && !IsSeparator(s[i])) {
      if (s[i] == '"') {
        ++i;
        while (i < s.size() && s[i] != '"') arg += s[i++];
        if (i < s.size()) ++i;  // closing quote
      } else {
        arg += s[i++];
      }
    }
    // Reached at the end of the text or at a NUL.
    if (arg.empty()) break;
    out.push_back(std::move(arg));
  }
  return out;
}

std::string JoinCommandLine(int argc, const char* const* argv) {
  std::string line;
  for (int i = 0; i < argc; ++i) {
    std::string a = argv[i] ? argv[i] : "";
    bool quote = a.empty();
    for (char c : a) quote = quote || IsSeparator(c);
    if (i > 0) line += ' ';
    line += quote ? "\"" + a + "\"" : a;
  }
  return line;
}

int32_t StrToIntDef0(const std::string& text) {
  if (text.empty()) return 0;
  size_t i = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (i == text.size()) return 0;
  int64_t v = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    v = v * 10 + (text[i] - '0');
    // Stops before the 64-bit value can overflow, but lets 2147483648 through, because with a
    // minus sign it is the smallest 32-bit value. Without the sign, the range check after the loop
    // turns it into 0.
    if (v > static_cast<int64_t>(std::numeric_limits<int32_t>::max()) + 1) return 0;
  }
  if (text[0] == '-') v = -v;
  if (v > std::numeric_limits<int32_t>::max() || v < std::numeric_limits<int32_t>::min()) return 0;
  return static_cast<int32_t>(v);
}

void Store(const std::vector<std::string>& params) {
  // A missing parameter reads as an empty string, which for Port becomes 0. Only the even
  // positions are used; the odd ones are not looked at.
  auto at = [&](size_t n) { return n < params.size() ? params[n] : std::string(); };
  Port = StrToIntDef0(at(2));
  PluginUUID = at(4);
  RegisterEvent = at(6);
  Info = at(8);
}

void Clear() {
  Port = 0;
  PluginUUID.clear();
  RegisterEvent.clear();
  Info.clear();
}

}  // namespace CommandLineOptions

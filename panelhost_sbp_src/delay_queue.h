// The delayed-command queue: bus lines that run a number of ticks later.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace panelhost {

class DelayQueue {
 public:
  static constexpr int kEntries = 20;
  static constexpr size_t kTextRoom = 128;  // 127 characters and a NUL

  // Queues text to run after `ticks` ticks (ticks >= 1). Returns 0, or 1
  // when the queue is full (the command is dropped with a message).
  int submit(int32_t ticks, std::string_view text);
  // Frees every entry whose text begins with prefix (scanning from the first
  // entry up to the first free one). Returns 0.
  int remove(std::string_view prefix);
  // One tick: lowers every count; an entry reaching 0 is freed and run.
  void process(const std::function<void(const char* line)>& run);
  int used() const;

 private:
  struct Entry {
    int32_t ticks = 0;
    char text[kTextRoom] = {};
  };
  Entry entries_[kEntries];
};

// The value of the "+" command: a tick count, blanks and a command line.
// No result unless the count is a decimal number in 1..2^31-1 and a command
// follows.
struct DelayedCommand {
  int32_t ticks;
  std::string line;
};
std::optional<DelayedCommand> parse_delayed_command(const char* value);

// The value of "mdelay" in milliseconds (32-bit, capped at 60 s); no result
// without a number.
std::optional<uint32_t> parse_mdelay(const char* value);
constexpr uint32_t kMdelayCapMs = 60000;

}  // namespace panelhost

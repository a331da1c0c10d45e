/*
 * Keeps commands in a fixed array whose entries are free when ticks is 0: submit takes the first
 * free one, process counts the others down and hands expired text to run. Two parsers turn command
 * values into a delayed line or a capped delay.
 */
#include "delay_queue.h"

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "int_parse.h"

namespace panelhost {

int DelayQueue::submit(int32_t ticks, std::string_view text) {
  assert(ticks != 0);
  for (Entry& e : entries_) {
    if (e.ticks != 0) continue;
    e.ticks = ticks;
    // Longer text is cut to 127 characters, leaving room for the NUL that process and remove rely
    // on.
    size_t n = std::min(text.size(), kTextRoom - 1);
    std::memcpy(e.text, text.data(), n);
    e.text[n] = '\0';
    return 0;
  }
  std::fprintf(stderr, "no free slots in delay queue, dropping: <%.*s>\n",
               static_cast<int>(text.size()), text.data());
  return 1;
}

int DelayQueue::remove(std::string_view prefix) {
  assert(!prefix.empty());
  for (Entry& e : entries_) {
    if (e.ticks == 0) break;
    if (std::string_view(e.text).substr(0, prefix.size()) == prefix) e.ticks = 0;
  }
  return 0;
}

void DelayQueue::process(const std::function<void(const char*)>& run) {
  for (Entry& e : entries_) {
    if (e.ticks == 0) continue;
    if (--e.ticks == 0) {
      // Copied first: the command may queue new work into this very entry.
      char line[kTextRoom];
      std::memcpy(line, e.text, kTextRoom);
      run(line);
    }
  }
}

int DelayQueue::used() const {
  int n = 0;
  for (const Entry& e : entries_) n += e.ticks != 0;
  return n;
}

std::optional<DelayedCommand> parse_delayed_command(const char* value) {
  if (!value) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long ticks = std::strtoll(value, &end, 10);
  // strtoll reports overflow through errno, which is why it is cleared first. "5 led on" gives 5
  // ticks and the line "led on".
  if (end == value || errno == ERANGE || ticks < 1 || ticks > INT32_MAX) return std::nullopt;
  while (*end == ' ' || *end == '\t') ++end;
  if (*end == '\0') return std::nullopt;
  return DelayedCommand{static_cast<int32_t>(ticks), end};
}

std::optional<uint32_t> parse_mdelay(const char* value) {
  if (!value) return std::nullopt;
  const char* end = nullptr;
  // Base 0 lets the prefix choose: "0x10" is 16, "010" is 8.
  uint32_t ms = parse_u32(value, 0, &end);
  if (end == value) return std::nullopt;
  return std::min(ms, kMdelayCapMs);
}

}  // namespace panelhost

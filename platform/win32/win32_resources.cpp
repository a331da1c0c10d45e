/*
 * Keeps a process-wide map from upper-cased names to byte spans under one mutex. Registration and
 * lookup fold names alike, so "Logo" finds "LOGO"; the bytes themselves are not copied.
 */
#include "win32_resources.h"

#include <cctype>
#include <map>
#include <mutex>

namespace win32 {

namespace {

std::string Upper(std::string_view s) {
  std::string out(s);
  // The cast matters because toupper is undefined for negative values other than EOF.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

struct Table {
  std::mutex lock;
  std::map<std::string, std::span<const std::uint8_t>> entries;
};

// Built on first use, so static initialisers can register too.
Table& Resources() {
  static Table table;
  return table;
}

}  // namespace

void RegisterResource(std::string_view name, const std::uint8_t* data, std::size_t size) {
  Table& t = Resources();
  std::lock_guard guard(t.lock);
  t.entries[Upper(name)] = std::span<const std::uint8_t>(data, size);
}

std::span<const std::uint8_t> FindResourceData(std::string_view name) {
  Table& t = Resources();
  std::lock_guard guard(t.lock);
  auto it = t.entries.find(Upper(name));
  if (it == t.entries.end()) return {};
  return it->second;
}

}  // namespace win32

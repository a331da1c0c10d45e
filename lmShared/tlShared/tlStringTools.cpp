// String helpers.
#include "tlStringTools.h"

namespace tl {

std::string SetTrailingChar(const std::string& s, bool add, char ch) {
  if (s.empty()) return s;
  if (add) return s.back() == ch ? s : s + ch;
  std::string r = s;
  while (!r.empty() && r.back() == ch) r.pop_back();
  return r;
}

bool TryCreateFileStream(const std::string& file_name, uint16_t mode,
                         std::unique_ptr<TFileStream>& stream) {
  try {
    // The assignment runs only once the constructor has succeeded, so a throw leaves the caller's
    // old stream in place.
    stream = std::make_unique<TFileStream>(file_name, mode);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

bool IsNullGUID(const TGUID& g) {
  if (g.D1 != 0 || g.D2 != 0 || g.D3 != 0) return false;
  for (uint8_t b : g.D4)
    if (b != 0) return false;
  return true;
}

int CharPosFrom(const std::string& s, char ch, int start) {
  // Zero and negative starts are refused before the cast, which would turn them into huge sizes.
  if (start <= 0 || static_cast<size_t>(start) > s.size()) return 0;
  // find counts from 0: for "abcb", 'b' and start 3 it searches from index 2, finds index 3 and
  // returns 4.
  size_t p = s.find(ch, static_cast<size_t>(start - 1));
  return p == std::string::npos ? 0 : static_cast<int>(p) + 1;
}

}  // namespace tl

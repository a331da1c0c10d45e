// Small string and file helpers. Text is UTF-8 in std::string; positions are
// 1-based byte positions.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tlFileStream.h"

namespace tl {

struct TGUID {
  uint32_t D1 = 0;
  uint16_t D2 = 0;
  uint16_t D3 = 0;
  uint8_t D4[8] = {};
};

// Add: appends ch unless s already ends in it. Otherwise removes every
// trailing ch. An empty s stays empty either way.
std::string SetTrailingChar(const std::string& s, bool add, char ch);
inline const std::string& ChooseString(bool flag, const std::string& when_true,
                                       const std::string& when_false) {
  return flag ? when_true : when_false;
}
// Opens file_name with mode (open and sharing mode in one value); false on
// any failure, leaving stream untouched.
bool TryCreateFileStream(const std::string& file_name, uint16_t mode,
                         std::unique_ptr<TFileStream>& stream);
bool IsNullGUID(const TGUID& g);
// First position >= start holding ch; 0 when none or start is out of range.
int CharPosFrom(const std::string& s, char ch, int start);

}  // namespace tl

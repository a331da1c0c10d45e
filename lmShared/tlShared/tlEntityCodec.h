// Decoding of character references: the named entities of HTML 4.01 plus
// apos, decimal "&#65;" and hexadecimal "&#x41;" references. Anything not
// recognised is copied unchanged.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "tlHashTable.h"

namespace tl {

// The process-wide table of entity names (case sensitive); each bucket's
// Data is the character's code as a number. Built at start, then read only.
THashTable& EntityTable();
// Creates a table holding every entity name.
std::unique_ptr<THashTable> BuildEntityTable();
void AddEntity(THashTable& Table, std::u16string_view Name, char16_t Code);

// Numeric references above U+FFFF give a surrogate pair; 0, surrogates and
// values above U+10FFFF stay as written.
std::u16string DecodeEntities(std::u16string_view Text);

}  // namespace tl

// The small splitting routines of the path notation.
#pragma once

#include <cstdint>
#include <string>

namespace tl {

// Cuts the text before the first Delimiter off Source (the delimiter goes
// too); without one, all of Source. Spaces are not dropped.
std::u16string ExtractTokenW(std::u16string& Source, char16_t Delimiter);
// As ExtractTokenW after dropping Source's leading spaces (U+0020).
std::u16string ExtractTokenTrimmed(std::u16string& Source, char16_t Delimiter);
// A trailing "<N>" index: returns N (0 when it is not a number) and cuts it
// off; 1 and the segment unchanged when there is none.
int32_t ExtractIndex(std::u16string& Segment);
// The text inside the first balanced "<...>" group, which is removed; empty
// and Text unchanged when there is none.
std::u16string ExtractGroup(std::u16string& Text);

}  // namespace tl

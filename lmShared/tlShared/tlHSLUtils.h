// Colour helpers of the owner-drawn controls: RGB <-> HSL on a 0..240
// scale, lightening and darkening by luminance, and the vertical gradient.
#pragma once

#include <cstdint>

#include "graphics.h"

namespace tl {

using vcl::TColor;

// H, S and L of a colour (system colours resolve first), each 0..240.
void RGBToHSL(TColor color, std::uint8_t& h, std::uint8_t& s, std::uint8_t& l);
// The RGB colour of an HSL triple; H is read on a 0..239 scale.
TColor HSLToRGB(std::uint8_t h, std::uint8_t s, std::uint8_t l);
// Luminance moved down by `amount` (not below 0).
TColor DarkenColor(TColor color, std::uint8_t amount);
// Luminance moved up by `amount` (capped at 255; from 240 up all is white).
TColor LightenColor(TColor color, std::uint8_t amount);

// Paints rows Top .. Bottom - 1 from `start` towards `end`, one pen change
// and one line per row. The colours are split as raw numbers: system
// colours are not resolved. The end colour itself appears only where the
// rounded steps land on it.
void DrawVerticalGradient(vcl::TCanvas* canvas, win32::RECT rect, TColor start, TColor end);

}  // namespace tl

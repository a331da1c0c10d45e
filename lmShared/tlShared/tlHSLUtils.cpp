/*
 * Converts colours between packed RGB, with red in the low byte, and byte-sized HSL, and paints
 * vertical gradients. Darkening and lightening share one path: RGBToHSL splits the colour, only
 * the luminance byte moves, and HSLToRGB packs the result again. Byte rounding and the two hue
 * scales make that trip inexact, so even an amount of 0 can alter a colour. The gradient bypasses
 * HSL and steps the three channels directly.
 */
#include "tlHSLUtils.h"

#include <cmath>

#include "tlControlUtilities.h"

namespace tl {

namespace {

constexpr double kScale = 240.0;
// Hue comes back on a 0..239 scale although it is written on 0..240.
constexpr double kHueReadScale = 239.0;

// Round to nearest, halves to the even neighbour (the default rounding of
// a double to an integer), as a 64-bit value.
std::int64_t RoundEven(double v) {
  return std::llrint(v);
}

// The smallest integer not below v, as Trunc plus one for a positive
// fraction.
std::int64_t Ceil(double v) {
  // Trunc goes towards zero, so a negative value is already rounded up: -2.5 gives -2, while 2.5
  // gives 2 and then 3.
  const auto t = static_cast<std::int64_t>(std::trunc(v));
  return (v - static_cast<double>(t)) > 0 ? t + 1 : t;
}

std::uint8_t LowByte(std::int64_t v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace

void RGBToHSL(TColor color, std::uint8_t& h, std::uint8_t& s, std::uint8_t& l) {
  const TColor rgb = vcl::ColorToRGB(color);
  const double r = (rgb & 0xFF) / 255.0;
  const double g = ((rgb >> 8) & 0xFF) / 255.0;
  const double b = ((rgb >> 16) & 0xFF) / 255.0;
  double max = r > g ? r : g;
  if (b > max) max = b;
  double min = g > r ? r : g;
  if (min > b) min = b;
  const double lum = (max + min) / 2;
  double hue = 0;
  double sat = 0;
  if (max != min) {
    const double d = max - min;
    // Neither divisor can be 0 here: with max above min, their sum lies strictly between 0 and 2.
    sat = lum < 0.5 ? d / (max + min) : d / (2 - (max + min));
    if (r == max) {
      hue = (g - b) / d;
    } else if (g == max) {
      hue = (b - r) / d + 2;
    } else {
      hue = (r - g) / d + 4;
    }
    hue /= 6;
    // Reds leaning to blue come out negative and wrap round the circle: magenta gives -1/6, then
    // 5/6, stored as 200.
    if (hue < 0) hue += 1;
  }
  h = LowByte(RoundEven(hue * kScale));
  s = LowByte(RoundEven(sat * kScale));
  l = LowByte(RoundEven(lum * kScale));
}

TColor HSLToRGB(std::uint8_t h_byte, std::uint8_t s_byte, std::uint8_t l_byte) {
  // Pure blue is stored as hue 160; 160 / 239 * 6 is about 4.017, so it comes back with red 4
  // instead of 0.
  const double h = h_byte / kHueReadScale;
  const double s = s_byte / kScale;
  const double l = l_byte / kScale;
  const double v = l < 0.5 ? l * (1 + s) : l + s - l * s;
  // Black ends here, before the division by v below.
  if (v <= 0) return 0;
  const double m = 2 * l - v;
  const double sv = (v - m) / v;
  const double h6 = h * 6;
  const auto sextant = static_cast<int>(std::trunc(h6));
  const double fraction = h6 - sextant;
  const double vsf = v * sv * fraction;
  const double mid1 = m + vsf;
  const double mid2 = v - vsf;
  double red, green, blue;
  switch (sextant) {
    case 1:
      red = mid2, green = v, blue = m;
      break;
    case 2:
      red = m, green = v, blue = mid1;
      break;
    case 3:
      red = m, green = mid2, blue = v;
      break;
    case 4:
      red = mid1, green = m, blue = v;
      break;
    case 5:
      red = v, green = m, blue = mid2;
      break;
    default:  // 0, and 6 or more from hues of 239 and 240
      red = v, green = mid1, blue = m;
      break;
  }
  auto channel = [](double c) -> TColor {
    // Luminance bytes above 240 push channels past 1.0 (255 / 240 is 1.0625); without the cap
    // LowByte would wrap them to dark values.
    if (c > 1.0) c = 1.0;
    return LowByte(RoundEven(c * 255));
  };
  return channel(red) | (channel(green) << 8) | (channel(blue) << 16);
}

TColor DarkenColor(TColor color, std::uint8_t amount) {
  std::uint8_t h, s, l;
  RGBToHSL(color, h, s, l);
  const int lowered = static_cast<int>(l) - amount;
  return HSLToRGB(h, s, static_cast<std::uint8_t>(lowered > 0 ? lowered : 0));
}

TColor LightenColor(TColor color, std::uint8_t amount) {
  std::uint8_t h, s, l;
  RGBToHSL(color, h, s, l);
  // The cap must come before the narrowing to a byte: 240 + 50 is 290, which would wrap to 34.
  const std::uint16_t raised = MinWord(static_cast<std::uint16_t>(l + amount), 255);
  return HSLToRGB(h, s, static_cast<std::uint8_t>(raised));
}

void DrawVerticalGradient(vcl::TCanvas* canvas, win32::RECT rect, TColor start, TColor end) {
  // Empty and inverted rectangles stop here, which also keeps rows at 1 or more for the division.
  if (rect.bottom - 1 < rect.top) return;
  const int rows = rect.bottom - rect.top;
  const int start_ch[3] = {static_cast<int>(start & 0xFF), static_cast<int>((start >> 8) & 0xFF),
                           static_cast<int>((start >> 16) & 0xFF)};
  const int end_ch[3] = {static_cast<int>(end & 0xFF), static_cast<int>((end >> 8) & 0xFF),
                         static_cast<int>((end >> 16) & 0xFF)};
  // Each step is worked out in double precision and kept as a 32-bit float,
  // then widened again for every row.
  float step[3];
  for (int c = 0; c < 3; ++c)
    step[c] = static_cast<float>(static_cast<double>(end_ch[c] - start_ch[c]) / rows);
  for (int i = 0; i < rows; ++i) {
    TColor color = 0;
    for (int c = 0; c < 3; ++c) {
      // From 0 to 10 over 4 rows the step is 2.5 and the rows get 0, 3, 5, 8; from 10 to 0 they
      // get 10, 8, 5, 3.
      const std::int64_t value = start_ch[c] + Ceil(static_cast<double>(step[c]) * i);
      color |= static_cast<TColor>(LowByte(value)) << (8 * c);
    }
    const int y = rect.top + i;
    canvas->Pen()->SetColor(color);
    canvas->MoveTo(rect.left, y);
    canvas->LineTo(rect.right, y);
  }
}

}  // namespace tl

// Glyphs and metrics of a logical font through FreeType. Face names map to
// the font files this system ships with: Tahoma (from the Wine font
// package, metric-compatible with the Windows face) for Tahoma and the
// dialog faces, DejaVu Sans where it is missing.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "gdi_objects.h"

namespace win32 {

struct Glyph {
  int advance = 0;  // pixels to the next glyph
  int left = 0;     // bitmap's left edge from the pen position
  int top = 0;      // bitmap's top row above the baseline
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> coverage;  // width x height, 0..255
};

struct FontMetrics {
  int ascent = 0;
  int descent = 0;
  int height = 0;  // ascent + descent: the height of one line
  int internal_leading = 0;
  int average_width = 0;
  int max_width = 0;
  int underline_offset = 0;  // rows below the baseline
  int strikeout_offset = 0;  // rows above the baseline
  int line_thickness = 1;
};

class FontFace {
 public:
  virtual ~FontFace() = default;
  virtual const FontMetrics& Metrics() const = 0;
  virtual const Glyph& GlyphOf(char32_t ch) = 0;
  virtual bool Underline() const = 0;
  virtual bool StrikeOut() const = 0;
  // The file the face was loaded from; empty when no font file was found
  // (every glyph is then empty and only the metrics are estimated).
  virtual const std::string& File() const = 0;
};

// The face for a logical font, shared and cached for the process.
FontFace& FaceFor(const LOGFONT& font);
// The font file a face name and weight resolve to (for tests and logs).
std::string FontFileFor(const std::string& face_name, bool bold);
// The font files looked for when none of them is there, so that text would
// be drawn blank; empty when text can be drawn. The first face made without
// a font file says so once on standard error.
std::vector<std::string> MissingFontFiles();

// TL_FONT_DIR, when set, is the one folder the font files are looked for in
// (by their file names), in place of the system's font folders.
inline constexpr const char* kFontDirVariable = "TL_FONT_DIR";

}  // namespace win32

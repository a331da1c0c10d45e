// Text output and DrawText formatting.
//
// Pixel rules: a glyph's coverage blends the text colour over what is
// there (rounded to nearest per channel); with OPAQUE the run's cell
// (advance width x line height) is first filled with the background colour.
// Underline and strike-out are one-pixel-high rows under the run.
#include <algorithm>
#include <cstring>
#include <optional>
#include <set>
#include <string>

#include "font_engine.h"
#include "gdi_dc.h"
#include "gdi_internal.h"
#include "gdi_text.h"
#include "sys_colors.h"
#include "tl_codepage.h"

namespace win32 {

namespace {

// Tab stops sit every eight average character widths, measured from the start of the run and not
// from the device edge.
constexpr int kTabColumns = 8;

// `length` counts bytes, not characters; a negative value means the text is NUL-terminated. Null
// text gives an empty string, so callers need no check of their own.
std::u32string Decode(const char* text, int length) {
  if (text == nullptr) return {};
  const std::size_t n = length < 0 ? std::strlen(text) : static_cast<std::size_t>(length);
  return Utf8ToUtf32(std::string_view(text, n));
}

// The fallback font is built once, on first use, and serves a DC for which CurrentFont returns
// null. Measuring and drawing both take their face from here, so they agree on widths.
FontFace& FaceOf(HDC dc) {
  FontObject* f = CurrentFont(dc);
  static const LOGFONT kFallback = [] {
    LOGFONT lf;
    lf.lfHeight = -11;
    lf.lfFaceName = "Tahoma";
    return lf;
  }();
  return FaceFor(f != nullptr ? f->font : kFallback);
}

// One line of text to draw: characters, which of them are underlined
// (accelerator marks) and where tabs stop.
struct Run {
  std::u32string chars;
  // Indexes into `chars`, so code that cuts or filters the characters has to renumber these too,
  // as Slice does.
  std::set<std::size_t> underlined;
};

// Advance of chars[i] at pen offset x; tabs jump to the next tab stop when
// expanding, otherwise count as a space.
int AdvanceOf(FontFace& face, char32_t ch, int x, bool expand_tabs) {
  if (ch == U'\t') {
    if (!expand_tabs) return face.GlyphOf(U' ').advance;
    // With an average width of 6 a stop comes every 48 pixels: at x = 50 the advance is 48 - 2 =
    // 46, which lands on 96. At exactly 48 the tab moves a full 48. A zero average width returns 0
    // before the modulo can divide by it.
    const int stop = kTabColumns * face.Metrics().average_width;
    return stop <= 0 ? 0 : stop - (x % stop);
  }
  return face.GlyphOf(ch).advance;
}

// The pen starts at 0 here as it does in DrawRun, so tabs come out equally wide when measured and
// when drawn. A tab's width depends on what precedes it, so widths of separate pieces can't simply
// be added.
int RunWidth(FontFace& face, const std::u32string& chars, bool expand_tabs) {
  int x = 0;
  for (char32_t ch : chars) x += AdvanceOf(face, ch, x, expand_tabs);
  return x;
}

void Blend(std::uint32_t& dst, COLORREF color, int coverage) {
  std::uint32_t out = 0;
  for (int c = 0; c < 3; ++c) {
    const int d = static_cast<int>((dst >> (8 * c)) & 0xFF);
    const int s = static_cast<int>((color >> (8 * c)) & 0xFF);
    // Integer division truncates toward zero, so the 127 bias takes the sign of the difference to
    // round to nearest both ways. From 200 toward 100 at coverage 128: (-12800 - 127) / 255 = -50,
    // giving 150. Coverage 0 leaves the channel as it was and 255 gives the text colour exactly.
    const int v = d + ((s - d) * coverage + (s >= d ? 127 : -127)) / 255;
    out |= static_cast<std::uint32_t>(std::clamp(v, 0, 255)) << (8 * c);
  }
  dst = out;
}

// Draws a run with its cell's top-left at logical (x, y), only inside
// `clip` (logical) when given.
void DrawRun(HDC dc, int x, int y, const Run& run, bool expand_tabs,
             const std::optional<RECT>& clip, bool opaque_cell) {
  PixelTarget t(dc);
  if (!t.Valid()) return;
  FontFace& face = FaceOf(dc);
  const FontMetrics& m = face.Metrics();
  const COLORREF color = ResolveColor(dc->state.text_color);
  std::optional<RECT> sclip;
  if (clip) {
    const POINT a = t.ToSurface(clip->left, clip->top);
    const POINT b = t.ToSurface(clip->right, clip->bottom);
    sclip = RECT{a.x, a.y, b.x, b.y};
  }
  auto inside = [&](int sx, int sy) { return !sclip || Contains(*sclip, sx, sy); };
  const POINT origin = t.ToSurface(x, y);
  const int width = RunWidth(face, run.chars, expand_tabs);
  // The cell has to be filled before any glyph is drawn, because Blend mixes with the pixels
  // already there; filling later would also erase the text.
  if (opaque_cell && dc->state.bk_mode == OPAQUE) {
    RECT cell{origin.x, origin.y, origin.x + width, origin.y + m.height};
    if (sclip) cell = Intersect(cell, *sclip);
    t.FillSurfaceRect(cell, ResolveColor(dc->state.bk_color));
  }
  const int baseline = origin.y + m.ascent;
  // Draws line_thickness rows downward from `row`, with x1 exclusive. Used for accelerator marks
  // as well as for the font's own underline and strike-out.
  auto hline = [&](int x0, int x1, int row) {
    for (int k = 0; k < m.line_thickness; ++k)
      for (int px = x0; px < x1; ++px)
        if (inside(px, row + k)) t.Put(px, row + k, color);
  };
  int pen = 0;
  for (std::size_t i = 0; i < run.chars.size(); ++i) {
    const char32_t ch = run.chars[i];
    const int advance = AdvanceOf(face, ch, pen, expand_tabs);
    // A tab has no glyph to draw but still moves the pen, and it can still carry an accelerator
    // underline.
    if (ch != U'\t') {
      const Glyph& g = face.GlyphOf(ch);
      const int gx0 = origin.x + pen + g.left;
      // g.top counts upward from the baseline: with the origin at 20, an ascent of 11 and a top of
      // 8, the first glyph row is 31 - 8 = 23.
      const int gy0 = baseline - g.top;
      // A simple target needs only one box intersection per glyph, after which rows are walked by
      // pointer. Otherwise visibility is asked for each covered pixel.
      if (t.Simple()) {
        // The visible part of the glyph's box, found once.
        RECT part = Intersect(RECT{gx0, gy0, gx0 + g.width, gy0 + g.height}, t.Box());
        if (sclip) part = Intersect(part, *sclip);
        for (int sy = part.top; sy < part.bottom; ++sy) {
          // Coverage is stored row by row, g.width bytes each. The intersection may have moved the
          // start right or down, so both offsets are taken from the glyph's own corner, gx0 and
          // gy0.
          const std::uint8_t* cov = &g.coverage[static_cast<std::size_t>(sy - gy0) * g.width];
          std::uint32_t* row = &t.surface().At(0, sy);
          for (int sx = part.left; sx < part.right; ++sx)
            if (cov[sx - gx0] != 0) Blend(row[sx], color, cov[sx - gx0]);
        }
      } else {
        for (int gy = 0; gy < g.height; ++gy) {
          for (int gx = 0; gx < g.width; ++gx) {
            const int cov = g.coverage[static_cast<std::size_t>(gy) * g.width + gx];
            if (cov == 0) continue;
            const int sx = gx0 + gx;
            const int sy = gy0 + gy;
            if (!t.Visible(sx, sy) || !inside(sx, sy)) continue;
            Blend(t.surface().At(sx, sy), color, cov);
          }
        }
      }
    }
    if (run.underlined.count(i) != 0)
      hline(origin.x + pen, origin.x + pen + advance, baseline + m.underline_offset);
    pen += advance;
  }
  if (face.Underline()) hline(origin.x, origin.x + width, baseline + m.underline_offset);
  if (face.StrikeOut()) hline(origin.x, origin.x + width, baseline - m.strikeout_offset);
}

// Removes accelerator marks: "&x" underlines x, "&&" is one '&', a final
// lone '&' is dropped.
Run StripPrefixes(const std::u32string& text, bool prefixes) {
  // The mark's index is taken just before its character is appended, so it refers to the stripped
  // text: "&Save && e&xit" becomes "Save & exit" with 0 and 8 underlined.
  Run run;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (prefixes && text[i] == U'&') {
      if (i + 1 >= text.size()) break;
      ++i;
      if (text[i] != U'&') run.underlined.insert(run.chars.size());
    }
    run.chars.push_back(text[i]);
  }
  return run;
}

// Takes the half-open range [from, to) and shifts the marks with it: a mark at 8 in a slice
// starting at 7 becomes 1.
Run Slice(const Run& run, std::size_t from, std::size_t to) {
  Run out;
  out.chars = run.chars.substr(from, to - from);
  for (std::size_t u : run.underlined)
    if (u >= from && u < to) out.underlined.insert(u - from);
  return out;
}

bool IsSpace(char32_t ch) {
  return ch == U' ' || ch == U'\t';
}

// Splits a paragraph (no line breaks) into lines no wider than `width`,
// breaking after spaces; the spaces at a break belong to neither line.
void WrapParagraph(FontFace& face, const Run& para, int width, bool expand_tabs,
                   std::vector<Run>& lines) {
  std::size_t start = 0;
  const std::size_t n = para.chars.size();
  // With one unit per character and width 5, "aa bb cc" grows to "aa", then "aa bb" (5); adding "
  // cc" makes 8, so the line ends at 5 and the next starts at 6. Each pass takes at least one
  // word, so the loop ends even for a zero or negative width. An empty paragraph still yields one
  // empty line, which keeps blank lines visible.
  while (true) {
    std::size_t end = start;
    std::size_t last_fit = start;  // end of the last whole word that fits
    while (end < n) {
      std::size_t word_end = end;
      while (word_end < n && IsSpace(para.chars[word_end])) ++word_end;
      while (word_end < n && !IsSpace(para.chars[word_end])) ++word_end;
      // Measured again from the line's start each time, since a tab's width depends on its
      // position in the line.
      const int w = RunWidth(face, para.chars.substr(start, word_end - start), expand_tabs);
      if (w > width && last_fit > start) break;
      last_fit = word_end;
      end = word_end;
      if (w > width) break;  // one word wider than the line stays whole
    }
    lines.push_back(Slice(para, start, last_fit));
    std::size_t next = last_fit;
    while (next < n && IsSpace(para.chars[next])) ++next;
    if (next >= n) return;
    start = next;
  }
}

}  // namespace

BOOL ExtTextOut(HDC dc, int x, int y, UINT options, const RECT* clip, const char* text,
                int length) {
  if (!IsLiveDC(dc)) return FALSE;
  std::optional<RECT> c;
  // ETO_OPAQUE fills the whole rectangle whatever the background mode is, and works independently
  // of ETO_CLIPPED: without the latter, glyphs may extend past the rectangle.
  if (clip != nullptr && (options & ETO_OPAQUE) != 0) {
    PixelTarget t(dc);
    const POINT a = t.ToSurface(clip->left, clip->top);
    const POINT b = t.ToSurface(clip->right, clip->bottom);
    t.FillSurfaceRect({a.x, a.y, b.x, b.y}, ResolveColor(dc->state.bk_color));
  }
  if (clip != nullptr && (options & ETO_CLIPPED) != 0) c = *clip;
  Run run;
  run.chars = Decode(text, length);
  // The opaque rectangle, when filled, replaces the cells' own background.
  const bool filled = clip != nullptr && (options & ETO_OPAQUE) != 0;
  // Tabs count as a space and '&' is drawn literally here; only DrawText expands tabs or strips
  // prefixes.
  DrawRun(dc, x, y, run, false, c, !filled);
  return TRUE;
}

BOOL TextOut(HDC dc, int x, int y, const char* text, int length) {
  return ExtTextOut(dc, x, y, 0, nullptr, text, length);
}

BOOL GetTextExtentPoint32(HDC dc, const char* text, int length, SIZE* size) {
  if (!IsLiveDC(dc) || size == nullptr) return FALSE;
  FontFace& face = FaceOf(dc);
  // Uses the same tab rule as ExtTextOut, so cx is the distance the pen travels there. Empty text
  // gives cx 0 but still a full line height.
  size->cx = RunWidth(face, Decode(text, length), false);
  size->cy = face.Metrics().height;
  return TRUE;
}

BOOL GetTextMetrics(HDC dc, TEXTMETRIC* metrics) {
  if (!IsLiveDC(dc) || metrics == nullptr) return FALSE;
  FontObject* font = CurrentFont(dc);
  FontFace& face = FaceOf(dc);
  const FontMetrics& m = face.Metrics();
  *metrics = TEXTMETRIC{};
  metrics->tmHeight = m.height;
  metrics->tmAscent = m.ascent;
  metrics->tmDescent = m.descent;
  metrics->tmInternalLeading = m.internal_leading;
  metrics->tmAveCharWidth = m.average_width;
  metrics->tmMaxCharWidth = m.max_width;
  // A weight of 0 means "don't care", so it is reported as FW_NORMAL, as is a DC without a font.
  metrics->tmWeight = font != nullptr && font->font.lfWeight != 0 ? font->font.lfWeight : FW_NORMAL;
  metrics->tmItalic = font != nullptr ? font->font.lfItalic : 0;
  metrics->tmUnderlined = face.Underline() ? 1 : 0;
  metrics->tmStruckOut = face.StrikeOut() ? 1 : 0;
  return TRUE;
}

int DrawText(HDC dc, const char* text, int length, RECT* rect, UINT format) {
  if (!IsLiveDC(dc) || rect == nullptr) return 0;
  FontFace& face = FaceOf(dc);
  const int line_height = face.Metrics().height;
  const bool expand_tabs = (format & DT_EXPANDTABS) != 0;
  const bool single = (format & DT_SINGLELINE) != 0;
  // Marks are stripped before lines are split, so an '&' never counts toward a width.
  const Run all = StripPrefixes(Decode(text, length), (format & DT_NOPREFIX) == 0);

  // Lines: paragraphs split at CR, LF or CR LF, then wrapped.
  std::vector<Run> lines;
  // Line breaks are removed, not turned into spaces: "a\r\nb" becomes "ab". Word breaking isn't
  // applied in this mode.
  if (single) {
    Run line;
    for (std::size_t i = 0; i < all.chars.size(); ++i) {
      if (all.chars[i] == U'\r' || all.chars[i] == U'\n') continue;
      if (all.underlined.count(i)) line.underlined.insert(line.chars.size());
      line.chars.push_back(all.chars[i]);
    }
    lines.push_back(std::move(line));
  } else {
    std::size_t start = 0;
    // Runs one step past the last character so that the final paragraph is flushed too; `end`
    // keeps that step from indexing the text. For "a\r\nb" the CR at 1 closes "a", the LF is
    // skipped and the next paragraph starts at 3.
    for (std::size_t i = 0; i <= all.chars.size(); ++i) {
      const bool end = i == all.chars.size();
      if (!end && all.chars[i] != U'\r' && all.chars[i] != U'\n') continue;
      const Run para = Slice(all, start, i);
      if ((format & DT_WORDBREAK) != 0)
        WrapParagraph(face, para, rect->right - rect->left, expand_tabs, lines);
      else
        lines.push_back(para);
      if (!end && all.chars[i] == U'\r' && i + 1 < all.chars.size() && all.chars[i + 1] == U'\n')
        ++i;
      start = i + 1;
    }
    // A text that ends in a line break has no empty line after it.
    if (lines.size() > 1 && !all.chars.empty() &&
        (all.chars.back() == U'\n' || all.chars.back() == U'\r') && lines.back().chars.empty())
      lines.pop_back();
  }

  // A line wider than the rectangle ends in "..." within it.
  if ((format & DT_END_ELLIPSIS) != 0) {
    const int room = rect->right - rect->left;
    for (Run& line : lines) {
      if (RunWidth(face, line.chars, expand_tabs) <= room) continue;
      // The dots are measured together with the text: with room 50, characters 10 wide and dots 3
      // wide, four characters remain (40 + 9 = 49). If the dots alone are too wide, the line is
      // reduced to just the dots.
      while (!line.chars.empty() && RunWidth(face, line.chars + U"...", expand_tabs) > room)
        line.chars.pop_back();
      line.chars += U"...";
    }
  }

  int widest = 0;
  std::vector<int> widths;
  for (const Run& line : lines) {
    widths.push_back(RunWidth(face, line.chars, expand_tabs));
    widest = std::max(widest, widths.back());
  }
  const int total_height = static_cast<int>(lines.size()) * line_height;

  // Nothing is drawn. Wrapping has already used the caller's width, and `right` is then moved to
  // the widest line, ellipsis included.
  if ((format & DT_CALCRECT) != 0) {
    rect->right = rect->left + widest;
    rect->bottom = rect->top + total_height;
    return total_height;
  }

  int y = rect->top;
  if (single && (format & DT_VCENTER) != 0) {
    // For a rectangle from 10 to 40 and a line height of 16, y is 10 + (30 - 16) / 2 = 17.
    // DT_VCENTER wins when DT_BOTTOM is set too.
    y = rect->top + (rect->bottom - rect->top - line_height) / 2;
  } else if (single && (format & DT_BOTTOM) != 0) {
    y = rect->bottom - line_height;
  }
  const int first_y = y;
  std::optional<RECT> clip;
  if ((format & DT_NOCLIP) == 0) clip = *rect;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    int x = rect->left;
    if ((format & DT_CENTER) != 0) {
      // A line wider than the rectangle gives a negative difference, so it starts left of the
      // rectangle and overhangs on both sides unless clipped.
      x = rect->left + (rect->right - rect->left - widths[i]) / 2;
    } else if ((format & DT_RIGHT) != 0) {
      x = rect->right - widths[i];
    }
    DrawRun(dc, x, y, lines[i], expand_tabs, clip, true);
    y += line_height;
  }
  // The distance from the rectangle's top to the text's bottom: 7 + 16 = 23 in the centred example
  // above, or the full rectangle height for DT_BOTTOM.
  if (single && (format & (DT_VCENTER | DT_BOTTOM)) != 0) return first_y - rect->top + line_height;
  return total_height;
}

}  // namespace win32

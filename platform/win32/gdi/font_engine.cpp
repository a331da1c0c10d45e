/*
 * Turns logical fonts into FreeType faces and their characters into 8-bit coverage bitmaps,
 * caching both for the life of the process. FaceFor looks up or builds a face; building picks a
 * file, opens it and fixes the pixel size and metrics, which must happen before any glyph is
 * loaded. Glyphs are rendered on first request. One lock covers the face table, and each face has
 * its own for its glyphs. When no font file can be opened, a face is still returned, with
 * estimated metrics and blank glyphs.
 */
#include "font_engine.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_SYNTHESIS_H
#include FT_TRUETYPE_TABLES_H

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <tuple>
#include <unordered_map>

namespace win32 {

namespace {

// FontPath takes the file name from the last slash on, so each of these paths must contain one.
constexpr const char* kTahoma = "/usr/share/wine/fonts/tahoma.ttf";
constexpr const char* kTahomaBold = "/usr/share/wine/fonts/tahomabd.ttf";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kDejaVuBold = "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf";
// 8 point at 96 dots per inch: the size of a logical font of height 0.
constexpr int kDefaultEmPixels = 11;

// Where a font file of the system is looked for.
std::string FontPath(const char* system_path) {
  const char* dir = std::getenv(kFontDirVariable);
  if (dir == nullptr || *dir == '\0') return system_path;
  // The name keeps its leading slash, so a directory of /opt/f gives /opt/f/tahoma.ttf. An empty
  // variable counts as unset.
  const char* name = std::strrchr(system_path, '/');
  return std::string(dir) + name;
}

bool Exists(const std::string& path) {
  return ::access(path.c_str(), R_OK) == 0;
}

void ReportMissingFontsOnce(const std::string& failed) {
  static std::once_flag once;
  std::call_once(once, [&] {
    std::vector<std::string> files = MissingFontFiles();
    if (files.empty()) files.push_back(failed);  // there, but FreeType refused it
    std::string list;
    for (const std::string& f : files) list += (list.empty() ? "" : ", ") + f;
    std::fprintf(stderr, "fonts: missing %s: text is drawn blank\n", list.c_str());
  });
}

// 26.6 fixed point has 64 units to a pixel; adding 32 rounds to nearest: 95 gives 1, 96 gives 2.
int Round26_6(FT_Pos v) {
  return static_cast<int>((v + 32) >> 6);
}

class FreeTypeFace : public FontFace {
 public:
  FreeTypeFace(FT_Library library, const LOGFONT& font) {
    const bool bold = font.lfWeight >= FW_BOLD;
    file_ = FontFileFor(font.lfFaceName, bold);
    underline_ = font.lfUnderline != 0;
    strikeout_ = font.lfStrikeOut != 0;
    italic_ = font.lfItalic != 0;
    // Kept for the report, since file_ is cleared when the open fails.
    const std::string wanted = file_;
    if (!file_.empty() && FT_New_Face(library, file_.c_str(), 0, &face_) != 0) {
      face_ = nullptr;
      file_.clear();
    }
    if (face_ == nullptr) ReportMissingFontsOnce(wanted);
    // Bold is synthesised only when the opened file is not bold itself.
    embolden_ = bold && face_ != nullptr && (face_->style_flags & FT_STYLE_FLAG_BOLD) == 0;
    SetUp(font);
  }
  ~FreeTypeFace() override {
    if (face_ != nullptr) FT_Done_Face(face_);
  }

  const FontMetrics& Metrics() const override { return metrics_; }
  bool Underline() const override { return underline_; }
  bool StrikeOut() const override { return strikeout_; }
  const std::string& File() const override { return file_; }

  // The lock also covers rendering, because FreeType loads each glyph into the face's single slot.
  // Failed and control characters are cached as well, so they are not tried again.
  const Glyph& GlyphOf(char32_t ch) override {
    // Glyphs stay where they are once made (node-based map), so the
    // reference outlives the lock.
    std::lock_guard guard(glyph_lock_);
    auto it = glyphs_.find(ch);
    if (it != glyphs_.end()) return it->second;
    Glyph g;
    if (face_ != nullptr && ch >= 0x20) Render(ch, g);
    return glyphs_.emplace(ch, std::move(g)).first->second;
  }

 private:
  // A negative height is the em size itself, a positive one is a cell height to convert, and zero
  // takes the default. With 2048 units per em and ascent plus descent of 2560, height 20 gives an
  // em of 16. The fallback figures for a missing face add up to 2048, so there the cell height
  // equals the em.
  void SetUp(const LOGFONT& font) {
    int em = kDefaultEmPixels;
    const TT_OS2* os2 =
        face_ ? static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face_, FT_SFNT_OS2)) : nullptr;
    const double upem = face_ ? face_->units_per_EM : 2048.0;
    const double win_ascent = os2 ? os2->usWinAscent : (face_ ? face_->ascender : 1638);
    // FreeType's descender is negative below the baseline, hence the sign change.
    const double win_descent = os2 ? os2->usWinDescent : (face_ ? -face_->descender : 410);
    if (font.lfHeight < 0) {
      em = -font.lfHeight;
    } else if (font.lfHeight > 0) {
      // A cell height: ascent plus descent of the face.
      em = std::max(
          1, static_cast<int>(std::lround(font.lfHeight * upem / (win_ascent + win_descent))));
    }
    em_ = em;
    // Ascent and descent are rounded separately, so their sum can differ slightly from the height
    // asked for. Without a face, em 11 gives 9 + 2 = 11.
    metrics_.ascent = static_cast<int>(std::lround(win_ascent * em / upem));
    metrics_.descent = static_cast<int>(std::lround(win_descent * em / upem));
    metrics_.height = metrics_.ascent + metrics_.descent;
    metrics_.internal_leading = std::max(0, metrics_.height - em);
    metrics_.average_width =
        os2 ? std::max(1, static_cast<int>(std::lround(os2->xAvgCharWidth * em / upem)))
            : (em + 1) / 2;
    metrics_.underline_offset = std::max(1, metrics_.descent / 2);
    metrics_.strikeout_offset = std::max(1, metrics_.ascent / 3);
    metrics_.line_thickness = std::max(1, em / 12);
    if (face_ == nullptr) {
      metrics_.max_width = em;
      return;
    }
    // A width of 0 means the same as the height. This sets the size for every later glyph load.
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(em));
    metrics_.max_width = Round26_6(face_->size->metrics.max_advance);
  }

  // A failed load leaves the glyph as it was; a failed render leaves it with an advance but no
  // bitmap. Characters the face lacks map to index 0, its missing-glyph shape.
  void Render(char32_t ch, Glyph& g) {
    const FT_UInt index = FT_Get_Char_Index(face_, ch);
    // The face's own small-size bitmaps are used where it has them (as the
    // desktop does for Tahoma at 8 point); a slanted font needs outlines.
    const FT_Int32 flags = italic_ ? FT_LOAD_NO_BITMAP : FT_LOAD_DEFAULT;
    if (FT_Load_Glyph(face_, index, flags) != 0) return;
    FT_GlyphSlot slot = face_->glyph;
    // Done before the advance is read, because emboldening widens it.
    if (embolden_) FT_GlyphSlot_Embolden(slot);
    if (italic_ && slot->format == FT_GLYPH_FORMAT_OUTLINE) {
      // A slant of about 12 degrees when the face has no italic of its own.
      FT_Matrix shear{0x10000, 0x0366A, 0, 0x10000};
      // Shifts x by about 0.21 of the height: a point 10 pixels above the baseline moves roughly 2
      // to the right.
      FT_Outline_Transform(&slot->outline, &shear);
    }
    g.advance = Round26_6(slot->advance.x);
    if (FT_Render_Glyph(slot, FT_RENDER_MODE_NORMAL) != 0) return;
    const FT_Bitmap& bm = slot->bitmap;
    g.left = slot->bitmap_left;
    g.top = slot->bitmap_top;
    g.width = static_cast<int>(bm.width);
    g.height = static_cast<int>(bm.rows);
    g.coverage.resize(static_cast<std::size_t>(g.width) * g.height);
    for (int y = 0; y < g.height; ++y) {
      // Rows are pitch bytes apart, which may exceed the width, while coverage is packed without
      // padding.
      const unsigned char* row = bm.buffer + static_cast<std::ptrdiff_t>(y) * bm.pitch;
      std::uint8_t* out = g.coverage.data() + static_cast<std::ptrdiff_t>(y) * g.width;
      // Embedded bitmaps arrive in this form and are widened to 0 or 255, so users of coverage see
      // one format. Pixel 10 is bit 0x20 of byte 1.
      if (bm.pixel_mode == FT_PIXEL_MODE_MONO) {
        // One bit a pixel, most significant first.
        for (int x = 0; x < g.width; ++x) out[x] = (row[x >> 3] & (0x80 >> (x & 7))) ? 255 : 0;
      } else {
        std::copy_n(row, g.width, out);
      }
    }
  }

  // Owned by this object; null when no file could be opened.
  FT_Face face_ = nullptr;
  std::string file_;
  int em_ = kDefaultEmPixels;
  bool underline_ = false;
  bool strikeout_ = false;
  bool italic_ = false;
  bool embolden_ = false;
  FontMetrics metrics_;
  std::mutex glyph_lock_;
  std::unordered_map<char32_t, Glyph> glyphs_;
};

std::string Lower(std::string s) {
  // The cast matters: tolower is undefined for negative char values other than EOF.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace

std::string FontFileFor(const std::string& face_name, bool bold) {
  (void)face_name;  // every face resolves to the one sans-serif family we ship
  const std::string tahoma = FontPath(kTahoma);
  const std::string dejavu = FontPath(kDejaVu);
  // The order puts family before weight: a bold request takes regular Tahoma, emboldened later,
  // ahead of a real bold DejaVu.
  if (bold && Exists(FontPath(kTahomaBold))) return FontPath(kTahomaBold);
  if (Exists(tahoma)) return tahoma;  // emboldened when bold
  if (bold && Exists(FontPath(kDejaVuBold))) return FontPath(kDejaVuBold);
  if (Exists(dejavu)) return dejavu;
  return {};
}

// Empty as soon as either regular file is readable. Bold files alone do not count, since a regular
// request cannot use them.
std::vector<std::string> MissingFontFiles() {
  // A regular face of either family draws every face (bold is made from it).
  std::vector<std::string> missing;
  for (const char* file : {kTahoma, kDejaVu}) {
    const std::string path = FontPath(file);
    if (Exists(path)) return {};
    missing.push_back(path);
  }
  return missing;
}

FontFace& FaceFor(const LOGFONT& font) {
  // Never destroyed: text may be drawn from other statics' destructors.
  static auto* lock = new std::mutex;
  // If initialisation fails the library is null, opening files fails too, and text comes out
  // blank.
  static FT_Library library = [] {
    FT_Library lib = nullptr;
    if (FT_Init_FreeType(&lib) != 0) lib = nullptr;
    return lib;
  }();
  using Key = std::tuple<std::string, LONG, bool, bool, bool, bool>;
  static auto* faces = new std::map<Key, std::unique_ptr<FreeTypeFace>>;
  std::lock_guard guard(*lock);
  // Weight is reduced to bold or not, so 400 and 500 share a face. Names differing only in ASCII
  // case share one too.
  const Key key{Lower(font.lfFaceName), font.lfHeight,         font.lfWeight >= FW_BOLD,
                font.lfItalic != 0,     font.lfUnderline != 0, font.lfStrikeOut != 0};
  auto it = faces->find(key);
  if (it == faces->end())
    it = faces->emplace(key, std::make_unique<FreeTypeFace>(library, font)).first;
  return *it->second;
}

}  // namespace win32

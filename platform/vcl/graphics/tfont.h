// TFont: face, size, style and colour of text. Size is in points and Height
// in pixels at 96 dots per inch (negative: character height without the
// internal leading); each follows the other.
#pragma once

#include <cstdint>
#include <string>

#include "tcolor.h"
#include "tgraphics_object.h"

namespace vcl {

enum class TFontStyle : std::uint8_t { fsBold = 1, fsItalic = 2, fsUnderline = 4, fsStrikeOut = 8 };

// A set of TFontStyle values.
class TFontStyles {
 public:
  constexpr TFontStyles() = default;
  constexpr TFontStyles(TFontStyle s) : bits_(static_cast<std::uint8_t>(s)) {}
  constexpr bool Contains(TFontStyle s) const {
    return (bits_ & static_cast<std::uint8_t>(s)) != 0;
  }
  constexpr TFontStyles operator|(TFontStyles o) const { return FromBits(bits_ | o.bits_); }
  constexpr TFontStyles Without(TFontStyle s) const {
    return FromBits(bits_ & ~static_cast<std::uint8_t>(s));
  }
  constexpr bool operator==(const TFontStyles&) const = default;
  constexpr std::uint8_t Bits() const { return bits_; }
  static constexpr TFontStyles FromBits(unsigned bits) {
    TFontStyles s;
    s.bits_ = static_cast<std::uint8_t>(bits & 0x0F);
    return s;
  }

 private:
  std::uint8_t bits_ = 0;
};
constexpr TFontStyles operator|(TFontStyle a, TFontStyle b) {
  return TFontStyles(a) | TFontStyles(b);
}

class TFont : public TGraphicsObject {
 public:
  static constexpr int PixelsPerInch = 96;

  const std::string& Name() const { return name_; }
  void SetName(const std::string& name);
  // Points: -Height * 72 / 96, rounded (8 for a height of -11).
  int Size() const;
  void SetSize(int points);
  int Height() const { return height_; }
  void SetHeight(int pixels);
  TFontStyles Style() const { return style_; }
  void SetStyle(TFontStyles style);
  TColor Color() const { return color_; }
  void SetColor(TColor color);
  std::uint8_t Charset() const { return charset_; }
  void SetCharset(std::uint8_t charset);
  // Copies every attribute and notifies once.
  void Assign(const TFont& other);
  bool SameAs(const TFont& other) const;
  win32::HFONT Handle() { return CachedHandle(); }

 private:
  win32::HGDIOBJ Make() const override;

  std::string name_ = "Tahoma";
  int height_ = -11;  // 8 point
  TFontStyles style_;
  TColor color_ = clWindowText;
  std::uint8_t charset_ = win32::DEFAULT_CHARSET;
};

}  // namespace vcl

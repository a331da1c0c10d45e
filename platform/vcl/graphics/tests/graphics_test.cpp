/*
 * Checks fonts, brushes, canvases and bitmaps by changing or drawing something and reading the
 * result back as attributes or pixels. No window is needed, since a bitmap's canvas makes its own
 * memory context. Many checks sit on the last pixel inside an area and the first one outside it,
 * to pin down which edges are painted.
 */
#include "graphics.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <stdexcept>
#include <vector>

#include "png_io.h"
#include "win32_resources.h"

namespace vcl {
namespace {

using win32::RECT;

TEST(TFont, SizeAndHeightFollowEachOtherAndChangesNotifyOnce) {
  TFont font;
  EXPECT_EQ(font.Name(), "Tahoma");
  EXPECT_EQ(font.Height(), -11);
  EXPECT_EQ(font.Size(), 8);
  int changes = 0;
  font.OnChange = [&](TGraphicsObject*) { ++changes; };
  font.SetSize(10);
  EXPECT_EQ(font.Height(), -13);
  EXPECT_EQ(font.Size(), 10);
  font.SetSize(10);
  font.SetColor(clRed);
  font.SetColor(clRed);
  font.SetStyle(TFontStyle::fsBold | TFontStyle::fsItalic);
  EXPECT_TRUE(font.Style().Contains(TFontStyle::fsItalic));
  // One each for size, colour and style; the repeated size and colour return early.
  EXPECT_EQ(changes, 3);
  TFont other;
  other.Assign(font);
  EXPECT_TRUE(other.SameAs(font));
  font.Assign(TFont());
  // Five attributes are copied but only one notification follows.
  EXPECT_EQ(changes, 4);
  win32::LOGFONT lf;
  // `other` holds its own copy, so resetting `font` has not touched it.
  ASSERT_TRUE(win32::GetFontObject(other.Handle(), lf));
  EXPECT_EQ(lf.lfHeight, -13);
  EXPECT_EQ(lf.lfWeight, win32::FW_BOLD);
  EXPECT_EQ(lf.lfItalic, 1);
}

TEST(TBrush, SettingAColourMakesAClearBrushSolid) {
  TBrush brush;
  brush.SetStyle(TBrushStyle::bsClear);
  brush.SetColor(clBtnFace);
  EXPECT_EQ(brush.Style(), TBrushStyle::bsSolid);
  win32::LOGBRUSH lb;
  ASSERT_TRUE(win32::GetBrushObject(brush.Handle(), lb));
  // The handle carries the resolved RGB value, not the flagged clBtnFace.
  EXPECT_EQ(lb.lbColor, win32::GetSysColor(win32::COLOR_BTNFACE));
}

TEST(TCanvas, DrawsWithItsPenBrushAndFontOnABitmap) {
  TBitmap bmp;
  bmp.SetSize(40, 20);
  TCanvas* c = bmp.Canvas();
  EXPECT_EQ(c->Pixel(0, 0), clWhite);  // new bitmaps are white
  c->Pen()->SetColor(clRed);
  c->MoveTo(0, 0);
  c->LineTo(5, 0);
  EXPECT_EQ(c->Pixel(4, 0), clRed);
  EXPECT_EQ(c->Pixel(5, 0), clWhite);
  // The position is the line's end even though that pixel was not painted, so the next line starts
  // at (5, 0).
  EXPECT_EQ(c->PenPos().x, 5);
  c->Pen()->SetColor(clBlue);  // takes effect without a new handle
  // Paints y 0 to 2 in column 5, which makes (5, 2) its last pixel.
  c->LineTo(5, 3);
  EXPECT_EQ(c->Pixel(5, 2), clBlue);
  c->Brush()->SetColor(clBtnFace);
  c->FillRect(RECT{10, 10, 12, 12});
  // The rectangle covers 10 and 11 in both directions, so this is its last filled pixel.
  EXPECT_EQ(c->Pixel(11, 11), ColorToRGB(clBtnFace));
  c->Brush()->SetColor(clBlack);
  c->FrameRect(RECT{20, 10, 24, 14});
  // The frame runs along x 20 and 23 and y 10 and 13: this is its bottom-left corner, and (21, 11)
  // lies inside.
  EXPECT_EQ(c->Pixel(20, 13), clBlack);
  EXPECT_EQ(c->Pixel(21, 11), clWhite);
  c->Pen()->SetColor(clBlack);
  c->Polyline({{0, 19}, {0, 15}, {4, 15}});
  EXPECT_EQ(c->Pixel(3, 15), clBlack);
  EXPECT_EQ(c->Pixel(4, 15), clWhite);

  // A clear brush draws text without its cell; a solid one fills the cell.
  TBitmap text;
  text.SetSize(60, 20);
  TCanvas* t = text.Canvas();
  t->Brush()->SetStyle(TBrushStyle::bsClear);
  t->Font()->SetColor(clBlack);
  t->TextOut(0, 0, "Hi");
  EXPECT_EQ(t->PenPos().x, t->TextWidth("Hi"));
  // The cell's bottom-right pixel, which the glyphs leave free, so it shows the background.
  EXPECT_EQ(t->Pixel(t->TextWidth("Hi") - 1, t->TextHeight("Hi") - 1), clWhite);
  // Also turns the clear brush solid, so the next text is drawn with an opaque background.
  t->Brush()->SetColor(clYellow);
  t->TextOut(30, 0, "Hi");
  EXPECT_EQ(t->Pixel(30 + t->TextWidth("Hi") - 1, t->TextHeight("Hi") - 1), clYellow);
  t->TextRect(RECT{0, 15, 10, 20}, 0, 15, "Wide words");
  // The last pixel inside the rectangle shows the fill; (10, 19), the first one past its right
  // edge, shows the clipping.
  EXPECT_EQ(t->Pixel(9, 19), clYellow);
  EXPECT_EQ(t->Pixel(10, 19), clWhite);
}

TEST(TCanvas, WithoutADeviceContextDrawingFails) {
  TCanvas canvas;
  // MoveTo paints nothing but still needs Handle, and the base CreateHandle supplies no context.
  EXPECT_THROW(canvas.MoveTo(0, 0), std::logic_error);
}

TEST(TBitmap, ResizeKeepsThePictureAndCopiesAreIndependent) {
  TBitmap bmp;
  EXPECT_TRUE(bmp.Empty());
  bmp.SetSize(2, 2);
  bmp.Canvas()->SetPixel(1, 1, clRed);
  bmp.SetSize(3, 3);
  // SetSize freed the former context, so this reads through a new one on the new bitmap.
  EXPECT_EQ(bmp.Canvas()->Pixel(1, 1), clRed);
  EXPECT_EQ(bmp.Canvas()->Pixel(2, 2), clWhite);
  TBitmap copy;
  copy.Assign(&bmp);
  bmp.Canvas()->SetPixel(1, 1, clBlue);
  EXPECT_EQ(copy.Canvas()->Pixel(1, 1), clRed);

  TBitmap target;
  target.SetSize(6, 6);
  target.Canvas()->Draw(3, 3, &copy);
  // With the origin at (3, 3), the red pixel (1, 1) of `copy` lands here.
  EXPECT_EQ(target.Canvas()->Pixel(4, 4), clRed);
  target.Canvas()->StretchDraw(RECT{0, 0, 6, 6}, &copy);
  // Stretching 3 to 6 doubles each pixel, so the red (1, 1) covers 2 and 3 in both directions,
  // while (0, 0) stays white.
  EXPECT_EQ(target.Canvas()->Pixel(2, 2), clRed);
  EXPECT_EQ(target.Canvas()->Pixel(3, 3), clRed);
  EXPECT_EQ(target.Canvas()->Pixel(0, 0), clWhite);
  target.Canvas()->CopyRect(RECT{0, 0, 1, 1}, copy.Canvas(), RECT{1, 1, 2, 2});
  EXPECT_EQ(target.Canvas()->Pixel(0, 0), clRed);
  copy.Assign(nullptr);
  EXPECT_TRUE(copy.Empty());
}

TEST(TBitmap, LoadsPngBytesAndLinkedResources) {
  char tmpl[] = "/tmp/vcl_bmp_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/b.png";
  win32::Surface s;
  s.Resize(4, 3, 0x123456);
  ASSERT_TRUE(win32::WritePng(s, path));
  TBitmap bmp;
  ASSERT_TRUE(bmp.LoadFromFile(path));
  EXPECT_EQ(bmp.Width(), 4);
  EXPECT_EQ(bmp.PixelFormat(), TPixelFormat::pf24bit);
  EXPECT_EQ(bmp.Canvas()->Pixel(3, 2), 0x123456u);
  // Starts with the first four bytes of the PNG signature, then departs from it, so the load has
  // to fail.
  const std::uint8_t junk[] = {0x89, 'P', 'N', 'G', 0};
  EXPECT_FALSE(bmp.LoadFromPngData(junk, sizeof junk));
  EXPECT_EQ(bmp.Width(), 4);  // unchanged
  EXPECT_FALSE(bmp.LoadFromResourceName("NO_SUCH_RESOURCE"));
  static const std::uint8_t junk_resource[] = {1, 2, 3};
  win32::RegisterResource("JUNKIMG", junk_resource, sizeof junk_resource);
  EXPECT_FALSE(bmp.LoadFromResourceName("junkimg"));
  ASSERT_TRUE(bmp.SaveToFile(path));
  TBitmap again;
  ASSERT_TRUE(again.LoadFromFile(path));
  EXPECT_EQ(again.Canvas()->Pixel(0, 0), 0x123456u);
  std::remove(path.c_str());
  ::rmdir(tmpl);
}

}  // namespace
}  // namespace vcl

// TColor: 0x00BBGGRR for a plain colour; top byte 0xFF for a system colour
// (low byte = its index); clNone and clDefault are markers, not colours.
#pragma once

#include <cstdint>

#include "sys_colors.h"

namespace vcl {

using TColor = std::uint32_t;

// Blue is the high byte and red the low one, the reverse of web notation: clMaroon, 0x000080, is
// red 128, and clNavy, 0x800000, is blue 128.
constexpr TColor clBlack = 0x000000;
constexpr TColor clMaroon = 0x000080;
constexpr TColor clGreen = 0x008000;
constexpr TColor clOlive = 0x008080;
constexpr TColor clNavy = 0x800000;
constexpr TColor clPurple = 0x800080;
constexpr TColor clTeal = 0x808000;
constexpr TColor clGray = 0x808080;
constexpr TColor clSilver = 0xC0C0C0;
constexpr TColor clRed = 0x0000FF;
constexpr TColor clLime = 0x00FF00;
constexpr TColor clYellow = 0x00FFFF;
constexpr TColor clBlue = 0xFF0000;
constexpr TColor clFuchsia = 0xFF00FF;
constexpr TColor clAqua = 0xFFFF00;
constexpr TColor clWhite = 0xFFFFFF;
// The low three bytes equal those of clWhite, so only the top byte tells the two apart. Masking it
// off would turn the marker into white.
constexpr TColor clNone = 0x1FFFFFFF;
// Likewise the low three bytes match clBlack; compare the whole value.
constexpr TColor clDefault = 0x20000000;

// The index is ORed below the flag, so index 5 gives 0xFF000005. It has to fit the low byte, or it
// would run into the other bits.
constexpr TColor SystemColor(int index) {
  return win32::kSystemColorFlag | static_cast<TColor>(index);
}
// These values carry an index, not an RGB value. Two of them that look the same on screen still
// compare unequal, and a pixel read back from a canvas must be compared with the ColorToRGB
// result.
constexpr TColor clScrollBar = SystemColor(win32::COLOR_SCROLLBAR);
constexpr TColor clBackground = SystemColor(win32::COLOR_BACKGROUND);
constexpr TColor clActiveCaption = SystemColor(win32::COLOR_ACTIVECAPTION);
constexpr TColor clInactiveCaption = SystemColor(win32::COLOR_INACTIVECAPTION);
constexpr TColor clMenu = SystemColor(win32::COLOR_MENU);
constexpr TColor clWindow = SystemColor(win32::COLOR_WINDOW);
constexpr TColor clWindowFrame = SystemColor(win32::COLOR_WINDOWFRAME);
constexpr TColor clMenuText = SystemColor(win32::COLOR_MENUTEXT);
constexpr TColor clWindowText = SystemColor(win32::COLOR_WINDOWTEXT);
constexpr TColor clCaptionText = SystemColor(win32::COLOR_CAPTIONTEXT);
constexpr TColor clActiveBorder = SystemColor(win32::COLOR_ACTIVEBORDER);
constexpr TColor clInactiveBorder = SystemColor(win32::COLOR_INACTIVEBORDER);
constexpr TColor clAppWorkSpace = SystemColor(win32::COLOR_APPWORKSPACE);
constexpr TColor clHighlight = SystemColor(win32::COLOR_HIGHLIGHT);
constexpr TColor clHighlightText = SystemColor(win32::COLOR_HIGHLIGHTTEXT);
constexpr TColor clBtnFace = SystemColor(win32::COLOR_BTNFACE);
constexpr TColor clBtnShadow = SystemColor(win32::COLOR_BTNSHADOW);
constexpr TColor clGrayText = SystemColor(win32::COLOR_GRAYTEXT);
constexpr TColor clBtnText = SystemColor(win32::COLOR_BTNTEXT);
constexpr TColor clInactiveCaptionText = SystemColor(win32::COLOR_INACTIVECAPTIONTEXT);
constexpr TColor clBtnHighlight = SystemColor(win32::COLOR_BTNHIGHLIGHT);
constexpr TColor cl3DDkShadow = SystemColor(win32::COLOR_3DDKSHADOW);
constexpr TColor cl3DLight = SystemColor(win32::COLOR_3DLIGHT);
constexpr TColor clInfoText = SystemColor(win32::COLOR_INFOTEXT);
constexpr TColor clInfoBk = SystemColor(win32::COLOR_INFOBK);
constexpr TColor clHotLight = SystemColor(win32::COLOR_HOTLIGHT);
constexpr TColor clMenuHighlight = SystemColor(win32::COLOR_MENUHILIGHT);
constexpr TColor clMenuBar = SystemColor(win32::COLOR_MENUBAR);

// The RGB value of a colour: system colours resolve to their current value.
inline TColor ColorToRGB(TColor color) {
  // Pens, brushes and fonts store the unresolved colour and call this only on use, so the same
  // stored value can give another RGB value later.
  return win32::ResolveColor(color);
}

}  // namespace vcl

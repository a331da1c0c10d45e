// Drawing benchmark: each figure is the median time of one operation over
// several rounds, printed beside the same number of pixels set by memset or
// copied by memcpy in the same run, and their ratio.
//
//   livelog repaint   the live-log window with 300 rows, invalidated whole
//                     (frame and children) and repainted; reference: memset
//                     of the window's pixels
//   fill              FillRect over a 638 x 431 surface; reference: memset
//   blit              BitBlt of a 638 x 431 bitmap; reference: memcpy
//   text              40 rows of DrawText, as the log's rows; reference:
//                     memset of the rows' pixels
//   huge lines        100 lines 2 x 10^7 pixels long over a 4 x 4 bitmap;
//                     reference: the same lines cut to the bitmap beforehand
//   wide frame        DrawFrame3D of width 10000 on a 10 x 10 rectangle of a
//                     10 x 10 bitmap; reference: the same frame of width 10
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "../bench_args.h"
#include "gdi.h"
#include "graphics.h"
#include "live_cache_wait.h"
#include "lmLiveLog.h"
#include "tlControlUtilities.h"
#include "tlLogFile.h"
#include "user.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kWidth = 638;
constexpr int kHeight = 431;
constexpr int kRounds = 15;
constexpr int kRows = 300;

volatile std::uint32_t g_sink;

// Median microseconds of one call of f, each round timing `per_round` calls.
double MedianMicros(int per_round, const std::function<void()>& f) {
  std::vector<double> us;
  for (int r = 0; r < kRounds; ++r) {
    const auto t0 = Clock::now();
    for (int i = 0; i < per_round; ++i) f();
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count() / per_round);
  }
  std::sort(us.begin(), us.end());
  return us[us.size() / 2];
}

void Report(const char* name, double ours, double reference, const char* reference_name) {
  std::printf("%-16s ours %9.1f us   %-7s %7.1f us   ours/reference %7.1f\n", name, ours,
              reference_name, reference, ours / reference);
}

double MemsetMicros(std::size_t pixels, int per_round) {
  std::vector<std::uint32_t> buffer(pixels);
  std::uint32_t value = 0x00C2C2C2;
  return MedianMicros(per_round, [&] {
    std::fill(buffer.begin(), buffer.end(), value++);
    g_sink = buffer[pixels / 2];
  });
}

bool LiveLogRepaint() {
  char folder[] = "/tmp/bench_gui_XXXXXX";
  if (!::mkdtemp(folder)) return false;
  tl::CreateGlobalLog(std::string(folder) + "/", "bench_gui", "v0", tl::lrDaily, 31, 0, false);
  tl::GetGlobalLog().SetLiveCacheCount(kRows);
  for (int i = 1; i <= kRows; ++i) tl::GlobalLog("entry " + std::to_string(i) + " of the bench");
  const bool ok = testing_support::WaitForLiveCacheEnd(
      "entry " + std::to_string(kRows) + " of the bench", std::chrono::seconds(10));
  if (ok) {
    tl::lmLiveLog::ShowLiveLog();
    win32::PumpMessages();
    const win32::HWND h = tl::lmLiveLog::frmLiveLog->Handle();
    win32::RECT window;
    win32::GetWindowRect(h, &window);
    const double ours = MedianMicros(20, [h] {
      win32::RedrawWindow(
          h, nullptr, nullptr,
          win32::RDW_INVALIDATE | win32::RDW_FRAME | win32::RDW_ERASE | win32::RDW_ALLCHILDREN);
      win32::PumpMessages();
    });
    const auto pixels = static_cast<std::size_t>(window.right - window.left) *
                        static_cast<std::size_t>(window.bottom - window.top);
    Report("livelog repaint", ours, MemsetMicros(pixels, 20), "memset");
    tl::lmLiveLog::frmLiveLog->Free();
    win32::PumpMessages();
  }
  tl::FreeGlobalLog();
  std::filesystem::remove_all(folder);
  return ok;
}

void Canvas() {
  const std::size_t pixels = static_cast<std::size_t>(kWidth) * kHeight;
  win32::Surface surface;
  surface.Resize(kWidth, kHeight);
  win32::HDC dc = win32::CreateSurfaceDC(surface, {0, 0}, {0, 0, kWidth, kHeight});

  win32::HBRUSH brush = win32::CreateSolidBrush(0x00C2C2C2);
  const double fill = MedianMicros(50, [&] {
    win32::FillRect(dc, {0, 0, kWidth, kHeight}, brush);
    g_sink = surface.At(1, 1);
  });
  Report("fill", fill, MemsetMicros(pixels, 50), "memset");
  win32::DeleteObject(brush);

  win32::HDC memory = win32::CreateCompatibleDC(dc);
  win32::HBITMAP bitmap = win32::CreateCompatibleBitmap(dc, kWidth, kHeight);
  win32::HGDIOBJ old = win32::SelectObject(memory, bitmap);
  win32::FillRect(memory, {0, 0, kWidth, kHeight},
                  reinterpret_cast<win32::HBRUSH>(win32::COLOR_WINDOW + 1));
  const double blit = MedianMicros(50, [&] {
    win32::BitBlt(dc, 0, 0, kWidth, kHeight, memory, 0, 0, win32::SRCCOPY);
    g_sink = surface.At(2, 2);
  });
  std::vector<std::uint32_t> from(pixels, 0x00FFFFFF), to(pixels);
  const double copy = MedianMicros(50, [&] {
    std::memcpy(to.data(), from.data(), pixels * sizeof(std::uint32_t));
    g_sink = to[pixels / 2];
  });
  Report("blit", blit, copy, "memcpy");
  win32::SelectObject(memory, old);
  win32::DeleteObject(bitmap);
  win32::DeleteDC(memory);

  win32::LOGFONT lf;
  lf.lfHeight = -11;
  lf.lfFaceName = "Tahoma";
  win32::HFONT font = win32::CreateFontIndirect(lf);
  win32::SelectObject(dc, font);
  win32::SetBkMode(dc, win32::TRANSPARENT);
  const std::string line = "17-12-26 10:11:12.345  entry 123 of the bench, a log message";
  const double text = MedianMicros(20, [&] {
    for (int row = 0; row < 40; ++row) {
      win32::RECT r{4, row * 18, kWidth, row * 18 + 17};
      win32::DrawText(dc, line.c_str(), static_cast<int>(line.size()), &r,
                      win32::DT_LEFT | win32::DT_VCENTER | win32::DT_SINGLELINE);
    }
    g_sink = surface.At(3, 3);
  });
  Report("text 40 rows", text, MemsetMicros(static_cast<std::size_t>(kWidth) * 40 * 18, 20),
         "memset");
  win32::ReleaseSurfaceDC(dc);
  win32::DeleteObject(font);
}

void ClippedDrawing() {
  win32::Surface surface;
  surface.Resize(4, 4);
  win32::HDC dc = win32::CreateSurfaceDC(surface, {0, 0}, {0, 0, 4, 4});
  win32::HPEN pen = win32::CreatePen(win32::PS_SOLID, 1, 0x00102030);
  win32::SelectObject(dc, pen);
  // Each line runs through the bitmap with a slope of 3 / 2^21.
  auto lines = [&](int half_length) {
    for (int i = 0; i < 100; ++i) {
      win32::MoveToEx(dc, -half_length, (i % 4) - 3 * half_length / 2097152, nullptr);
      win32::LineTo(dc, half_length, (i % 4) + 3 * half_length / 2097152);
    }
    g_sink = surface.At(1, 1);
  };
  const double huge = MedianMicros(5, [&] { lines(10000000); });
  const double cut = MedianMicros(5, [&] { lines(4); });
  Report("huge lines", huge, cut, "cut");
  win32::ReleaseSurfaceDC(dc);
  win32::DeleteObject(pen);

  vcl::TBitmap bitmap;
  bitmap.SetSize(10, 10);
  const double wide = MedianMicros(5, [&] {
    tl::DrawFrame3D(bitmap.Canvas(), {0, 0, 10, 10}, 0x000000, 0xFFFFFF, 10000);
  });
  const double narrow = MedianMicros(5, [&] {
    tl::DrawFrame3D(bitmap.Canvas(), {0, 0, 10, 10}, 0x000000, 0xFFFFFF, 10);
  });
  Report("wide frame", wide, narrow, "w 10");
}

}  // namespace

int main(int argc, char** argv) {
  bench_args::NoArguments(argc, argv, "usage: bench_gui  (no arguments)\n");
  Canvas();
  ClippedDrawing();
  if (!LiveLogRepaint()) {
    std::fprintf(stderr, "bench_gui: the log thread did not take the entries\n");
    return 1;
  }
  return 0;
}

// The live-log window: the newest log entries as they are written, a time
// stamp and a message per row, with Pause/Resume and Clear. Its rows come
// from the process-wide logger's OnLog hook (called on the log thread) and
// its live cache. New rows reach the screen through a 20 ms one-shot timer on
// the main thread, so a burst of entries costs one repaint.
//
// Lock order: the logger's lock before the window's FLock, never the
// reverse. The log thread never waits for the main thread: it posts its
// update request, and a request that arrives after the window has gone is
// dropped.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "forms.h"
#include "tlButton.h"
#include "tlDateTime.h"
#include "tlLogFile.h"
#include "tlPanelUnit.h"
#include "tlScrollBars.h"
#include "tl_sync.h"
#include "virtual_string_tree.h"

namespace tl::lmLiveLog {

// One row of the window (not the logger's entry of the same name).
struct TLogObject {
  TDateTime TimeStamp = 0;
  std::string LogMsg;
};

class TfrmLiveLog : public vcl::TForm {
 public:
  static constexpr int kMaxRows = 300;
  static constexpr unsigned kUpdateIntervalMs = 20;
  // Posted by the log thread: enable the update timer.
  static constexpr win32::UINT WM_LIVELOG_UPDATE = win32::WM_APP + 1;

  static constexpr TColor kTreeColor = 0xA6A6A6;          // 10921638
  static constexpr TColor kRowColor = 0xC2C2C2;           // 12763842
  static constexpr TColor kGridLineColor = 0xD6D6D6;      // 14079702
  static constexpr TColor kHeaderGradientTop = 0xC1C1C1;  // 12698049
  static constexpr TColor kHeaderLineColor = 0x7A7A7A;    // 8026746
  static constexpr TColor kButtonBorderColor = 0x575757;  // 5723991
  static constexpr TColor kButtonLight = 0xD1D1D1;        // 13750737
  static constexpr TColor kButtonDark = 0x929292;         // 9605778

  explicit TfrmLiveLog(vcl::TComponent* owner);

  vcl::TVirtualStringTree* LogTree;
  TtlPanel* tlPanel1;
  TtlButton* btnPause;
  TtlButton* btnClear;
  // Takes over the tree's bars (the default skin); its records are left as
  // they are, so the log scrolls by wheel and keys.
  TtlScrollBar* tlScrollBar1;
  vcl::TTimer* UpdateTimer;

  // Any thread: appends a row, dropping the oldest beyond kMaxRows.
  void AddItem(std::unique_ptr<TLogObject> item);
  // The OnLog handler; the log thread calls it holding the logger's lock.
  void LogReceived(TDateTime time_stamp, const std::string& msg);
  // This window's LogReceived as a logger handler.
  TLogEvent LogHandler();

  // The rows' messages, oldest first, and their number (any thread).
  std::vector<std::string> Messages();
  int RowCount();

  void FormCreate(vcl::TObject* sender);
  void FormClose(vcl::TObject* sender, vcl::TCloseAction& action);
  void FormDestroy(vcl::TObject* sender);
  void UpdateTimerTimer(vcl::TObject* sender);
  void LogTreeGetText(vcl::TVirtualStringTree* sender, vcl::PVirtualNode node,
                      vcl::TColumnIndex column, std::string& text);
  void LogTreeBeforeItemErase(vcl::TVirtualStringTree* sender, vcl::TCanvas* canvas,
                              vcl::PVirtualNode node, const win32::RECT& item_rect,
                              TColor& item_color, vcl::TItemEraseAction& action);
  void LogTreeHeaderDrawQueryElements(vcl::TVTHeader* sender, vcl::THeaderPaintInfo& info,
                                      vcl::THeaderPaintElements& elements);
  void LogTreeAdvancedHeaderDraw(vcl::TVTHeader* sender, vcl::THeaderPaintInfo& info,
                                 vcl::THeaderPaintElements elements);
  void btnPauseClick(vcl::TObject* sender);
  void btnClearClick(vcl::TObject* sender);
  void tlPanel1Resize(vcl::TObject* sender);

  void Dispatch(vcl::TMessage& message) override;

 private:
  void CreateControls();

  win32::CriticalSection FLock;
  // Oldest first; none once destruction has begun.
  std::unique_ptr<std::deque<std::unique_ptr<TLogObject>>> FLog;
  // Where the log thread posts its update requests; null once the window
  // is going. Window handles are never reused, so a request posted to a
  // window that has just gone is simply dropped.
  std::atomic<win32::HWND> FUpdateWindow{nullptr};
  // A request is on its way: further entries need not post another.
  std::atomic<bool> FUpdatePosted{false};
};

// The one open live-log window, or nullptr.
extern TfrmLiveLog* frmLiveLog;

// Main thread: opens the window (hooked to the logger, with the logger's
// cached entries) or brings the open one to the front, scrolled to its end.
void ShowLiveLog();

}  // namespace tl::lmLiveLog

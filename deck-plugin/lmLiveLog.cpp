/*
 * Shows log lines in a two-column window while they are being written. The logger calls
 * LogReceived on the logging thread, which stores a row in FLog and posts one update message; on
 * the main thread Dispatch then starts a timer, whose handler sets the tree's row count and
 * repaints. The tree holds no text of its own and asks LogTreeGetText for it by row index. Where
 * both locks are needed, the logger's is taken before FLock, never after. ShowLiveLog fills a new
 * window from the logger's cache and hooks it up, and FormDestroy unhooks it before the rows are
 * freed.
 */
#include "lmLiveLog.h"

#include <climits>
#include <mutex>

#include "lmPaintTools.h"

namespace tl::lmLiveLog {

using namespace vcl;
using win32::RECT;

// Null while no window exists. ShowLiveLog sets it and FormDestroy clears it, so the next call
// after a close builds a new window.
TfrmLiveLog* frmLiveLog = nullptr;

namespace {
constexpr int kClientWidth = 638;
constexpr int kClientHeight = 431;
constexpr int kPanelHeight = 27;
constexpr int kTimeStampWidth = 130;
constexpr int kMessageWidth = 441;
// The view's offset that the tree clamps to its lowest valid value.
constexpr int kScrollToEnd = -2147483647;

// Holds the logger's lock for a scope.
class LoggerLock {
 public:
  // Releasing in the destructor covers early returns and exceptions too, so the logger cannot stay
  // locked.
  explicit LoggerLock(TtlLogFile& log) : log_(log) { log_.Lock(); }
  ~LoggerLock() { log_.UnLock(); }
  LoggerLock(const LoggerLock&) = delete;
  LoggerLock& operator=(const LoggerLock&) = delete;

 private:
  TtlLogFile& log_;
};

void SetUpButton(TtlButton* b, const std::string& caption) {
  b->SetCaption(caption);
  b->SetBorderColor(TfrmLiveLog::kButtonBorderColor);
  b->SetGradientTop(TfrmLiveLog::kButtonLight);
  b->SetGradientBottom(TfrmLiveLog::kButtonDark);
  b->SetDownGradientTop(TfrmLiveLog::kButtonDark);
  b->SetDownGradientBottom(TfrmLiveLog::kButtonLight);
  b->SetUseDownGradient(false);
  b->SetDownFontColor(clBlack);
  b->SetFocusEnabled(true);
  b->SetShowFocusRect(false);
  b->SetHotTrack(true);
  b->SetParentColor(true);
}
}  // namespace

TfrmLiveLog::TfrmLiveLog(TComponent* owner) : TForm(owner) {
  // The controls come first because FormCreate, hooked up below, already uses LogTree.
  CreateControls();
  OnCreate = [this](TObject* s) { FormCreate(s); };
  OnClose = [this](TObject* s, TCloseAction& a) { FormClose(s, a); };
  OnDestroy = [this](TObject* s) { FormDestroy(s); };
}

void TfrmLiveLog::CreateControls() {
  SetCaption("Lumora Live Log");
  SetBorderStyle(TFormBorderStyle::bsSizeToolWin);
  SetFormStyle(TFormStyle::fsStayOnTop);
  SetPosition(TPosition::poMainFormCenter);
  SetColor(clBtnFace);
  Font()->SetName("Tahoma");
  Font()->SetHeight(-11);
  SetClientWidth(kClientWidth);
  SetClientHeight(kClientHeight);

  LogTree = new TVirtualStringTree(this);
  LogTree->SetName("LogTree");
  LogTree->SetParent(this);
  LogTree->SetBevel(TBevelCut::bvNone, TBevelCut::bvRaised, TBevelKind::bkFlat);
  LogTree->SetColor(kTreeColor);
  LogTree->Colors().FocusedSelectionColor = clBtnFace;
  LogTree->Colors().FocusedSelectionBorderColor = clBtnFace;
  // The same colour LogTreeBeforeItemErase gives every row, so a selected row does not stand out
  // while the tree is without focus.
  LogTree->Colors().UnfocusedSelectionColor = kRowColor;
  LogTree->Colors().UnfocusedSelectionBorderColor = kRowColor;
  LogTree->Colors().GridLineColor = kGridLineColor;
  TVTHeader* header = LogTree->Header();
  header->SetOptions(hoAutoResize | hoColumnResize | hoDrag | hoOwnerDraw | hoVisible);
  header->SetStyle(THeaderStyle::hsPlates);
  header->SetAutoSizeIndex(-1);
  header->Font()->SetName("MS Shell Dlg 2");
  header->Font()->SetSize(8);
  header->Columns().Add("Time Stamp", kTimeStampWidth);
  header->Columns().Add("Log Message", kMessageWidth);
  LogTree->HeaderChanged();
  LogTree->SetPaintOptions(toHideFocusRect | toShowButtons | toShowDropmark | toShowHorzGridLines |
                           toShowTreeLines | toThemeAware | toUseBlendedImages |
                           toAlwaysHideSelection);
  LogTree->SetSelectionOptions(toFullRowSelect);
  LogTree->SetLineStyle(TVTLineStyle::lsSolid);
  LogTree->OnGetText = [this](TVirtualStringTree* s, PVirtualNode n, TColumnIndex c,
                              std::string& t) { LogTreeGetText(s, n, c, t); };
  LogTree->OnBeforeItemErase = [this](TVirtualStringTree* s, TCanvas* cv, PVirtualNode n,
                                      const RECT& r, TColor& color, TItemEraseAction& a) {
    LogTreeBeforeItemErase(s, cv, n, r, color, a);
  };
  LogTree->OnHeaderDrawQueryElements = [this](TVTHeader* s, THeaderPaintInfo& i,
                                              THeaderPaintElements& e) {
    LogTreeHeaderDrawQueryElements(s, i, e);
  };
  LogTree->OnAdvancedHeaderDraw = [this](TVTHeader* s, THeaderPaintInfo& i,
                                         THeaderPaintElements e) {
    LogTreeAdvancedHeaderDraw(s, i, e);
  };

  tlPanel1 = new TtlPanel(this);
  tlPanel1->SetName("tlPanel1");
  tlPanel1->SetParent(this);
  tlPanel1->SetHeight(kPanelHeight);
  tlPanel1->SetAlign(TAlign::alBottom);
  tlPanel1->SetParentColor(true);
  tlPanel1->SetDrawLines(kNoLines);
  tlPanel1->SetWantTabs(false);
  tlPanel1->SetWantArrows(false);

  btnPause = new TtlButton(this);
  btnPause->SetName("btnPause");
  btnPause->SetParent(tlPanel1);
  btnPause->SetAlign(TAlign::alRight);
  SetUpButton(btnPause, "Pause");
  btnPause->OnClick = [this](TObject* s) { btnPauseClick(s); };

  btnClear = new TtlButton(this);
  btnClear->SetName("btnClear");
  btnClear->SetParent(tlPanel1);
  btnClear->SetAlignWithMargins(true);
  btnClear->SetMargins(TMargins{0, 0, 1, 0});
  btnClear->SetAlign(TAlign::alClient);
  SetUpButton(btnClear, "Clear");
  btnClear->OnClick = [this](TObject* s) { btnClearClick(s); };

  tlPanel1->OnResize = [this](TObject* s) { tlPanel1Resize(s); };
  // Called once by hand, because the panel got its height and alignment before the handler was
  // attached.
  tlPanel1Resize(tlPanel1);

  tlScrollBar1 = new TtlScrollBar(this);
  tlScrollBar1->SetName("tlScrollBar1");
  tlScrollBar1->SetTarget(LogTree);

  UpdateTimer = new TTimer(this);
  UpdateTimer->SetName("UpdateTimer");
  // Stays off until Dispatch enables it; each tick switches it off again, so an idle log causes no
  // repaints.
  UpdateTimer->SetEnabled(false);
  UpdateTimer->SetInterval(kUpdateIntervalMs);
  UpdateTimer->SetOnTimer([this](TObject* s) { UpdateTimerTimer(s); });
}

void TfrmLiveLog::FormCreate(TObject*) {
  FLog = std::make_unique<std::deque<std::unique_ptr<TLogObject>>>();
  LogTree->SetAlign(TAlign::alClient);
  // Logging threads post to this stored copy and so never call Handle() themselves. While it is
  // null, LogReceived still stores the row but posts nothing.
  FUpdateWindow.store(Handle());
}

void TfrmLiveLog::FormClose(TObject*, TCloseAction& action) {
  // Closing frees the form instead of hiding it, so FormDestroy runs and the rows go with it.
  action = TCloseAction::caFree;
}

void TfrmLiveLog::FormDestroy(TObject*) {
  // Once this returns no LogReceived runs, so nothing posts or adds rows.
  try {
    GetGlobalLog().SetOnLog(nullptr);
  } catch (const EAssertionFailed&) {
    // No logger (any more): nothing can call us.
  }
  // Cleared before the rows are freed, so that no update can be posted to a window on its way out.
  FUpdateWindow.store(nullptr);
  {
    std::lock_guard<win32::CriticalSection> lk(FLock);
    FLog.reset();
  }
  if (frmLiveLog == this) frmLiveLog = nullptr;
}

void TfrmLiveLog::AddItem(std::unique_ptr<TLogObject> item) {
  std::lock_guard<win32::CriticalSection> lk(FLock);
  // FLog is null before FormCreate and after FormDestroy; a row arriving then is dropped.
  if (!FLog) return;
  FLog->push_back(std::move(item));
  while (FLog->size() > static_cast<size_t>(kMaxRows)) FLog->pop_front();
}

// Runs on whichever thread logs, with the logger's lock held. The row is added before the flag is
// tested, so an update already pending will include it. A burst of 100 lines adds 100 rows but
// posts a single message as long as the first is unhandled.
void TfrmLiveLog::LogReceived(TDateTime time_stamp, const std::string& msg) {
  auto row = std::make_unique<TLogObject>();
  row->TimeStamp = time_stamp;
  row->LogMsg = msg;
  AddItem(std::move(row));
  // Posted, never sent: waiting here for the main thread, with the logger's
  // lock held, would deadlock against a window that is being destroyed and
  // waits for that lock to unhook itself.
  if (FUpdatePosted.exchange(true)) return;
  // If nothing could be posted the flag must be taken back, or later lines would count on an
  // update that never comes.
  win32::HWND target = FUpdateWindow.load();
  if (!target || !win32::PostMessage(target, WM_LIVELOG_UPDATE, 0, 0)) FUpdatePosted.store(false);
}

TLogEvent TfrmLiveLog::LogHandler() {
  // The handler keeps a bare pointer to the form, so it must be unhooked before the form dies;
  // FormDestroy does that.
  return [this](TDateTime time_stamp, const std::string& msg) { LogReceived(time_stamp, msg); };
}

void TfrmLiveLog::Dispatch(TMessage& message) {
  if (message.Msg == WM_LIVELOG_UPDATE) {
    // Cleared before the rows are counted, so a line logged from here on can post a new update.
    // Lines that arrive before the timer fires share its one repaint.
    FUpdatePosted.store(false);
    UpdateTimer->SetEnabled(true);
    message.Result = 0;
    return;
  }
  TForm::Dispatch(message);
}

int TfrmLiveLog::RowCount() {
  std::lock_guard<win32::CriticalSection> lk(FLock);
  return FLog ? static_cast<int>(FLog->size()) : 0;
}

// Returns copies, so the caller can use them without holding FLock.
std::vector<std::string> TfrmLiveLog::Messages() {
  std::lock_guard<win32::CriticalSection> lk(FLock);
  std::vector<std::string> out;
  if (FLog)
    for (const auto& row : *FLog) out.push_back(row->LogMsg);
  return out;
}

// Whether the view is at the end has to be measured before the row count changes the range. With a
// view 400 high and a range of 1000, the end is at offset 400 - 1000 = -600; at any other offset
// the user's scroll position is left alone.
void TfrmLiveLog::UpdateTimerTimer(TObject*) {
  UpdateTimer->SetEnabled(false);
  // At the end only when the rows outgrow the view and the last one shows
  // at its bottom: a shorter list never starts following by itself.
  const bool at_end = LogTree->ClientHeight() - LogTree->RangeY() == LogTree->OffsetY();
  {
    std::lock_guard<win32::CriticalSection> lk(FLock);
    LogTree->SetRootNodeCount(FLog ? static_cast<unsigned>(FLog->size()) : 0);
    // Needed even when the count is unchanged: once kMaxRows is reached, each new row pushes out
    // the oldest and every index shows different text. Painting can enter LogTreeGetText, which
    // takes FLock again on this thread; a critical section allows that, a std::mutex would not.
    LogTree->Repaint();
  }
  if (at_end) LogTree->SetOffsetY(kScrollToEnd);
}

void TfrmLiveLog::LogTreeGetText(TVirtualStringTree*, PVirtualNode node, TColumnIndex column,
                                 std::string& text) {
  std::lock_guard<win32::CriticalSection> lk(FLock);
  text.clear();
  // A node can outlast its row, for instance once FormDestroy has dropped the list, and then shows
  // blank text.
  if (!FLog || !node || node->Index >= FLog->size()) return;
  const TLogObject& row = *(*FLog)[node->Index];
  // In this format "nn" stands for minutes, as "mm" is the month; 42 ms past 14:07:09 shows as
  // 14:07:09.042.
  if (column == 0)
    text = FormatDateTime("dd-mm-yy hh:nn:ss.zzz", row.TimeStamp);
  else if (column == 1)
    text = row.LogMsg;
}

void TfrmLiveLog::LogTreeBeforeItemErase(TVirtualStringTree*, TCanvas*, PVirtualNode, const RECT&,
                                         TColor& item_color, TItemEraseAction& action) {
  item_color = kRowColor;
  action = TItemEraseAction::eaColor;
}

void TfrmLiveLog::LogTreeHeaderDrawQueryElements(TVTHeader*, THeaderPaintInfo&,
                                                 THeaderPaintElements& elements) {
  // Claims only the background for custom drawing, so captions are left to the tree.
  elements = hpeBackground;
}

void TfrmLiveLog::LogTreeAdvancedHeaderDraw(TVTHeader*, THeaderPaintInfo& info,
                                            THeaderPaintElements elements) {
  if (!(elements & hpeBackground)) return;
  TCanvas* canvas = info.TargetCanvas;
  const RECT r = info.PaintRectangle;
  canvas->Pen()->SetStyle(TPenStyle::psSolid);
  canvas->Pen()->SetWidth(1);
  // Without a column the whole header strip is painted: the gradient stops one pixel short and the
  // line takes the last row, which is row 19 for a strip from 0 to 20.
  if (!info.Column) {
    DrawVerticalGradient(canvas, RECT{r.left, r.top, r.right, r.bottom - 1}, kHeaderGradientTop,
                         kTreeColor);
    canvas->Pen()->SetColor(kHeaderLineColor);
    canvas->MoveTo(r.left, r.bottom - 1);
    canvas->LineTo(r.right, r.bottom - 1);
  } else {
    canvas->Pen()->SetColor(kHeaderLineColor);
    // A divider on the column's right edge, kept clear of the top and bottom. LineTo leaves out
    // its end point, so with top 0 and bottom 20 it covers rows 1 to 17.
    canvas->MoveTo(r.right - 1, r.top + 1);
    canvas->LineTo(r.right - 1, r.bottom - 2);
  }
}

void TfrmLiveLog::btnPauseClick(TObject*) {
  TtlLogFile& log = GetGlobalLog();
  // Held over both the test and the change, so the handler cannot be switched in between. The
  // handler itself is the paused state; there is no separate flag. Resuming only hooks it up again
  // and does not add the lines logged during the pause.
  LoggerLock lk(log);
  if (log.OnLog()) {
    log.SetOnLog(nullptr);
    btnPause->SetCaption("Resume");
  } else {
    log.SetOnLog(LogHandler());
    btnPause->SetCaption("Pause");
  }
}

// The logger's cache is emptied as well, because ShowLiveLog would otherwise fill the next window
// with the cleared lines.
void TfrmLiveLog::btnClearClick(TObject*) {
  {
    std::lock_guard<win32::CriticalSection> lk(FLock);
    if (FLog) FLog->clear();
    LogTree->SetRootNodeCount(0);
  }
  // Only now: the logger's lock is never taken while FLock is held.
  GetGlobalLog().ClearLiveCache();
}

void TfrmLiveLog::tlPanel1Resize(TObject*) {
  // Integer division rounds down: at a width of 638 Pause gets 478, and Clear fills the other 160,
  // its 1-pixel margin included.
  btnPause->SetWidth(tlPanel1->Width() * 3 / 4);
}

void ShowLiveLog() {
  if (!frmLiveLog) {
    frmLiveLog = New<TfrmLiveLog>(nullptr);
    TtlLogFile& log = GetGlobalLog();
    {
      // Held from the copy until the handler is set, so that a line is neither lost nor shown
      // twice: it is either in the cache already or goes to the handler afterwards.
      LoggerLock lk(log);
      for (const TLiveCacheEntry& entry : log.LiveCache()) {
        auto row = std::make_unique<TLogObject>();
        row->TimeStamp = entry.TimeStamp;
        row->LogMsg = entry.Msg;
        frmLiveLog->AddItem(std::move(row));
      }
      log.SetOnLog(frmLiveLog->LogHandler());
    }
    // AddItem posts no update, so the tree must be given the number of copied rows here.
    frmLiveLog->LogTree->SetRootNodeCount(static_cast<unsigned>(frmLiveLog->RowCount()));
  }
  frmLiveLog->Show();
  frmLiveLog->BringToFront();
  // Applies to a window that was already open as well, so each call brings the newest line into
  // view.
  frmLiveLog->LogTree->SetOffsetY(kScrollToEnd);
}

}  // namespace tl::lmLiveLog

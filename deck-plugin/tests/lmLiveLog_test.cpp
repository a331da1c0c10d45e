// The live-log window and the hidden main form with a real logger: the test
// thread logs (the log thread calls the window), the window lives on a main
// loop of its own thread, and its 20 ms timer runs on a fake clock.
#include "lmLiveLog.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "Unit10.h"
#include "app.h"
#include "live_cache_wait.h"
#include "support/DeckTestSupport.h"
#include "support/GuiThread.h"
#include "tlLogFile.h"

namespace {

using namespace decktest;
using tl::lmLiveLog::frmLiveLog;
using tl::lmLiveLog::ShowLiveLog;
using tl::lmLiveLog::TfrmLiveLog;

GuiThread* g_gui = nullptr;
TempDir* g_dir = nullptr;

tl::TDateTime FixedNow() {
  return tl::EncodeDateTime(2026, 12, 17, 10, 11, 12, 345);
}

// One window thread and one logger for the whole program.
class LiveLogEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    g_dir = new TempDir;
    tl::SetLogClock(FixedNow);
    tl::CreateGlobalLog(g_dir->Path() + "/", "livelog", "v1.0", tl::lrDaily, 31, 0, false);
    g_gui = new GuiThread;
  }
  void TearDown() override {
    delete g_gui;
    tl::FreeGlobalLog();
    tl::SetLogClock(nullptr);
    delete g_dir;
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LiveLogEnvironment);

class LiveLogTest : public ::testing::Test {
 protected:
  void TearDown() override {
    g_gui->Call([] {
      if (frmLiveLog) frmLiveLog->Free();
      win32::PumpMessages();
    });
    tl::TtlLogFile& log = tl::GetGlobalLog();
    log.SetOnLog(nullptr);
    log.SetLiveCacheCount(0);
    log.ClearLiveCache();
  }

  static void Open() {
    g_gui->Call([] {
      ShowLiveLog();
      win32::PumpMessages();
    });
  }
  // A run of entries the window takes as it takes any; they are not flushed
  // to disk one by one, so the time the log thread needs for hundreds of
  // them does not depend on how busy the disk is.
  static void Log(const std::string& prefix, int first, int last) {
    for (int i = first; i <= last; ++i) tl::GetGlobalLog().Log(prefix + std::to_string(i), false);
  }
  // Waits until the window's newest row is `msg` and the log thread has
  // finished the call that added it (it holds the logger's lock meanwhile).
  static bool WaitForRow(const std::string& msg) {
    bool ok = WaitUntil([&] {
      std::vector<std::string> rows = frmLiveLog->Messages();
      return !rows.empty() && rows.back() == msg;
    });
    tl::GetGlobalLog().Lock();
    tl::GetGlobalLog().UnLock();
    return ok;
  }
  // Waits until the log thread has taken `msg` into its live cache.
  static bool WaitForCached(const std::string& msg,
                            std::chrono::milliseconds limit = testing_support::kDefaultWaitLimit) {
    return testing_support::WaitForLiveCacheEnd(msg, limit);
  }
  // Whether the log thread has written `msg` to the log file.
  static bool LogFileHas(const std::string& msg) {
    for (const auto& e : std::filesystem::directory_iterator(g_dir->Path())) {
      std::ifstream in(e.path());
      std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (text.find(": " + msg + "\r\n") != std::string::npos) return true;
    }
    return false;
  }
  // One timer period: the posted request is handled, then the timer fires.
  static void Tick() { g_gui->Advance(TfrmLiveLog::kUpdateIntervalMs); }

  static unsigned TreeRows() {
    return g_gui->Call([] { return frmLiveLog->LogTree->RootNodeCount(); });
  }
  static std::string CellText(unsigned row, int column) {
    return g_gui->Call([=] {
      std::string text;
      vcl::TVirtualStringTree* tree = frmLiveLog->LogTree;
      tree->OnGetText(tree, tree->Node(row), column, text);
      return text;
    });
  }
  static int OffsetY() {
    return g_gui->Call([] { return frmLiveLog->LogTree->OffsetY(); });
  }
  static int LowestOffset() {
    return g_gui->Call([] {
      vcl::TVirtualStringTree* tree = frmLiveLog->LogTree;
      return static_cast<int>(std::min<std::int64_t>(0, tree->ClientHeight() - tree->RangeY()));
    });
  }
  // A left click at the middle of a control, through the window layer's input.
  static void ClickOn(vcl::TControl* control) {
    win32::POINT p =
        control->ClientToScreen(win32::POINT{control->Width() / 2, control->Height() / 2});
    win32::InjectMouse(win32::WM_MOUSEMOVE, p);
    win32::InjectMouse(win32::WM_LBUTTONDOWN, p);
    win32::InjectMouse(win32::WM_LBUTTONUP, p);
    win32::PumpMessages();
  }
};

TEST_F(LiveLogTest, WindowLooksAsSetUp) {
  Open();
  g_gui->Call([] {
    TfrmLiveLog* f = frmLiveLog;
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->Caption(), "Lumora Live Log");
    EXPECT_EQ(win32::GetWindowText(f->Handle()), "Lumora Live Log");
    EXPECT_EQ(f->ClientWidth(), 638);
    EXPECT_EQ(f->ClientHeight(), 431);
    EXPECT_EQ(f->BorderStyle(), vcl::TFormBorderStyle::bsSizeToolWin);
    EXPECT_NE(win32::GetWindowLong(f->Handle(), win32::GWL_EXSTYLE) & win32::WS_EX_TOPMOST, 0);
    EXPECT_TRUE(win32::IsWindowVisible(f->Handle()));
    EXPECT_EQ(f->Font()->Name(), "Tahoma");
    EXPECT_EQ(f->Font()->Height(), -11);
    // The tree above the panel, the buttons sharing the panel 3 : 1.
    EXPECT_EQ(f->LogTree->BoundsRect().bottom, 431 - 27);
    EXPECT_EQ(f->LogTree->Width(), 638);
    EXPECT_EQ(f->tlPanel1->Height(), 27);
    EXPECT_EQ(f->btnPause->Width(), 638 * 3 / 4);
    // Inside the panel's inherited (unpainted) one-pixel bevel.
    EXPECT_EQ(f->btnPause->BoundsRect().right, 637);
    EXPECT_EQ(f->btnClear->Left(), 1);
    EXPECT_EQ(f->btnClear->BoundsRect().right, 637 - 638 * 3 / 4 - 1);
    EXPECT_EQ(f->btnPause->Caption(), "Pause");
    EXPECT_EQ(f->btnClear->Caption(), "Clear");
    vcl::TVirtualTreeColumns& cols = f->LogTree->Header()->Columns();
    ASSERT_EQ(cols.Count(), 2);
    EXPECT_EQ(cols.Items(0)->Text(), "Time Stamp");
    EXPECT_EQ(cols.Items(0)->Width(), 130);
    EXPECT_EQ(cols.Items(1)->Text(), "Log Message");
    EXPECT_EQ(cols.Items(1)->Width(), 441);
    // Resizing the window keeps the 3 : 1 rule.
    f->SetClientWidth(400);
    EXPECT_EQ(f->btnPause->Width(), 300);
  });
}

TEST_F(LiveLogTest, KeepsTheNewest300Entries) {
  Open();
  Log("entry ", 1, 301);
  ASSERT_TRUE(WaitForRow("entry 301"));
  Tick();
  std::vector<std::string> rows = frmLiveLog->Messages();
  ASSERT_EQ(rows.size(), 300u);
  EXPECT_EQ(rows.front(), "entry 2");
  EXPECT_EQ(rows.back(), "entry 301");
  EXPECT_EQ(TreeRows(), 300u);
  EXPECT_EQ(CellText(0, 0), "17-12-26 10:11:12.345");
  EXPECT_EQ(CellText(0, 1), "entry 2");
  EXPECT_EQ(CellText(299, 1), "entry 301");
  EXPECT_EQ(CellText(300, 1), "");  // beyond the rows
}

TEST_F(LiveLogTest, EntriesLoggedWhilePausedNeverAppear) {
  tl::GetGlobalLog().SetLiveCacheCount(10);  // shows when the log thread is done
  Open();
  tl::GlobalLog("before");
  ASSERT_TRUE(WaitForRow("before"));
  g_gui->Call([] { ClickOn(frmLiveLog->btnPause); });
  EXPECT_EQ(g_gui->Call([] { return frmLiveLog->btnPause->Caption(); }), "Resume");
  EXPECT_FALSE(tl::GetGlobalLog().OnLog());
  Log("paused ", 1, 3);
  ASSERT_TRUE(WaitForCached("paused 3"));
  g_gui->Call([] { ClickOn(frmLiveLog->btnPause); });
  EXPECT_EQ(g_gui->Call([] { return frmLiveLog->btnPause->Caption(); }), "Pause");
  tl::GlobalLog("after");
  ASSERT_TRUE(WaitForRow("after"));
  Tick();
  EXPECT_EQ(frmLiveLog->Messages(), (std::vector<std::string>{"before", "after"}));
  EXPECT_EQ(TreeRows(), 2u);
}

TEST_F(LiveLogTest, ClearEmptiesTheViewAndTheLiveCache) {
  tl::GetGlobalLog().SetLiveCacheCount(10);
  Open();
  Log("old ", 1, 5);
  ASSERT_TRUE(WaitForRow("old 5"));
  Tick();
  ASSERT_EQ(TreeRows(), 5u);
  g_gui->Call([] { ClickOn(frmLiveLog->btnClear); });
  EXPECT_EQ(frmLiveLog->RowCount(), 0);
  EXPECT_EQ(TreeRows(), 0u);
  tl::GetGlobalLog().Lock();
  EXPECT_TRUE(tl::GetGlobalLog().LiveCache().empty());
  tl::GetGlobalLog().UnLock();
  tl::GlobalLog("new");
  ASSERT_TRUE(WaitForRow("new"));
  Tick();
  EXPECT_EQ(frmLiveLog->Messages(), std::vector<std::string>{"new"});
  EXPECT_EQ(TreeRows(), 1u);
}

TEST_F(LiveLogTest, ViewFollowsNewRowsOnlyWhenLeftAtTheBottom) {
  Open();
  Log("a", 1, 100);
  ASSERT_TRUE(WaitForRow("a100"));
  Tick();
  // The list outgrew the view from below: it does not start following.
  EXPECT_EQ(OffsetY(), 0);

  g_gui->Call([] { frmLiveLog->LogTree->SetOffsetY(-2147483647); });
  const int bottom = LowestOffset();
  ASSERT_LT(bottom, 0);
  EXPECT_EQ(OffsetY(), bottom);
  Log("b", 1, 10);
  ASSERT_TRUE(WaitForRow("b10"));
  Tick();
  EXPECT_EQ(OffsetY(), LowestOffset());  // followed
  EXPECT_EQ(OffsetY(), bottom - 10 * 18);

  // Scrolled up by the wheel: the view stays where the user left it.
  g_gui->Call([] {
    win32::SendMessage(frmLiveLog->LogTree->Handle(), win32::WM_MOUSEWHEEL,
                       win32::MAKEWPARAM(0, static_cast<std::uint16_t>(win32::WHEEL_DELTA)), 0);
  });
  const int scrolled = OffsetY();
  EXPECT_EQ(scrolled, bottom - 10 * 18 + 3 * 18);
  Log("c", 1, 10);
  ASSERT_TRUE(WaitForRow("c10"));
  Tick();
  EXPECT_EQ(OffsetY(), scrolled);
  EXPECT_EQ(TreeRows(), 120u);
}

TEST_F(LiveLogTest, OpensWithTheFocusOnTheListSoTheWheelScrollsIt) {
  Open();
  EXPECT_EQ(g_gui->Call([] { return win32::GetFocus() == frmLiveLog->LogTree->Handle(); }), true);
  Log("row ", 1, 60);
  ASSERT_TRUE(WaitForRow("row 60"));
  Tick();
  ASSERT_EQ(OffsetY(), 0);
  g_gui->Call([] {
    vcl::TVirtualStringTree* tree = frmLiveLog->LogTree;
    win32::POINT over = tree->ClientToScreen(win32::POINT{tree->Width() / 2, 40});
    win32::InjectMouse(win32::WM_MOUSEMOVE, over);
    win32::InjectMouse(win32::WM_MOUSEWHEEL, over, -win32::WHEEL_DELTA);
    win32::PumpMessages();
  });
  EXPECT_EQ(OffsetY(), -3 * 18);  // three rows per notch
}

TEST_F(LiveLogTest, HeaderColumnsResizeAndMoveByDragging) {
  Open();
  g_gui->Call([] {
    vcl::TVirtualStringTree* tree = frmLiveLog->LogTree;
    vcl::TVirtualTreeColumns& cols = tree->Header()->Columns();
    // The header's row lies right above the client area.
    const win32::POINT client = tree->ClientToScreen(win32::POINT{0, 0});
    const int y = client.y - tree->Header()->Height() / 2;
    auto drag = [y](int from_x, int to_x) {
      win32::InjectMouse(win32::WM_MOUSEMOVE, win32::POINT{from_x, y});
      win32::InjectMouse(win32::WM_LBUTTONDOWN, win32::POINT{from_x, y});
      win32::InjectMouse(win32::WM_MOUSEMOVE, win32::POINT{to_x, y});
      win32::InjectMouse(win32::WM_LBUTTONUP, win32::POINT{to_x, y});
      win32::PumpMessages();
    };
    drag(client.x + 130, client.x + 170);  // the time stamp's right edge
    EXPECT_EQ(cols.Items(0)->Width(), 170);
    EXPECT_EQ(cols.Items(1)->Left(), 170);
    drag(client.x + 300, client.x + 20);  // the message column onto the time stamp
    EXPECT_EQ(cols.Items(1)->Position(), 0);
    EXPECT_EQ(cols.Items(0)->Left(), 441);
  });
}

TEST_F(LiveLogTest, BurstOfEntriesGivesOneRepaintPerTimerPeriod) {
  Open();
  Tick();
  static int paints = 0;
  paints = 0;
  g_gui->Call([] {
    vcl::TVirtualStringTree* tree = frmLiveLog->LogTree;
    vcl::TWndMethod old = tree->WindowProc;
    tree->WindowProc = [old](vcl::TMessage& m) {
      if (m.Msg == win32::WM_PAINT) ++paints;
      old(m);
    };
  });
  Log("burst ", 1, 1000);
  ASSERT_TRUE(WaitForRow("burst 1000"));
  g_gui->Pump();
  EXPECT_EQ(g_gui->Call([] { return paints; }), 0);  // nothing before the timer
  Tick();
  EXPECT_EQ(g_gui->Call([] { return paints; }), 1);
  EXPECT_EQ(TreeRows(), 300u);
  EXPECT_EQ(CellText(299, 1), "burst 1000");
  Tick();
  Tick();
  EXPECT_EQ(g_gui->Call([] { return paints; }), 1);  // the timer is one-shot
  // A second burst: one more repaint.
  Log("more ", 1, 500);
  ASSERT_TRUE(WaitForRow("more 500"));
  Tick();
  EXPECT_EQ(g_gui->Call([] { return paints; }), 2);
}

TEST_F(LiveLogTest, ClosingAndReopeningGivesANewEmptyHookedWindow) {
  Open();
  Log("first ", 1, 3);
  ASSERT_TRUE(WaitForRow("first 3"));
  Tick();
  g_gui->Call([] {
    win32::SendMessage(frmLiveLog->Handle(), win32::WM_CLOSE, 0, 0);
    win32::PumpMessages();
  });
  EXPECT_EQ(g_gui->Call([] { return frmLiveLog; }), nullptr);
  EXPECT_FALSE(tl::GetGlobalLog().OnLog());
  // Logged while closed: lost (the plug-in's live cache is off). A stand-in
  // hook tells when the log thread is done with the entry: the file is
  // written before the hook is looked at, so the file alone could let the
  // reopened window's hook catch it.
  std::atomic<bool> handled{false};
  tl::GetGlobalLog().SetOnLog([&](tl::TDateTime, const std::string& msg) {
    if (msg == "between") handled = true;
  });
  tl::GlobalLog("between");
  ASSERT_TRUE(WaitUntil([&] { return handled.load(); }));
  tl::GetGlobalLog().SetOnLog(nullptr);  // waits for a hook call in progress
  EXPECT_TRUE(LogFileHas("between"));
  Open();
  EXPECT_EQ(frmLiveLog->RowCount(), 0);
  EXPECT_EQ(TreeRows(), 0u);
  EXPECT_TRUE(tl::GetGlobalLog().OnLog());
  tl::GlobalLog("second");
  ASSERT_TRUE(WaitForRow("second"));
  Tick();
  EXPECT_EQ(frmLiveLog->Messages(), std::vector<std::string>{"second"});
  // Showing it again keeps the same window.
  TfrmLiveLog* same = frmLiveLog;
  Open();
  EXPECT_EQ(frmLiveLog, same);
}

TEST_F(LiveLogTest, OpensWithTheLoggersCachedEntries) {
  tl::GetGlobalLog().SetLiveCacheCount(5);
  Log("cached ", 1, 7);
  ASSERT_TRUE(WaitForCached("cached 7"));
  Open();
  EXPECT_EQ(frmLiveLog->Messages(),
            (std::vector<std::string>{"cached 3", "cached 4", "cached 5", "cached 6", "cached 7"}));
  EXPECT_EQ(TreeRows(), 5u);
}

TEST_F(LiveLogTest, WindowGoesWhileAnotherThreadLogs) {
  // The log thread flushes every entry to disk, and one flush beside a busy
  // disk can take a good part of a second: the writer keeps only a few
  // entries queued, paced by the newest one the log thread has handled (the
  // live cache's only entry), so the log thread is never idle yet nothing
  // waits behind a backlog.
  constexpr int kQueued = 8;
  tl::GetGlobalLog().SetLiveCacheCount(1);
  const auto handled = [] {
    tl::TtlLogFile& log = tl::GetGlobalLog();
    log.Lock();
    std::string newest = log.LiveCache().empty() ? std::string() : log.LiveCache().back().Msg;
    log.UnLock();
    return newest.rfind("busy ", 0) == 0 ? std::stoi(newest.substr(5)) : -1;
  };
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int next = 0; !stop.load();) {
      if (next - handled() > kQueued)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
      else
        tl::GlobalLog("busy " + std::to_string(next++));
    }
  });
  // Stops the writer however the rounds end (a failed assertion returns).
  struct StopWriter {
    std::atomic<bool>& stop;
    std::thread& writer;
    ~StopWriter() {
      stop = true;
      if (writer.joinable()) writer.join();
    }
  } stop_writer{stop, writer};
  for (int round = 0; round < 20; ++round) {
    Open();
    // The window opens with the cached entry, if any; a further row shows the
    // log thread calls the window, and it keeps doing so during the close.
    const int opened_with = frmLiveLog->RowCount();
    ASSERT_TRUE(WaitUntil([&] { return frmLiveLog->RowCount() > opened_with; }));
    Tick();
    g_gui->Call([round] {
      // Closing (freed after the message) and freeing outright.
      if (round % 2)
        win32::SendMessage(frmLiveLog->Handle(), win32::WM_CLOSE, 0, 0);
      else
        frmLiveLog->Free();
      win32::PumpMessages();
    });
    ASSERT_EQ(g_gui->Call([] { return frmLiveLog; }), nullptr);
    // Requests posted by the log thread to the window that has gone are
    // dropped by the loop.
    g_gui->Pump();
  }
  stop = true;
  writer.join();
  EXPECT_FALSE(tl::GetGlobalLog().OnLog());
  // The log thread works off what the writer queued before the next test.
  tl::GlobalLog("drained");
  EXPECT_TRUE(WaitForCached("drained"));
}

TEST_F(LiveLogTest, LogThreadNeverWaitsForTheMainThread) {
  Open();
  // The main thread is busy (here: blocked) while entries keep coming; they
  // still reach the window's rows, and the screen catches up afterwards.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  win32::MainMessageLoop().PostTask([released] { released.wait(); });
  Log("while busy ", 1, 50);
  const bool arrived = WaitForRow("while busy 50");
  release.set_value();
  ASSERT_TRUE(arrived);
  Tick();
  EXPECT_EQ(TreeRows(), 50u);
}

TEST_F(LiveLogTest, HiddenMainFormOpensTheWindowThroughItsAction) {
  g_gui->Call([] {
    tl::TMainForm* form = nullptr;
    vcl::Application()->CreateForm(form);
    ASSERT_EQ(vcl::Application()->MainForm(), form);
    form->SetBounds(500, 300, form->Width(), form->Height());
    EXPECT_EQ(form->Caption(), "Lumora Streamdeck Plugin");
    EXPECT_EQ(form->ClientWidth(), 303);
    EXPECT_EQ(form->ClientHeight(), 296);
    EXPECT_FALSE(form->Visible());
    EXPECT_EQ(form->PopupMenu(), nullptr);  // the menu is attached to nothing
    ASSERT_EQ(form->PopupMenu1->Items()->Count(), 1);
    EXPECT_EQ(form->PopupMenu1->Items()->Items(0), form->LiveLog1);
    EXPECT_EQ(form->LiveLog1->Caption(), "Live Log...");
    EXPECT_EQ(form->ActionManager1->ActionCount(), 1);
    EXPECT_EQ(form->ActionManager1->Style(), "Platform Default");
    EXPECT_EQ(form->actionLiveLog->Caption(), "Live Log...");
    form->LiveLog1->Click();
    win32::PumpMessages();
    ASSERT_NE(frmLiveLog, nullptr);
    EXPECT_TRUE(win32::IsWindowVisible(frmLiveLog->Handle()));
    EXPECT_FALSE(form->Visible());
    // Centred over the main form.
    EXPECT_EQ(frmLiveLog->Left(), 500 + (form->Width() - frmLiveLog->Width()) / 2);
    EXPECT_EQ(frmLiveLog->Top(), 300 + (form->Height() - frmLiveLog->Height()) / 2);
    form->Free();
    EXPECT_EQ(vcl::Application()->MainForm(), nullptr);
  });
}

}  // namespace

// The log thread against real files in a fresh temporary folder.
#include "tlLogFile.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <future>
#include <set>
#include <sstream>
#include <thread>

#include "tl_debug_output.h"
#include "tl_files.h"
#include "wait_until.h"

using namespace tl;

namespace {

// Atomic because a test moves the clock while the log thread is running. Time stands still between
// two SetClock calls, which lets the tests expect exact stamps.
std::atomic<double> g_now{0};
TDateTime FakeNow() {
  return g_now.load();
}
void SetClock(int y, int mo, int d, int h, int mi, int s, int ms) {
  g_now = EncodeDateTime(y, mo, d, h, mi, s, ms);
}

// Binary mode keeps the \r\n pairs that the tests compare. A file that can't be opened reads as an
// empty string.
std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// Only text closed by \r\n counts as a line: "a\r\nb" gives just "a", so an entry cut off at the
// end of a file shows up as a missing line.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0, p;
  while ((p = text.find("\r\n", start)) != std::string::npos) {
    out.push_back(text.substr(start, p - start));
    start = p + 2;
  }
  return out;
}

using testing_support::WaitUntil;

// Milliseconds to wait for an event the log thread sets: generous for a busy
// machine; the wait ends as it comes.
constexpr uint32_t kEventWaitMs = 180000;

// Logging is asynchronous, so the tests queue entries and then destroy the log: its destructor
// returns once the thread has written everything accepted. Files are read only after that.
class TlLogFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it has to be a writable buffer and not a
    // string literal.
    char t[] = "/tmp/tllog-XXXXXX";
    ASSERT_NE(mkdtemp(t), nullptr);
    dir = std::string(t) + "/";
    // The clock is set before a test makes its log, because the header carries the time of
    // creation.
    SetClock(2026, 12, 15, 20, 21, 33, 417);
    SetLogClock(FakeNow);
  }
  void TearDown() override {
    SetLogClock(nullptr);
    // Ends a global log that a failed test may have left, before its folder is removed.
    FreeGlobalLog();
    std::system(("rm -rf '" + dir + "'").c_str());
  }
  std::unique_ptr<TtlLogFile> Make(TLogRotation r, int64_t max_files = 31, int64_t max_size = 0,
                                   const std::string& base = "Tallylinestreamdeck") {
    return std::make_unique<TtlLogFile>(dir, base, "v1.0 build 0 beta", r, max_files, max_size,
                                        "LogFile");
  }
  std::string dir;
};

// The e-acute tells the encodings apart: the single byte E9 in the header is ANSI, while C3 A9 in
// the entry lines and in the file name is UTF-8.
TEST_F(TlLogFileTest, LineAndHeaderFormatsUtf8LinesAnsiHeader) {
  auto log = std::make_unique<TtlLogFile>(dir, "Caf\xC3\xA9", "v1.0 build 0 beta", lrDaily, 31, 0,
                                          "LogFile");
  log->WaitForStart();
  SetClock(2026, 12, 15, 20, 21, 34, 5);  // the header keeps the creation time
  log->Log("Shutting down...", true);
  log->Log("caf\xC3\xA9 \xE6\x97\xA5", false);
  log.reset();
  EXPECT_EQ(ReadAll(dir + "Caf\xC3\xA9-15-12-2026.log"),
            "*** Caf\xE9 v1.0 build 0 beta started @ 15-12-26 20:21:33\r\n"
            "15-12-26 20:21:34.005: Shutting down...\r\n"
            "15-12-26 20:21:34.005: caf\xC3\xA9 \xE6\x97\xA5\r\n");
}

// The entry's own stamp picks the file, not the moment of writing. The "hold" handler stops the
// log thread, so that "late" and "early" are both still queued when the clock has passed midnight.
TEST_F(TlLogFileTest, EntryStampedBeforeMidnightButWrittenAfterGoesToTheEarlierDay) {
  auto log = Make(lrDaily);
  log->WaitForStart();
  win32::Event entered, release;
  log->SetOnLog([&](TDateTime, const std::string& m) {
    if (m == "hold") {
      entered.Set();
      release.Wait();
    }
  });
  log->Log("hold", false);
  ASSERT_TRUE(entered.Wait(kEventWaitMs));  // the log thread is now busy
  SetClock(2026, 12, 15, 23, 59, 59, 999);
  log->Log("late", false);
  SetClock(2026, 12, 16, 0, 0, 0, 0);  // midnight passes before it is written
  log->Log("early", false);
  release.Set();
  log.reset();
  auto day1 = Lines(ReadAll(dir + "Tallylinestreamdeck-15-12-2026.log"));
  auto day2 = Lines(ReadAll(dir + "Tallylinestreamdeck-16-12-2026.log"));
  // Header, "hold" and "late"; the second day's file has a header of its own and "early".
  ASSERT_EQ(day1.size(), 3u);
  EXPECT_EQ(day1[2], "15-12-26 23:59:59.999: late");
  ASSERT_EQ(day2.size(), 2u);
  EXPECT_EQ(day2[0].rfind("*** Tallylinestreamdeck", 0), 0u);
  EXPECT_EQ(day2[1], "16-12-26 00:00:00.000: early");
}

// The weekly name joins the ISO week number to the calendar year. 31-12-2024 lies in week 1 of ISO
// year 2025 but gives 1-2024, and 3-1-2021 lies in week 53 of ISO year 2020 but gives 53-2021.
TEST_F(TlLogFileTest, FileNamesByRotation) {
  struct {
    TLogRotation r;
    int y, m, d;
    std::string name;
  } cases[] = {{lrNone, 2026, 3, 4, "B.log"},
               {lrSize, 2026, 3, 4, "B.log"},
               {lrDaily, 2026, 3, 4, "B-04-03-2026.log"},
               {lrWeekly, 2024, 12, 31, "B-1-2024.log"},
               {lrWeekly, 2021, 1, 3, "B-53-2021.log"},
               {lrMonthly, 2026, 3, 4, "B-2026-03.log"}};
  for (auto& c : cases) {
    SetClock(c.y, c.m, c.d, 12, 0, 0, 0);
    auto log = Make(c.r, 31, 1000, "B");
    log->WaitForStart();
    log->Log("x", false);
    log.reset();
    EXPECT_TRUE(win32::FileExists(dir + c.name)) << c.name;
    // lrNone and lrSize share the name B.log; without this delete the first one's file would
    // satisfy the check for the second.
    ASSERT_TRUE(win32::DeleteFile(dir + c.name));
  }
}

TEST_F(TlLogFileTest, PurgeKeepsThe31NewestLogFilesByCreationTime) {
  // 35 ".log" files of various base names, oldest first; the newest is today's file.
  std::vector<std::string> names;
  for (int i = 0; i < 34; ++i) names.push_back("other" + std::to_string(100 + i) + ".log");
  names.push_back("Tallylinestreamdeck-15-12-2026.log");
  for (auto& n : names) {
    std::ofstream(dir + n) << "x";
    // The pause gives each file a creation time of its own; with equal times the purge order would
    // be undefined.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  std::ofstream(dir + "keep.txt") << "not a log";
  auto log = Make(lrDaily);
  log->WaitForStart();
  log->Log("x", false);
  log.reset();
  auto left = win32::ListFiles(dir, ".log");
  // 34 others and today's file make 35, so the four oldest, other100 to other103, have to go.
  // keep.txt lacks the .log ending and is not counted.
  EXPECT_EQ(left.size(), 31u);
  std::set<std::string> left_names;
  for (auto& f : left) left_names.insert(f.name);
  for (int i = 0; i < 4; ++i) EXPECT_FALSE(left_names.count(names[i])) << names[i];
  for (size_t i = 4; i < names.size(); ++i) EXPECT_TRUE(left_names.count(names[i])) << names[i];
  EXPECT_TRUE(win32::FileExists(dir + "keep.txt"));
}

// Here the file that the log opens is the oldest of 35. It is passed over, and the next four,
// other100 to other103, are deleted in its place.
TEST_F(TlLogFileTest, PurgeNeverDeletesTheOpenFileEvenWhenItIsOldest) {
  std::vector<std::string> names = {"Tallylinestreamdeck-15-12-2026.log"};
  for (int i = 0; i < 34; ++i) names.push_back("other" + std::to_string(100 + i) + ".log");
  for (auto& n : names) {
    std::ofstream(dir + n) << "x";
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  auto log = Make(lrDaily);
  log->WaitForStart();
  log->Log("kept", false);
  log.reset();
  EXPECT_EQ(win32::ListFiles(dir, ".log").size(), 31u);
  EXPECT_NE(ReadAll(dir + names[0]).find(": kept\r\n"), std::string::npos);
  for (int i = 1; i <= 4; ++i) EXPECT_FALSE(win32::FileExists(dir + names[i])) << names[i];
}

// A file that is already over the limit is left as it is, and a name already taken is skipped even
// if that file is empty, so the chain runs S_1, S_3, S_4, S_5.
TEST_F(TlLogFileTest, SizeRotationChainsThroughFreeNumbers) {
  std::ofstream(dir + "S.log") << std::string(300, 'x');  // already over the limit
  std::ofstream(dir + "S_2.log") << "";                   // taken: the chain skips it
  auto log = Make(lrSize, 0, 200, "S");
  log->WaitForStart();
  for (int i = 0; i < 12; ++i) log->Log("entry " + std::to_string(i) + std::string(30, '.'), false);
  log.reset();
  EXPECT_EQ(ReadAll(dir + "S.log"), std::string(300, 'x'));
  EXPECT_EQ(ReadAll(dir + "S_2.log"), "");
  // Header 53 bytes, lines 63: a file passes 200 bytes with its third entry.
  std::vector<std::string> chain = {"S_1.log", "S_3.log", "S_4.log", "S_5.log"};
  int next_entry = 0;
  for (auto& n : chain) {
    std::string text = ReadAll(dir + n);
    auto lines = Lines(text);
    // The size is compared after a whole entry is written: 53 + 2 x 62 = 177 bytes leaves room,
    // and the third entry takes the file to 239. Entries are not split between files.
    ASSERT_EQ(lines.size(), 4u) << n;
    EXPECT_EQ(lines[0], "*** S v1.0 build 0 beta started @ 15-12-26 20:21:33") << n;
    // The dot after the number keeps "entry 1" from matching "entry 10".
    for (size_t i = 1; i < lines.size(); ++i)
      EXPECT_NE(lines[i].find(": entry " + std::to_string(next_entry++) + "."), std::string::npos)
          << n;
    if (n != chain.back()) {
      EXPECT_GT(text.size(), 200u) << n;
    }
  }
  EXPECT_EQ(next_entry, 12);
  // S_5 also ends over the limit, but the next file is opened only when another entry needs it.
  EXPECT_FALSE(win32::FileExists(dir + "S_6.log"));
}

TEST_F(TlLogFileTest, TenThousandEntriesFromSeveralThreadsThenStopGiveTenThousandLines) {
  SetLogClock(nullptr);
  auto log = Make(lrNone, 0, 0, "many");
  log->WaitForStart();
  std::atomic<int> accepted{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&, t] {
      // Log returns false for an entry it refuses, so the sum counts the accepted ones.
      for (int i = 0; i < 2500; ++i)
        accepted += log->Log("t" + std::to_string(t) + " " + std::to_string(i), false);
    });
  for (auto& p : producers) p.join();
  log.reset();
  EXPECT_EQ(accepted, 10000);
  auto lines = Lines(ReadAll(dir + "many.log"));
  ASSERT_EQ(lines.size(), 10001u);  // header and every entry
  // Entries of different threads may interleave freely, but those of one thread must keep their
  // order; next[t] is the number expected next from thread t.
  int next[4] = {0, 0, 0, 0};
  for (size_t i = 1; i < lines.size(); ++i) {
    auto colon = lines[i].find(": t");
    ASSERT_NE(colon, std::string::npos);
    // In ": t2 17" the thread digit is 3 places after the colon and the entry number starts at 5.
    int t = lines[i][colon + 3] - '0';
    EXPECT_EQ(lines[i].substr(colon + 5), std::to_string(next[t]++));
  }
}

// The handler holds the log thread at "hold", so nothing leaves the queue and Log is called until
// it refuses an entry.
TEST_F(TlLogFileTest, StopWithAFullQueueDoesNotHangAndWritesEverythingAccepted) {
  auto log = Make(lrNone, 0, 0, "full");
  log->WaitForStart();
  win32::Event entered, release;
  log->SetOnLog([&](TDateTime, const std::string& m) {
    if (m == "hold") {
      entered.Set();
      release.Wait();
    }
  });
  log->Log("hold", false);
  ASSERT_TRUE(entered.Wait(kEventWaitMs));
  int accepted = 0;
  while (log->Log("e" + std::to_string(accepted), false)) ++accepted;
  EXPECT_GE(accepted, 1000);
  // reset() empties the unique_ptr before the destructor runs, so the object is watched through
  // this pointer. It stays valid because the destructor can't finish while the handler is held.
  TtlLogFile* raw = log.get();
  // Destroying the log blocks until its thread ends, so it needs a thread of its own while this
  // one releases the handler.
  auto stopper = std::async(std::launch::async, [&] { log.reset(); });
  ASSERT_TRUE(
      WaitUntil([&] { return raw->Terminated(); }));  // the stop is under way, queue still full
  release.Set();
  ASSERT_EQ(stopper.wait_for(testing_support::kDefaultWaitLimit), std::future_status::ready);
  auto lines = Lines(ReadAll(dir + "full.log"));
  // The two extra lines are the header and "hold".
  ASSERT_EQ(lines.size(), static_cast<size_t>(accepted) + 2);
  EXPECT_NE(lines.back().find(": e" + std::to_string(accepted - 1)), std::string::npos);
}

// Handlers capture locals of their caller, so the setter must not return while the old one may
// still be running.
TEST_F(TlLogFileTest, OnLogSetterReturnsOnlyWhenTheOldHandlerIsDone) {
  auto log = Make(lrNone, 0, 0, "onlog");
  log->WaitForStart();
  std::atomic<bool> in_a{false};
  std::atomic<int> a_calls{0}, b_calls{0};
  win32::Event a_entered;
  log->SetOnLog([&](TDateTime, const std::string&) {
    in_a = true;
    ++a_calls;
    a_entered.Set();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    in_a = false;
  });
  log->Log("1", false);
  ASSERT_TRUE(a_entered.Wait(kEventWaitMs));
  // The first handler is in its 20 ms sleep at this point, so a setter that did not wait would
  // return with in_a still true.
  log->SetOnLog([&](TDateTime, const std::string&) { ++b_calls; });
  EXPECT_FALSE(in_a.load());
  int a_after = a_calls;
  for (int i = 0; i < 5; ++i) log->Log("more", false);
  log.reset();
  EXPECT_EQ(a_calls, a_after);
  // Entry "1" went to the first handler, so exactly the five later ones reach this one.
  EXPECT_EQ(b_calls, 5);
}

TEST_F(TlLogFileTest, LiveCacheKeepsTheNewestAndOnLogRunsWithoutIt) {
  auto log = Make(lrNone, 0, 0, "cache");
  log->WaitForStart();
  std::atomic<int> calls{0};
  log->SetOnLog([&](TDateTime, const std::string&) { ++calls; });
  for (int i = 0; i < 3; ++i) log->Log("zero-cache " + std::to_string(i), false);
  ASSERT_TRUE(WaitUntil([&] { return calls == 3; }));
  // The log thread changes the cache, so it is read only between Lock and UnLock.
  log->Lock();
  EXPECT_TRUE(log->LiveCache().empty());
  log->UnLock();
  log->SetLiveCacheCount(3);
  for (int i = 0; i < 5; ++i) log->Log("m" + std::to_string(i), false);
  // Three calls from before and five new ones. With a limit of 3, m0 and m1 have been pushed out
  // by then.
  ASSERT_TRUE(WaitUntil([&] { return calls == 8; }));
  log->Lock();
  ASSERT_EQ(log->LiveCache().size(), 3u);
  EXPECT_EQ(log->LiveCache().front().Msg, "m2");
  EXPECT_EQ(log->LiveCache().back().Msg, "m4");
  log->ClearLiveCache();  // re-entrant under Lock
  EXPECT_TRUE(log->LiveCache().empty());
  log->UnLock();
  log->SetUseLiveCache(false);
  log->Log("not seen", false);
  log.reset();
  // Switching the live cache off silences OnLog as well: "not seen" is processed before reset()
  // returns, yet the count stays at 8.
  EXPECT_EQ(calls, 8);
}

TEST_F(TlLogFileTest, StreamsLinesAndDebugEcho) {
  std::string echoed;
  win32::SetDebugOutputSink([&](std::string_view t) { echoed += t; });
  auto log = Make(lrNone, 0, 0, "obj");
  log->SetUseDebugString(true);
  log->WaitForStart();
  std::istringstream data("xxpayload");
  // A stream is logged from its current position, so the leading "xx" must not appear in the file.
  data.seekg(2);
  log->Log("with stream", data);
  log->Log("with lines", std::vector<std::string>{"one", "caf\xC3\xA9"});
  log.reset();
  // The sink refers to the local string, so it is removed before that goes, and only once the log
  // has ended.
  win32::SetDebugOutputSink(nullptr);
  std::string text = ReadAll(dir + "obj.log");
  EXPECT_NE(text.find(": with stream\r\n[OBJECT START]\r\npayload\r\n[OBJECT END]\r\n"),
            std::string::npos);
  // Attached lines are written in ANSI (E9), unlike the message above them, and an empty line
  // follows the last one.
  EXPECT_NE(text.find(": with lines\r\n[OBJECT START]\r\none\r\ncaf\xE9\r\n\r\n[OBJECT END]\r\n"),
            std::string::npos);
  // The debug echo carries the stamped messages only, without the attached objects.
  EXPECT_EQ(echoed, "15-12-26 20:21:33.417: with stream\r\n15-12-26 20:21:33.417: with lines\r\n");
}

TEST_F(TlLogFileTest, UnwritableFolderDropsEntriesQuietly) {
  // A plain file named "blocker" makes it impossible to create a folder below it.
  std::ofstream(dir + "blocker") << "a file where the folder should be";
  auto log =
      std::make_unique<TtlLogFile>(dir + "blocker/logs", "B", "v", lrDaily, 31, 0, "LogFile");
  log->WaitForStart();
  // True means that the entry was queued; it says nothing about its reaching a file.
  EXPECT_TRUE(log->Log("lost", true));
  log.reset();
  EXPECT_FALSE(win32::DirectoryExists(dir + "blocker/logs"));
}

// Surrounding blanks are cut, a closing slash is added and both folder levels are created. Blanks
// alone give an empty name with no slash.
TEST_F(TlLogFileTest, ImageSubfolderIsTrimmedEndedAndCreated) {
  auto log = Make(lrNone, 0, 0, "img");
  log->SetImageSubfolder("  shots/today  ");
  EXPECT_EQ(log->ImageSubfolder(), "shots/today/");
  EXPECT_TRUE(win32::DirectoryExists(dir + "shots/today"));
  log->SetImageSubfolder("   ");
  EXPECT_EQ(log->ImageSubfolder(), "");
}

// With no global log, GetGlobalLog throws while GlobalLog drops its message, so code may log
// before creation or after the log is freed.
TEST_F(TlLogFileTest, GlobalLogLifecycle) {
  EXPECT_THROW(GetGlobalLog(), EAssertionFailed);
  GlobalLog("nobody listens");
  ASSERT_TRUE(CreateGlobalLog(dir + "g", "G", "v2", lrDaily, 31, 0, false));
  // A second creation is refused and has no side effects: the first log keeps its path and the
  // "other" folder is not made.
  EXPECT_FALSE(CreateGlobalLog(dir + "other", "H", "v3", lrDaily, 31, 0, false));
  EXPECT_EQ(GetGlobalLog().ThreadName(), "LogFile");
  EXPECT_EQ(GetGlobalLog().Path(), dir + "g/");
  for (int i = 0; i < 100; ++i) GlobalLog("entry " + std::to_string(i));
  // Freeing writes out what is queued, so all 100 entries follow the header.
  FreeGlobalLog();
  EXPECT_THROW(GetGlobalLog(), EAssertionFailed);
  auto lines = Lines(ReadAll(dir + "g/G-15-12-2026.log"));
  ASSERT_EQ(lines.size(), 101u);
  EXPECT_EQ(lines[100], "15-12-26 20:21:33.417: entry 99");
  EXPECT_FALSE(win32::DirectoryExists(dir + "other"));
}

}  // namespace

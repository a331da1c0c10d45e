// Save file, autosave countdown, stepwise save and timed values.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <string>
#include <vector>

#include "bus_fixture.h"
#include "param.h"

namespace {

// Gives a test its own folder and one bus client. The autosave countdown belongs to the process
// and not to a fixture, so it is cancelled before and after a test; one left running would upset
// tests that count ticks.
class BayPersist : public baytest::BusFixture {
 protected:
  baytest::TempDir dir;
  int client = -1;
  void SetUp() override {
    BusFixture::SetUp();
    client = add_client();
    param_autosave_cancel();
  }
  void TearDown() override {
    param_autosave_cancel();
    BusFixture::TearDown();
  }
};

// Plays a save file back through the parser one line at a time, without the newline and with its
// length: "slot20_a=x y=z" goes in with 14. Text after the last newline is dropped.
void feed_file(const std::string& path) {
  std::string text = baytest::read_file(path);
  size_t start = 0, nl;
  while ((nl = text.find('\n', start)) != std::string::npos) {
    std::string line = text.substr(start, nl - start);
    parse_only_persistent_cb(nullptr, line.data(), static_cast<int>(line.size()));
    start = nl + 1;
  }
}

// Names are registered out of order, z before a, so the expected text shows sorting by level first
// and by name within a level. Params given no level come after those at 5. The volatile c and the
// persist-one d hold values but get no line.
TEST_F(BayPersist, SaveWritesLevelsHighToLowNamesInOrderAndReadsBack) {
  param* z5 = param_set_persist_level(param_register(20, "z"), 5);
  param* a5 = param_set_persist_level(param_register_string(20, "a"), 5);
  param* m2 = param_register(20, "m");
  param* b2 = param_register_string(20, "b");
  param* vol = param_set_volatile(param_register(20, "c"));
  param* one = param_set_persist_one(param_register(20, "d"));
  param* blob = param_register_binary(20, "e");
  param_set_quiet(z5, 9);
  param_set_quiet_string(a5, "x y=z");
  param_set_quiet(m2, -4);
  param_set_quiet(vol, 1);
  param_set_quiet(one, 1);
  unsigned char bytes[] = {0x01, 0xAB};
  param_set_quiet_binary(blob, bytes, 2);
  std::string file = dir.file("panel.conf");
  ASSERT_EQ(param_save_all(m2, file.c_str()), 0);
  EXPECT_EQ(baytest::read_file(file),
            "slot20_a=x y=z\n"
            "slot20_z=9\n"
            "slot20_b=\n"
            "slot20_e=01ab\n"
            "slot20_m=-4\n");
  EXPECT_FALSE(baytest::file_exists(file + "-"));

  // The values checked below are overwritten first, so they can match only if the file brought
  // them back. The line "slot20_b=" has to replace "not empty" with an empty text.
  param_set_quiet_string(a5, "other");
  param_set_quiet_string(b2, "not empty");
  param_set_quiet(m2, 0);
  param_set_quiet_binary(blob, nullptr, 0);
  feed_file(file);
  EXPECT_STREQ(param_get_string(a5), "x y=z");
  EXPECT_STREQ(param_get_string(b2), "");
  EXPECT_EQ(param_get(m2), -4);
  unsigned char out[2];
  EXPECT_EQ(param_get_binary(blob, out, 2), 2);
  EXPECT_EQ(out[1], 0xAB);
}

TEST_F(BayPersist, FailedSaveLeavesTheOldFileAndNoTemporary) {
  param* p = param_register_string(21, "big");
  std::string file = dir.file("panel.conf");
  baytest::write_file(file, "slot21_big=old\n");
  param_set_quiet_string(p, std::string(100000, 'n').c_str());

  // A file-size limit makes the writes fail part-way.
  rlimit saved;
  getrlimit(RLIMIT_FSIZE, &saved);
  rlimit tight = saved;
  tight.rlim_cur = 4096;
  // Going over the limit raises SIGXFSZ, which by default ends the process. Once ignored, the
  // write fails with EFBIG instead, whose text is "File too large".
  auto old_handler = signal(SIGXFSZ, SIG_IGN);
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tight), 0);
  testing::internal::CaptureStderr();
  int rc = param_save_all(p, file.c_str());
  // Limit and handler go back before the checks, so a failed check cannot leave later tests under
  // the 4096-byte limit.
  setrlimit(RLIMIT_FSIZE, &saved);
  signal(SIGXFSZ, old_handler);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, -1);
  EXPECT_NE(err.find("File too large"), std::string::npos) << err;
  EXPECT_EQ(baytest::read_file(file), "slot21_big=old\n");
  EXPECT_FALSE(baytest::file_exists(file + "-"));

  // No folder to write into: reported, nothing written.
  std::string nowhere = dir.file("missing/panel.conf");
  testing::internal::CaptureStderr();
  EXPECT_EQ(param_save_all(p, nowhere.c_str()), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "open " + nowhere + "-: No such file or directory\n");
}

// Reaches daemon_tick through its void pointer. One param is enough for the save, since
// param_save_all writes the others too; saves keeps the clock second of each save.
struct Daemon {
  param* any;
  std::string file;
  std::vector<time_t> saves;
};

// What the daemon's one-second tick does with the countdown.
void daemon_tick(void* data) {
  auto* d = static_cast<Daemon*>(data);
  if (param_autosave_tick(60) == 1) {
    param_save_all(d->any, d->file.c_str());
    d->saves.push_back(bay_clock_seconds());
  }
}

TEST_F(BayPersist, AutosaveFollowsThirtySecondsAfterTheLastChange) {
  eventloop_timeout(ev, 0, 0, nullptr, nullptr);
  baytest::FakeClock clock(1000);
  Daemon d{param_register(22, "level"), dir.file("auto.conf"), {}};
  eventloop_timeout(ev, 1, 0, daemon_tick, &d);
  eventloop_set_interval(ev);
  // Moves one second at a time with a pump after each step, because the countdown counts ticks and
  // not clock time.
  auto run_to = [&](time_t t) {
    while (bay_clock_seconds() < t) {
      clock.advance_ms(1000);
      pump();
    }
  };
  pump();               // first tick at once
  param_set(d.any, 1);  // t = 0
  run_to(1020);
  EXPECT_TRUE(d.saves.empty());
  // The first change alone would lead to a save at 1030. This one moves it to 1020 + 30 = 1050, so
  // nothing may be written by 1049.
  param_set(d.any, 2);  // t = 20 restarts the countdown
  run_to(1049);
  EXPECT_TRUE(d.saves.empty());
  run_to(1051);
  ASSERT_EQ(d.saves.size(), 1u);
  EXPECT_EQ(d.saves[0], 1050);
  EXPECT_EQ(baytest::read_file(d.file), "slot22_level=2\n");
  run_to(1200);
  EXPECT_EQ(d.saves.size(), 1u);
  EXPECT_FALSE(param_autosave_pending());
}

// Thirty ticks of 60 make 1800, the length of the countdown. In the second round 1799 leaves one,
// which param_autosave_tick_one takes.
TEST_F(BayPersist, CountdownSteps) {
  EXPECT_EQ(param_autosave_tick(60), 0);  // nothing pending
  param_autosave_arm();
  int ticks = 0, result = 0;
  while (result == 0 && ticks < 100) {
    result = param_autosave_tick(60);
    ticks++;
  }
  EXPECT_EQ(ticks, 30);
  EXPECT_EQ(param_autosave_tick(60), 0);
  param_autosave_arm();
  param_autosave_tick(1799);
  EXPECT_EQ(param_autosave_tick_one(), 1);
}

// At 48 lines a call, 100 params need three calls: 48, then 96, then the last 4, after which the
// new file takes the old one's place.
TEST_F(BayPersist, StepwiseSaveWritesFortyEightLinesACallAndAnnouncesTheEnd) {
  param* first = nullptr;
  for (int i = 0; i < 100; i++) {
    // Zero padding makes name order equal number order, so p000 and p001 open the file.
    param* p = param_register(23, "p%03d", i);
    param_set_quiet(p, i);
    first = first ? first : p;
  }
  param_set_volatile(param_register(23, "volatile"));
  std::string file = dir.file("step.conf");
  baytest::write_file(file, "old\n");
  testing::internal::CaptureStdout();
  param_save_partially_prepare(first);
  EXPECT_TRUE(param_save_partially_done());
  param_save_partially_start();
  EXPECT_FALSE(param_save_partially_done());
  std::vector<size_t> lines;
  for (int call = 0; call < 3; call++) {
    param_save_partially(file.c_str());
    // The third count is not checked: the save has ended by then, and read_file gives an empty
    // text for a missing file.
    std::string tmp = baytest::read_file(file + "-");
    lines.push_back(static_cast<size_t>(std::count(tmp.begin(), tmp.end(), '\n')));
    if (call < 2) {
      EXPECT_EQ(baytest::read_file(file), "old\n");  // the old file stands until the end
    }
  }
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_TRUE(param_save_partially_done());
  EXPECT_EQ(lines[0], 48u);
  EXPECT_EQ(lines[1], 96u);
  std::string saved = baytest::read_file(file);
  EXPECT_EQ(std::count(saved.begin(), saved.end(), '\n'), 100);
  EXPECT_EQ(saved.substr(0, 26), "slot23_p000=0\nslot23_p001=");
  EXPECT_EQ(next_line(client), "core_config_save=0");
  // The volatile param counts in the total of 101 but not in the 100 to save.
  EXPECT_NE(out.find("Param level 2, num to save 100 total 101\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Start saving params...\n"), std::string::npos);
  EXPECT_NE(out.find("Done saving params\n"), std::string::npos);
  EXPECT_EQ(param_save_partially(file.c_str()), 0);  // done: nothing more
}

std::vector<std::string> g_handled;
int record_handler(param* p, const char* value) {
  g_handled.push_back(std::string(p->name) + "=" + (value ? value : "(null)"));
  return 0;
}

// A value is due only once its second has fully passed: set at 100 with a delay of 2, it still
// waits at 102 and arrives at 103. The first text is handled at once.
TEST_F(BayPersist, TimedValuesArriveAfterTheirSecondWithTheirOwnCopy) {
  baytest::FakeClock clock(100);
  g_handled.clear();
  param* p = param_custom(param_set_volatile(param_register(24, "t")), record_handler, nullptr);
  char text[8] = "later";
  param_handle_timed(p, "now", 2, text);
  strcpy(text, "XXXXX");  // the caller's buffer is gone
  EXPECT_EQ(g_handled, (std::vector<std::string>{"t=now"}));
  timed_param_tick();
  clock.advance_ms(2000);
  timed_param_tick();  // second 102: not yet
  EXPECT_EQ(g_handled.size(), 1u);
  clock.advance_ms(1000);
  timed_param_tick();  // second 103
  EXPECT_EQ(g_handled, (std::vector<std::string>{"t=now", "t=later"}));
  clock.advance_ms(5000);
  timed_param_tick();
  EXPECT_EQ(g_handled.size(), 2u);

  // Cancelling through the matching text, and a full table.
  param_handle_timed(p, "a", 5, "b");
  // Exactly one "t=b" may show up after the ten seconds; a second would mean the waiting entry had
  // survived.
  param_handle_cancel_timed(p, "b");
  clock.advance_ms(10000);
  timed_param_tick();
  EXPECT_EQ(g_handled, (std::vector<std::string>{"t=now", "t=later", "t=a", "t=b"}));
  std::vector<param*> many;
  // The table has ten places, so of these eleven params the last, m10, is turned away with a
  // message.
  for (int i = 0; i < 11; i++)
    many.push_back(
        param_custom(param_set_volatile(param_register(24, "m%d", i)), record_handler, nullptr));
  testing::internal::CaptureStderr();
  for (param* m : many) timed_param_set(m, 1, "v");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "Timed parameter list is full.  Can't add: m10\n");
  timed_param_cancel(many[0]);
  timed_param_set(many[10], 1, "v");  // the freed place is reused
  clock.advance_ms(2000);
  g_handled.clear();
  timed_param_tick();
  EXPECT_EQ(g_handled.size(), 10u);
  // m10 took over the place of m0 at the front of the table, so it is handled first.
  EXPECT_EQ(g_handled[0], "m10=v");
}

}  // namespace

// Event loop pass rules and the line reader.
#include "eventloop.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <string>
#include <thread>
#include <vector>

#include "iobuf.h"
#include "test_util.h"
#include "timeval.h"

namespace {

// If pipe() fails, both ends stay -1 and the destructor closes nothing. A test that closes an end
// itself must set it back to -1.
struct Pipe {
  int r = -1, w = -1;
  Pipe() {
    int p[2];
    if (pipe(p) == 0) {
      r = p[0];
      w = p[1];
    }
  }
  ~Pipe() {
    if (r >= 0) close(r);
    if (w >= 0) close(w);
  }
};

double now_s() {
  timeval t;
  bay_clock_now(&t);
  return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6;
}

// Start times are in seconds of the loop's clock; callback_ms is how much fake time each call
// pretends to take.
struct IntervalLog {
  std::vector<double> starts;
  long callback_ms = 0;
};

void slow_tick(void* data) {
  auto* log = static_cast<IntervalLog*>(data);
  // The start is noted before the clock moves, so the gap between two starts covers the call's own
  // duration as well as the period.
  log->starts.push_back(now_s());
  bay_clock_fake_advance(log->callback_ms * 1000);
}

// Steps the fake clock to the loop's deadline so a pass does not wait.
void step_to_deadline(eventloop* ev) {
  timeval now, wait;
  bay_clock_now(&now);
  // Moves the clock only when the deadline is still ahead; one already reached leaves the time as
  // it is.
  if (timeval_subtract(&wait, &ev->deadline, &now) > 0)
    bay_clock_fake_advance(wait.tv_sec * 1000000LL + wait.tv_usec);
}

// With a 1 s period and a call lasting 0.3 s, the first call starts at 1000.0 and ends at 1000.3,
// so the next is due at 1001.3. Starts are therefore 1.3 s apart, not 1.0.
TEST(BayEventloop, IntervalPeriodRunsFromEndOfOneCallToStartOfNext) {
  baytest::FakeClock clock(1000);
  eventloop* ev = eventloop_alloc();
  IntervalLog log;
  log.callback_ms = 300;
  eventloop_timeout(ev, 1, 0, slow_tick, &log);
  eventloop_set_interval(ev);
  // The first call falls due at once.
  EXPECT_EQ(eventloop_run_once(ev), 0);
  ASSERT_EQ(log.starts.size(), 1u);
  EXPECT_DOUBLE_EQ(log.starts[0], 1000.0);
  for (int i = 0; i < 3; i++) {
    step_to_deadline(ev);
    eventloop_run_once(ev);
  }
  ASSERT_EQ(log.starts.size(), 4u);
  for (size_t i = 1; i < log.starts.size(); i++)
    EXPECT_NEAR(log.starts[i] - log.starts[i - 1], 1.3, 1e-6);
  eventloop_free(ev);
}

// Leaves the byte in the pipe, so the descriptor is ready again in every following pass; returning
// 0 keeps it registered.
int keep_unread(int, void* data) {
  ++*static_cast<int*>(data);
  return 0;
}

void count_tick(void* data) {
  ++*static_cast<int*>(data);
}

TEST(BayEventloop, ReadyDescriptorDoesNotStarveADueInterval) {
  baytest::FakeClock clock(50);
  Pipe p;
  eventloop* ev = eventloop_alloc();
  int reads = 0, ticks = 0;
  eventloop_fd(ev, p.r, keep_unread, &reads);
  eventloop_timeout(ev, 1, 0, count_tick, &ticks);
  eventloop_set_interval(ev);
  ASSERT_EQ(write(p.w, "x", 1), 1);
  // Every pass has I/O; the interval, due at once, runs once in the first
  // and not again within its period.
  for (int i = 0; i < 3; i++) eventloop_run_once(ev);
  EXPECT_EQ(reads, 3);
  EXPECT_EQ(ticks, 1);
  // The clock now stands one microsecond short of the 1 s period, so the pass serves the read but
  // not the interval. The single microsecond added next makes it due.
  bay_clock_fake_advance(999999);
  eventloop_run_once(ev);
  EXPECT_EQ(ticks, 1);
  bay_clock_fake_advance(1);
  eventloop_run_once(ev);
  EXPECT_EQ(reads, 5);
  EXPECT_EQ(ticks, 2);
  // Idle passes run it as before.
  char c;
  // Taking the byte out leaves no descriptor ready, so the next pass can end only through the
  // interval and reads stays at 5.
  ASSERT_EQ(read(p.r, &c, 1), 1);
  step_to_deadline(ev);
  eventloop_run_once(ev);
  EXPECT_EQ(ticks, 3);
  EXPECT_EQ(reads, 5);
  eventloop_fd_remove(ev, p.r);
  eventloop_free(ev);
}

TEST(BayEventloop, WithoutTimeoutAPassWaitsForADescriptor) {
  Pipe p;
  eventloop* ev = eventloop_alloc();
  int reads = 0;
  eventloop_fd(ev, p.r, keep_unread, &reads);
  // This test uses real time: the pass has no timeout and can return only once the thread has
  // written. The join comes before the checks so that the thread no longer uses the pipe when it
  // is closed.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)!write(p.w, "x", 1);
  });
  eventloop_run_once(ev);
  writer.join();
  EXPECT_EQ(reads, 1);
  eventloop_fd_remove(ev, p.r);
  eventloop_free(ev);
}

// Collects what the handlers saw, in call order. drop_fd picks the one descriptor whose read
// handler asks to be removed; -1 matches none.
struct Served {
  std::vector<int> reads;
  std::vector<int> shutdowns;
  int drop_fd = -1;
};
// Points at a local of the running test, so each test using the record_ handlers must set it
// before its first pass.
Served* g_served;

int record_read(int fd, void*) {
  char buf[16];
  (void)!read(fd, buf, sizeof(buf));
  // The byte has been consumed, so the descriptor is not ready again. The comparison below returns
  // 1 for drop_fd, which tells the loop to drop the entry, and 0 for others.
  g_served->reads.push_back(fd);
  return fd == g_served->drop_fd;
}

void record_shutdown(int fd, void*) {
  g_served->shutdowns.push_back(fd);
}

// All three pipes are ready before a single pass, and the middle one is removed while the loop is
// still walking its entries. If closing the gap made the walk skip an entry, c would be missing
// from reads.
TEST(BayEventloop, DroppedEntryLeavesTheNextServedInTheSamePass) {
  Served served;
  g_served = &served;
  Pipe a, b, c;
  eventloop* ev = eventloop_alloc();
  for (Pipe* p : {&a, &b, &c}) {
    eventloop_fd(ev, p->r, record_read, nullptr);
    eventloop_fd_shutdown_handler(ev, p->r, record_shutdown);
    ASSERT_EQ(write(p->w, "x", 1), 1);
  }
  served.drop_fd = b.r;
  eventloop_run_once(ev);
  EXPECT_EQ(served.reads, (std::vector<int>{a.r, b.r, c.r}));
  EXPECT_EQ(served.shutdowns, (std::vector<int>{b.r}));
  // The remaining entries move together and keep their order.
  ASSERT_EQ(ev->count, 2u);
  EXPECT_EQ(ev->events[0].fd, a.r);
  EXPECT_EQ(ev->events[1].fd, c.r);
  // The entry is already gone, and a second removal reports that with 1 instead of ending the
  // program.
  EXPECT_EQ(eventloop_fd_remove(ev, b.r), 1);
  eventloop_fd_remove(ev, a.r);
  eventloop_fd_remove(ev, c.r);
  eventloop_free(ev);
}

TEST(BayEventloop, DescriptorClosedBehindTheLoopIsSwept) {
  Served served;
  g_served = &served;
  Pipe p;
  eventloop* ev = eventloop_alloc();
  // The number is kept apart because p.r is reset below, while the message and the shutdown call
  // still refer to it.
  int fd = p.r;
  eventloop_fd(ev, fd, record_read, nullptr);
  eventloop_fd_shutdown_handler(ev, fd, record_shutdown);
  testing::internal::CaptureStderr();  // opens a file: do it before the number is free
  close(p.r);
  // Without this the destructor would close the number again, by which time it could belong to
  // another open file.
  p.r = -1;
  eventloop_run_once(ev);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("eventloop.c: Bad file descriptor fd=" + std::to_string(fd) + "\n"),
            std::string::npos)
      << err;
  // The shutdown handler runs even though the descriptor was already closed, so it must not rely
  // on a usable fd.
  EXPECT_EQ(served.shutdowns, (std::vector<int>{fd}));
  EXPECT_EQ(ev->count, 0u);
  eventloop_free(ev);
}

// An fd_set has room for descriptors 0 to 1023 here, so a higher number must be turned away at
// registration, before it could be written outside the set.
TEST(BayEventloop, DescriptorAboveTheSelectLimitIsRefused) {
  rlimit lim;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &lim), 0);
  if (lim.rlim_max < 1100) GTEST_SKIP() << "cannot open descriptors above 1024 here";
  rlimit raised = lim;
  // The soft limit may not exceed the hard one, so 2048 is only the upper bound; the skip above
  // makes sure 1050 fits either way.
  raised.rlim_cur = lim.rlim_max < 2048 ? lim.rlim_max : 2048;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  Pipe p;
  // F_DUPFD returns the lowest free number from 1050 up, which gives a high descriptor without
  // opening a thousand files.
  int high = fcntl(p.r, F_DUPFD_CLOEXEC, 1050);
  ASSERT_GE(high, 1024);
  eventloop* ev = eventloop_alloc();
  testing::internal::CaptureStderr();
  EXPECT_EQ(eventloop_fd(ev, high, keep_unread, nullptr), -1);
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(ev->count, 0u);
  close(high);
  eventloop_free(ev);
  // The limit belongs to the whole process and would otherwise stay raised for later tests.
  setrlimit(RLIMIT_NOFILE, &lim);
}

// EXPECT_DEATH runs its statement in a child process, so the loop here is unchanged by it and can
// be used for the next case. The patterns match the text of the failed assertion.
TEST(BayEventloopDeathTest, ProgrammingErrorsEndTheProgram) {
  Pipe p;
  eventloop* ev = eventloop_alloc();
  eventloop_fd(ev, p.r, keep_unread, nullptr);
  EXPECT_DEATH(eventloop_fd(ev, p.r, keep_unread, nullptr),
               "eventloop_fd.*ev->events\\[i\\].fd != fd");
  // Must come before the timeout is registered below: an interval needs a callback, and this loop
  // does not have one yet.
  EXPECT_DEATH(eventloop_set_interval(ev), "ev->callback");
  EXPECT_DEATH(eventloop_stop(ev, 0), "exitcode");
  eventloop_timeout(ev, 1, 0, count_tick, nullptr);
  EXPECT_DEATH(eventloop_timeout(ev, 1, 0, count_tick, nullptr), "!ev->callback");
  eventloop_fd_remove(ev, p.r);
  eventloop_free(ev);
}

void stop_with_7(void* data) {
  eventloop_stop(static_cast<eventloop*>(data), 7);
}

TEST(BayEventloop, RunReturnsTheExitCode) {
  eventloop* ev = eventloop_alloc();
  eventloop_timeout(ev, 0, 1000, stop_with_7, ev);
  EXPECT_EQ(eventloop_run(ev), 7);
  eventloop_free(ev);
}

struct Lines {
  std::vector<std::string> got;
};
// The line callback gets no data pointer of its own, so the lines reach the test through this
// global.
Lines* g_lines;

int record_line(iobuf*, char* line, int len) {
  g_lines->got.emplace_back(line, static_cast<size_t>(len));
  return 0;
}

// The reader is attached to sv[0] and tests write to sv[1]. The fixture frees the buffer first and
// then closes sv[0] itself; a test that closes sv[1] must set it to -1.
struct BayIobuf : testing::Test {
  int sv[2] = {-1, -1};
  Lines lines;
  iobuf* iob = nullptr;
  void SetUp() override {
    g_lines = &lines;
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    iob = iobuf_alloc(sv[0], record_line);
    ASSERT_NE(iob, nullptr);
  }
  void TearDown() override {
    iobuf_free(iob);
    close(sv[0]);
    if (sv[1] >= 0) close(sv[1]);
  }
  void send(const std::string& s) {
    // A failed ASSERT in a helper leaves only the helper, not the calling test.
    ASSERT_EQ(write(sv[1], s.data(), s.size()), static_cast<ssize_t>(s.size()));
  }
};

TEST_F(BayIobuf, SplitsLinesKeepsCarriageReturnAndHoldsTheRest) {
  // iobuf_alloc has made the descriptor nonblocking; without that, the last read of this test,
  // with nothing waiting, would hang.
  EXPECT_NE(fcntl(sv[0], F_GETFL) & O_NONBLOCK, 0);
  // Only "\n" ends a line, so the "\r" stays in the text. The lone "c" remains in the buffer,
  // giving a fill of 1, and is joined with the "d" of the next write.
  send(std::string("a\nb\r\nc", 6));
  EXPECT_EQ(iobuf_read_lines(sv[0], iob), 0);
  EXPECT_EQ(lines.got, (std::vector<std::string>{"a", "b\r"}));
  EXPECT_EQ(iob->fill, 1u);
  send("d\n");
  EXPECT_EQ(iobuf_read_lines(sv[0], iob), 0);
  EXPECT_EQ(lines.got.back(), "cd");
  // Nothing there: the descriptor stays.
  EXPECT_EQ(iobuf_read_lines(sv[0], iob), 0);
}

// Each call reads no more than the buffer has room for: 256 bytes, then up to 512, then all 600 in
// a buffer of 1024. The fourth call finds nothing to read and must not grow it again.
TEST_F(BayIobuf, LongLineGrowsTheBufferAndArrivesWhole) {
  std::string line(600, 'z');
  send(line);
  std::vector<unsigned> caps;
  for (int i = 0; i < 4; i++) {
    EXPECT_EQ(iobuf_read_lines(sv[0], iob), 0);
    caps.push_back(iob->capacity);
  }
  EXPECT_EQ(caps, (std::vector<unsigned>{256, 512, 1024, 1024}));
  EXPECT_TRUE(lines.got.empty());
  send("\n");
  EXPECT_EQ(iobuf_read_lines(sv[0], iob), 0);
  ASSERT_EQ(lines.got.size(), 1u);
  EXPECT_EQ(lines.got[0], line);
}

// Twenty chunks of an eighth of the cap make 2.5 times the cap, so the reader has to give up well
// before the loop ends. The inner loop reads several times per chunk because one call may not take
// it all.
TEST_F(BayIobuf, EndlessLineIsCutOffAtTheCap) {
  std::string chunk(IOBUF_LINE_MAX / 8, 'y');
  int rc = 0;
  testing::internal::CaptureStderr();
  for (int i = 0; i < 20 && rc == 0; i++) {
    send(chunk);
    for (int j = 0; j < 4 && rc == 0; j++) rc = iobuf_read_lines(sv[0], iob);
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 1);
  EXPECT_LE(iob->capacity, static_cast<unsigned>(IOBUF_LINE_MAX));
  EXPECT_TRUE(lines.got.empty());
}

TEST_F(BayIobuf, SkippingReaderDropsAnOverLongLineAndReadsOn) {
  iob->skip_long_lines = 1;
  // A 200 KB line between good ones, in pieces as a file read gives them.
  std::string text = "first\n" + std::string(200 * 1024, 'x') + "\nsecond\nthird\n";
  size_t sent = 0;
  int rc = 0;
  testing::internal::CaptureStderr();
  while (sent < text.size() && rc == 0) {
    // One read follows each piece, so data can be left in the socket; the loop after this one goes
    // on reading for as long as the buffer comes back full.
    size_t n = std::min<size_t>(16384, text.size() - sent);
    send(text.substr(sent, n));
    sent += n;
    rc = iobuf_read_lines(sv[0], iob);
  }
  while (rc == 0 && iob->fill == iob->capacity) rc = iobuf_read_lines(sv[0], iob);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(rc, 0);
  EXPECT_EQ(lines.got, (std::vector<std::string>{"first", "second", "third"}));
  // The skipped line is reported once, however many reads it takes to pass over it.
  EXPECT_EQ(err, "Line too long on fd " + std::to_string(sv[0]) + ", skipped\n");
  EXPECT_LE(iob->capacity, static_cast<unsigned>(IOBUF_LINE_MAX));
}

// End of file is announced on stdout and returns 1, which removes the descriptor. A directory can
// be opened but not read, which gives a read error that waiting cannot cure; that returns 1 too.
TEST_F(BayIobuf, EndOfFileAndHardErrorsDropTheDescriptor) {
  close(sv[1]);
  sv[1] = -1;
  testing::internal::CaptureStdout();
  EXPECT_EQ(iobuf_read_lines(sv[0], iob), 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "EOF on fd " + std::to_string(sv[0]) + "\n");

  int dir = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  iobuf* d = iobuf_alloc(dir, record_line);
  testing::internal::CaptureStderr();
  EXPECT_EQ(iobuf_read_lines(dir, d), 1);  // EISDIR is no reason to keep polling
  testing::internal::GetCapturedStderr();
  iobuf_free(d);
  close(dir);
}

TEST(BayEventloop, PeerClosingALineReaderRunsItsShutdownAndRemovesIt) {
  Served served;
  g_served = &served;
  Lines lines;
  g_lines = &lines;
  int sv[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  eventloop* ev = eventloop_alloc();
  iobuf* iob = iobuf_alloc(sv[0], record_line);
  eventloop_fd(ev, sv[0], iobuf_read_lines, iob);
  eventloop_fd_shutdown_handler(ev, sv[0], record_shutdown);
  // The line is written before the close, so it must still be delivered before the end of file is
  // acted on.
  ASSERT_EQ(write(sv[1], "last\n", 5), 5);
  close(sv[1]);
  testing::internal::CaptureStdout();
  // The line and the end of file may take separate passes; the loop stops once the entry is
  // removed.
  for (int i = 0; i < 3 && ev->count > 0; i++) eventloop_run_once(ev);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(lines.got, (std::vector<std::string>{"last"}));
  EXPECT_EQ(out, "EOF on fd " + std::to_string(sv[0]) + "\n");
  EXPECT_EQ(served.shutdowns, (std::vector<int>{sv[0]}));
  EXPECT_EQ(ev->count, 0u);
  iobuf_free(iob);
  close(sv[0]);
  eventloop_free(ev);
}

struct PassLog {
  eventloop* ev = nullptr;
  std::vector<std::string> steps;
};

int logged_read(int fd, void* data) {
  auto* log = static_cast<PassLog*>(data);
  char c;
  // Each call consumes its byte, so the second pass of the test has no input and ends by its
  // timeout.
  EXPECT_EQ(read(fd, &c, 1), 1);
  log->steps.push_back(std::string("read ") + c + (eventloop_in_pass(log->ev) ? " in pass" : ""));
  return 0;
}

void logged_pass_end(void* data) {
  auto* log = static_cast<PassLog*>(data);
  // The suffix would show up if the callback ran while the loop still counted itself as inside the
  // pass; the expected plain "end" proves it does not.
  log->steps.push_back(std::string("end") + (eventloop_in_pass(log->ev) ? " in pass" : ""));
}

void logged_timeout(void* data) {
  static_cast<PassLog*>(data)->steps.push_back("timeout");
}

TEST(BayEventloop, EndOfPassCallbacksRunOnceAfterEveryPassOutsideIt) {
  eventloop* ev = eventloop_alloc();
  PassLog log;
  log.ev = ev;
  Pipe a, b;
  eventloop_fd(ev, a.r, logged_read, &log);
  eventloop_fd(ev, b.r, logged_read, &log);
  eventloop_pass_end(ev, logged_pass_end, &log);
  eventloop_pass_end(ev, logged_pass_end, &log);  // the same twice counts once
  EXPECT_EQ(ev->hook_count, 1u);
  ASSERT_EQ(write(a.w, "x", 1), 1);
  ASSERT_EQ(write(b.w, "y", 1), 1);
  EXPECT_FALSE(eventloop_in_pass(ev));
  eventloop_run_once(ev);
  EXPECT_EQ(log.steps, (std::vector<std::string>{"read x in pass", "read y in pass", "end"}));
  // A pass that only times out ends the same way.
  log.steps.clear();
  // Registered only after the first pass, so that pass is driven by descriptors alone and this one
  // by the timeout alone.
  eventloop_timeout(ev, 0, 1000, logged_timeout, &log);
  eventloop_run_once(ev);
  EXPECT_EQ(log.steps, (std::vector<std::string>{"timeout", "end"}));
  EXPECT_FALSE(eventloop_in_pass(ev));
  eventloop_fd_remove(ev, a.r);
  eventloop_fd_remove(ev, b.r);
  eventloop_free(ev);
}

}  // namespace

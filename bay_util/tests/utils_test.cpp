// Framework utilities: buffers, formatting, time values, tree walk, CRC,
// shell pipes and sockets.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/tcp.h>
#include <search.h>

#include <cerrno>
#include <cstring>
#include <future>
#include <string>
#include <vector>

#include "crc16.h"
#include "dynbuf.h"
#include "format.h"
#include "popen_prio.h"
#include "sock.h"
#include "strbuf.h"
#include "test_util.h"
#include "timeval.h"
#include "twalk_arg.h"

namespace {

// Copies the len bytes in use, not the whole capacity, so spare room never enters a comparison.
std::vector<unsigned char> bytes_of(const dynbuf* db) {
  return {db->buf, db->buf + db->len};
}

// One buffer serves all calls, so a result holds only until the next call: a points at the same
// place as b and now reads "2".
TEST(BayScratch, NextCallOverwritesAndBufferDoublesToFit) {
  const char* a = scratch_printf("%s", "first");
  const char* b = scratch_printf("%d", 2);
  EXPECT_EQ(a, b);
  EXPECT_STREQ(a, "2");

  std::string long_text(300, 'x');
  EXPECT_EQ(scratch_size(), 256u);
  EXPECT_EQ(std::string(scratch_printf("%s", long_text.c_str())), long_text);
  // 300 characters and the NUL do not fit in 256, and one doubling to 512 is enough.
  EXPECT_EQ(scratch_size(), 512u);
  EXPECT_EQ(text_prefix_len("slot0_a", "slot"), 4u);
  EXPECT_EQ(text_prefix_len("slo", "slot"), 0u);
}

TEST(BayDynbuf, ExactGrowthInsertRemoveAndBigEndian) {
  dynbuf* db = dynbuf_alloc(2);
  dynbuf_append(db, "ab", 2);
  EXPECT_EQ(db->capacity, 2u);
  dynbuf_append(db, "cde", 3);
  EXPECT_EQ(db->capacity, 5u);  // exactly len + n, no doubling
  dynbuf_insert(db, 1, "XY", 2);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(db->buf), db->len), "aXYbcde");
  dynbuf_remove(db, 0, 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(db->buf), db->len), "bcde");
  dynbuf_clear(db);
  EXPECT_EQ(dynbuf_len(db), 0u);
  // Clearing keeps the storage: the 7 comes from the insert, which took 5 bytes to 5 + 2.
  EXPECT_EQ(db->capacity, 7u);

  // With the first number above the last, the range counts down, and both ends are included. Each
  // number takes two bytes, high byte first.
  dynbuf_append_int16_range(db, 3, 1);
  EXPECT_EQ(bytes_of(db), (std::vector<unsigned char>{0, 3, 0, 2, 0, 1}));
  dynbuf_clear(db);
  dynbuf_append_int16_range(db, 1, 1);
  EXPECT_EQ(bytes_of(db), (std::vector<unsigned char>{0, 1}));
  dynbuf_clear(db);
  dynbuf_append_int32(db, 0x01020304);
  // -2 is 0xFFFE in 16 bits, and reading it back at offset 4 must restore the sign.
  dynbuf_append_int16(db, -2);
  EXPECT_EQ(bytes_of(db), (std::vector<unsigned char>{1, 2, 3, 4, 0xFF, 0xFE}));
  EXPECT_EQ(dynbuf_retrieve_int16(db, 4), -2);
  dynbuf_free(db);
}

// Death tests run their statement in a child process, so db stays usable here. With a length of 4,
// an insert may go at offset 4 but not at 5, a remove has to start below 4, and both 2 + 3 and 3 +
// 2 run past the end.
TEST(BayDynbufDeathTest, ContractViolationsNameTheCheck) {
  dynbuf* db = dynbuf_alloc(4);
  dynbuf_append(db, "abcd", 4);
  EXPECT_DEATH(dynbuf_resize(db, 3), "dynbuf_resize.*db->len <= capacity");
  EXPECT_DEATH(dynbuf_insert(db, 5, "x", 1), "offset <= db->len");
  EXPECT_DEATH(dynbuf_remove(db, 4, 1), "offset < db->len");
  EXPECT_DEATH(dynbuf_remove(db, 2, 3), "offset \\+ len <= db->len");
  EXPECT_DEATH(dynbuf_retrieve_int16(db, 3), "offset \\+ 2 <= dynbuf_len\\(db\\)");
  dynbuf_free(db);
}

TEST(BayStrbuf, TextOpsKeepTheNulAndPrintfGrowsExactly) {
  strbuf* sb = strbuf_alloc("abc");
  EXPECT_EQ(strbuf_len(sb), 3u);
  // Length and capacity both leave out the terminating NUL, so "abc" counts as 3 in each.
  EXPECT_EQ(strbuf_capacity(sb), 3u);
  // Inserting a text longer than the rest behind the offset is fine.
  strbuf_insert(sb, 2, "XYZW");
  EXPECT_STREQ(strbuf_str(sb), "abXYZWc");
  strbuf_insert(sb, strbuf_len(sb), "!");
  EXPECT_STREQ(strbuf_str(sb), "abXYZWc!");
  strbuf_remove(sb, 2, 4);
  EXPECT_STREQ(strbuf_str(sb), "abc!");
  strbuf_append(sb, "de");
  EXPECT_STREQ(strbuf_str(sb), "abc!de");

  strbuf_clear(sb);
  EXPECT_STREQ(strbuf_str(sb), "");
  unsigned cap = strbuf_capacity(sb);
  EXPECT_EQ(strbuf_printf(sb, "%d", 42), 2);  // fits in the room left
  EXPECT_EQ(strbuf_capacity(sb), cap);
  std::string big(100, 'q');
  EXPECT_EQ(strbuf_printf(sb, "-%s", big.c_str()), 101);
  // The 2 characters of "42" and the 101 added make 103. The printf result is the number of
  // characters added, not the new length.
  EXPECT_EQ(strbuf_capacity(sb), 103u);
  EXPECT_EQ(std::string(strbuf_str(sb)), "42-" + big);
  strbuf_free(sb);

  strbuf* empty = strbuf_alloc(nullptr);
  EXPECT_STREQ(strbuf_str(empty), "");
  EXPECT_EQ(strbuf_len(empty), 0u);
  strbuf_free(empty);
}

TEST(BayStrbufDeathTest, InsertPastTheEndIsRefused) {
  strbuf* sb = strbuf_alloc("ab");
  EXPECT_DEATH(strbuf_insert(sb, 3, "x"), "strbuf_insert.*offset <= strbuf_len\\(sb\\)");
  strbuf_free(sb);
}

// One case of x minus y: the inputs in seconds and microseconds, the expected difference and the
// expected comparison result.
struct TvCase {
  long xs, xu, ys, yu;
  long rs, ru;
  int ret;
};

TEST(BayTimeval, SubtractNormalisesAndReturnsTheComparison) {
  const TvCase cases[] =
      {
          {5, 100, 3, 900000, 1, 100100, 1}, {2, 500000, 2, 500000, 0, 0, 0},
          {1, 0, 2, 0, -1, 0, -1},           {3, 0, 1, 999999, 1, 1, 1},
          {1, 2500000, 0, 0, 3, 500000, 1},  // unnormalised x: whole seconds move over
      };
  for (const TvCase& c : cases) {
    timeval x = {c.xs, c.xu}, y = {c.ys, c.yu}, r = {};
    EXPECT_EQ(timeval_subtract(&r, &x, &y), c.ret) << c.xs << "." << c.xu;
    EXPECT_EQ(r.tv_sec, c.rs) << c.xs << "." << c.xu;
    EXPECT_EQ(r.tv_usec, c.ru) << c.xs << "." << c.xu;
    EXPECT_EQ(y.tv_sec, c.ys);  // y is not changed
    EXPECT_EQ(y.tv_usec, c.yu);
  }
  // 600000 + 700000 is 1300000 microseconds, so one second is carried: 1 + 2 + 1 = 4, with 300000
  // left.
  timeval a = {1, 600000}, b = {2, 700000}, sum = {};
  timeval_add(&sum, &a, &b);
  EXPECT_EQ(sum.tv_sec, 4);
  EXPECT_EQ(sum.tv_usec, 300000);
  timeval c = {4, 1};
  EXPECT_EQ(timeval_compare(&c, &sum), -1);
  EXPECT_EQ(timeval_compare(&sum, &c), 1);
  EXPECT_EQ(timeval_compare(&sum, &sum), 0);
}

// 0x2189 is the published check value of CRC-16/KERMIT for these nine digits. The sum starts at 0
// and gets no final change, so a partial result can be passed on as the running value.
TEST(BayCrc16, KermitCheckValueAndRunningUpdate) {
  EXPECT_EQ(crc16("123456789", 9), 0x2189);
  EXPECT_EQ(crc16("", 0), 0);
  uint16_t part = crc16("1234", 4);
  EXPECT_EQ(crc16_update("56789", 5, part), 0x2189);
  uint16_t c = 0;
  for (char ch : std::string("123456789")) c = crc16_byte(static_cast<uint8_t>(ch), c);
  EXPECT_EQ(c, 0x2189);
}

int cmp_int(const void* a, const void* b) {
  return *static_cast<const int*>(a) - *static_cast<const int*>(b);
}

// twalk visits an inner node three times and a leaf once. Taking only postorder, which despite its
// name is the visit between the two subtrees, and leaf yields each key once and in order. A node
// starts with the key pointer, hence the double dereference.
void collect(const void* node, VISIT v, int, void* arg) {
  if (v == postorder || v == leaf)
    static_cast<std::vector<int>*>(arg)->push_back(**static_cast<int* const*>(node));
}

void* g_nested_root = nullptr;
void nested(const void*, VISIT, int, void* arg) {
  twalk_arg(g_nested_root, nested, arg);
}

TEST(BayTwalkArg, WalksInOrderAndRefusesNesting) {
  // The tree stores pointers to these elements and not copies, so the array has to live as long as
  // the tree is used.
  static int values[] = {5, 1, 4, 2, 3};
  void* root = nullptr;
  for (int& v : values) tsearch(&v, &root, cmp_int);
  std::vector<int> seen;
  twalk_arg(root, collect, &seen);
  EXPECT_EQ(seen, (std::vector<int>{1, 2, 3, 4, 5}));
  // A finished walk clears its marker: a second walk is fine.
  seen.clear();
  twalk_arg(root, collect, &seen);
  EXPECT_EQ(seen.size(), 5u);

  g_nested_root = root;
  int arg = 1;
  // The inner call ends the process, so it runs in a child. It needs a non-null arg, because that
  // is what marks the outer walk as running.
  EXPECT_EXIT(twalk_arg(root, nested, &arg), testing::ExitedWithCode(1),
              "ERROR: concurrent/recursive twalk_arg call detected");
}

std::string read_all(int fd) {
  std::string out;
  char buf[256];
  ssize_t n;
  while ((n = read(fd, buf, sizeof(buf))) > 0) out.append(buf, static_cast<size_t>(n));
  return out;
}

TEST(BayPopenPrio, ReadsAndWritesTheChild) {
  int fd = popen_prio("echo hello; exit 3", "r");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(read_all(fd), "hello\n");
  int status = pclose_prio(fd);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 3);

  baytest::TempDir dir;
  std::string out = dir.file("out");
  int w = popen_prio(("cat > '" + out + "'").c_str(), "w");
  ASSERT_GE(w, 0);
  ASSERT_EQ(write(w, "to child\n", 9), 9);
  // Closing the pipe gives cat its end of input, and waiting for it to exit makes sure the file is
  // complete before it is read.
  EXPECT_EQ(pclose_prio(w), 0);
  EXPECT_EQ(baytest::read_file(out), "to child\n");
}

TEST(BayPopenPrio, BadModesAndForeignDescriptors) {
  for (const char* mode : {"rw", "", "x"}) {
    // Reset first, so the EINVAL found below can only come from this call.
    errno = 0;
    EXPECT_EQ(popen_prio("true", mode), -1) << mode;
    EXPECT_EQ(errno, EINVAL) << mode;
  }
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  // This descriptor did not come from popen_prio, so it is refused; the byte sent through
  // afterwards shows that both ends are still open.
  EXPECT_EQ(pclose_prio(p[0]), -1);
  // Not closed: still usable.
  EXPECT_EQ(write(p[1], "x", 1), 1);
  char c;
  EXPECT_EQ(read(p[0], &c, 1), 1);
  close(p[0]);
  close(p[1]);
}

TEST(BayPopenPrio, SecondChildDoesNotHoldTheFirstPipe) {
  int first = popen_prio("cat > /dev/null", "w");
  int second = popen_prio("cat > /dev/null", "w");
  ASSERT_GE(first, 0);
  ASSERT_GE(second, 0);
  // If the second child held the first pipe's write end, the first cat would
  // never see end of input and this close would hang.
  auto done = std::async(std::launch::async, [first] { return pclose_prio(first); });
  bool in_time = done.wait_for(testing_support::kDefaultWaitLimit) == std::future_status::ready;
  // Closing the second child also frees any copy of the first pipe it might hold. The first close
  // can then finish, so a leak shows up as a false in_time and not as a hang in done.get().
  EXPECT_EQ(pclose_prio(second), 0);
  EXPECT_TRUE(in_time);
  EXPECT_EQ(done.get(), 0);
}

TEST(BayPopenPrio, ChildrenInheritNoSockets) {
  int listener = sock_bind(SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_GE(listener, 0);
  int fd = popen_prio("ls -l /proc/self/fd/", "r");
  ASSERT_GE(fd, 0);
  std::string listing = read_all(fd);
  pclose_prio(fd);
  close(listener);
  // An arrow proves that the listing has entries at all; without it, the missing "socket:" below
  // would prove nothing.
  EXPECT_NE(listing.find("->"), std::string::npos) << listing;
  EXPECT_EQ(listing.find("socket:"), std::string::npos) << listing;
}

TEST(BaySock, BindFillAndConnect) {
  sockaddr_in a;
  socklen_t len = 0;
  sock_fill_addr(0x7F000001, 6667, &a, &len);
  EXPECT_EQ(len, 16u);
  EXPECT_EQ(a.sin_family, AF_INET);
  EXPECT_EQ(ntohs(a.sin_port), 6667);
  EXPECT_EQ(ntohl(a.sin_addr.s_addr), 0x7F000001u);

  int listener = sock_bind(SOCK_STREAM, "127.0.0.1", 0);
  ASSERT_GE(listener, 0);
  EXPECT_NE(fcntl(listener, F_GETFD) & FD_CLOEXEC, 0);
  ASSERT_EQ(listen(listener, 1), 0);
  // Port 0 left the choice to the kernel, so the real number has to be asked for before
  // connecting.
  int port = sock_local_port(listener);
  ASSERT_GT(port, 0);
  sock_fill_addr(0x7F000001, static_cast<uint16_t>(port), &a, &len);
  int c = sock_connect_nonblocking(SOCK_STREAM, reinterpret_cast<sockaddr*>(&a), len);
  ASSERT_GE(c, 0);
  EXPECT_NE(fcntl(c, F_GETFL) & O_NONBLOCK, 0);
  // A non-blocking connect may return before the connection stands; this accept waits until it
  // does.
  int s = accept(listener, nullptr, nullptr);
  EXPECT_GE(s, 0);
  close(s);
  close(c);
  close(listener);

  testing::internal::CaptureStderr();
  // The .invalid domain is reserved and never resolves, so the lookup fails on any network.
  EXPECT_EQ(sock_bind(SOCK_STREAM, "no-such-host.invalid", 0), -1);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Unknown host no-such-host.invalid.\n"),
            std::string::npos);
}

TEST(BaySock, NodelaySetsAndClearsTheOption) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  for (int on : {5, 0, 1}) {
    ASSERT_EQ(sock_set_nodelay(fd, on), 0);
    int value = -1;
    socklen_t len = sizeof(value);
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &len), 0);
    // Compared as truth values, since 5 also means on and the kernel need not hand back the number
    // that was set.
    EXPECT_EQ(value != 0, on != 0) << on;
  }
  close(fd);
  EXPECT_EQ(sock_set_nodelay(fd, 1), -1) << "a closed descriptor";
  EXPECT_EQ(errno, EBADF);
}

}  // namespace

namespace {

// The kernel gives out the lowest free number, so without the placeholders a socket could land on
// 2 and receive error text meant for the terminal. It runs in a child, since closing 0 and 2 would
// spoil the test runner itself.
TEST(BayFdHygiene, ClosedStandardDescriptorsAreHeldSoNoSocketTakesThem) {
  EXPECT_EXIT(
      {
        close(0);
        close(2);
        int fd = sock_bind(SOCK_STREAM, "127.0.0.1", 0);
        // 0 and 2 now hold /dev/null; the socket got a higher number.
        _exit(fd > 2 && fcntl(0, F_GETFD) >= 0 && fcntl(2, F_GETFD) >= 0 ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

}  // namespace

// The TCP transport on a real loopback socket, driven by the event loop in
// the test's own thread: slow readers never see a torn frame, and a client
// that goes away mid-broadcast costs the others nothing.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "eventloop.h"
#include "mib/mib.h"
#include "param.h"
#include "process_guard.h"
#include "sbp/constraint.h"
#include "sbp/menu.h"
#include "sbp/sbp.h"
#include "sbp/sbp_link.h"
#include "sbp/sbp_param.h"
#include "wait_until.h"

namespace {

// The timer that calls this exists for its wake-up: the loop returns now and then even if no
// socket has anything, and run_until() can look at the clock.
void idle(void*) {}

struct SbpServer : testing::Test {
  eventloop* loop = nullptr;

  void SetUp() override {
    // The transport is process-wide: set up once, shared by the cases
    // when they run in one process.
    static eventloop* shared = nullptr;
    // gtest allows one stdout capture at a time. TearDown() ends this one, so a test that fetches
    // the output earlier has to start another capture before it returns.
    testing::internal::CaptureStdout();  // accept and close messages
    if (!shared) {
      shared = eventloop_alloc();
      eventloop_timeout(shared, 0, 5000, idle, nullptr);
      sbp_init("T", 0, shared, nullptr);
      menu_alloc_with_slot(0, 0, 0, -1, "M");
      sbp_param_alloc_with_slot(0, 0x0101, "x", SBP_INT16, 2, 0, 0, 3, 1, constraint_alloc_null());
      sbp_set_up_server(0);
    }
    loop = shared;
    // Tests close their sockets without running the loop again, so the server learns of it here.
    // Later checks count on sbp_clients starting from 0.
    ASSERT_TRUE(run_until([] { return sbp_clients == 0; })) << "clients of an earlier case linger";
  }
  void TearDown() override { testing::internal::GetCapturedStdout(); }

  // Server and test share one thread: nothing is accepted, read or queued out unless the loop
  // runs. connect() still returns, because the kernel completes the handshake for a listening
  // socket, and the loop then runs until the server has counted the client.
  int connect_client(int rcvbuf = 0) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // Set before connecting, since the receive window is settled during the handshake.
    if (rcvbuf) setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &rcvbuf, sizeof(rcvbuf));
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(sbp_server_port()));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    // Read after connect() yet still the old count, because the loop has not run in between.
    int before = sbp_clients;
    run_until([&] { return sbp_clients > before; });
    // Switched after connecting, so that connect() itself may wait. drain() depends on it: on a
    // blocking socket its last recv() would hang.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    return fd;
  }

  // Runs the loop until done, or for ms when nothing is to come; a wait for an
  // outcome takes the shared generous deadline.
  template <class Pred>
  bool run_until(Pred done, std::chrono::milliseconds ms = testing_support::kDefaultWaitLimit) {
    auto end = std::chrono::steady_clock::now() + ms;
    // The condition is tested before the clock, so something already true succeeds even with no
    // time left. A condition that stays false turns the call into a plain wait of `ms` with the
    // loop running.
    while (!done()) {
      if (std::chrono::steady_clock::now() > end) return false;
      eventloop_run_once(loop);
    }
    return true;
  }

  static void drain(int fd, std::vector<uint8_t>& into) {
    uint8_t buf[65536];
    for (;;) {
      ssize_t n = recv(fd, buf, sizeof(buf), 0);
      // Ends on "nothing there yet" as well as on a closed or failed connection; callers judge by
      // the bytes they collected.
      if (n <= 0) return;
      into.insert(into.end(), buf, buf + n);
    }
  }
};

// Splits a byte stream into frames; fails on anything that is not one.
std::vector<std::vector<uint8_t>> frames_of(const std::vector<uint8_t>& s, bool& intact) {
  std::vector<std::vector<uint8_t>> out;
  size_t pos = 0;
  intact = true;
  // A frame has nine header bytes: four marker bytes, source, destination, type and a two-byte
  // length, high byte first. Less than a header left over ends the loop.
  while (pos + 9 <= s.size()) {
    if (std::memcmp(&s[pos], "\xBA\xD2\xAC\xE5", 4) != 0) {
      intact = false;
      return out;
    }
    size_t len = (static_cast<size_t>(s[pos + 7]) << 8) | s[pos + 8];
    if (pos + 9 + len > s.size()) break;
    out.emplace_back(s.begin() + static_cast<long>(pos + 9),
                     s.begin() + static_cast<long>(pos + 9 + len));
    pos += 9 + len;
  }
  // Reached with bytes left if the stream ends inside a frame, and that counts as torn too.
  if (pos != s.size()) intact = false;
  return out;
}

void send_numbered(unsigned n) {
  // Every byte after the number repeats its low byte, so pieces of two frames spliced together
  // show up. With the header, one frame is 269 bytes on the wire, the figure the tests divide by.
  std::vector<uint8_t> payload(260, static_cast<uint8_t>(n));
  payload[0] = static_cast<uint8_t>(n >> 8);
  payload[1] = static_cast<uint8_t>(n);
  sbp_send_raw_with_slot(0, payload.data(), static_cast<unsigned>(payload.size()));
}

}  // namespace

TEST_F(SbpServer, SlowReaderGetsOnlyWholeFramesInOrder) {
  // Connected first, so it becomes sbp_client[0], whose send buffer is cut down below. Small
  // buffers at both ends make writes to it stop in the middle of a frame.
  int slow = connect_client(2048);
  int fast = connect_client();
  int small = 4096;
  setsockopt(sbp_client[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof(small));

  std::vector<uint8_t> fast_bytes, slow_bytes;
  const unsigned total = 600;  // far more than the slow socket holds
  for (unsigned i = 0; i < total; ++i) {
    send_numbered(i);
    // The fast client is emptied after each frame, so that it has no reason to miss one.
    drain(fast, fast_bytes);
  }
  // Now let the slow client read while the loop finishes what it queued.
  ASSERT_TRUE(run_until([&] {
    drain(slow, slow_bytes);
    drain(fast, fast_bytes);
    // A multiple of 269 means the slow stream stands at the end of a frame, and the fast client
    // must have all 600.
    return slow_bytes.size() % 269 == 0 && slow_bytes.size() > 0 &&
           fast_bytes.size() >= 269u * total;
  }));
  // That boundary can be a pause between two frames; a further 100 ms lets queued ones arrive
  // before the stream is judged.
  run_until([] { return false; }, std::chrono::milliseconds(100));
  drain(slow, slow_bytes);

  bool intact = false;
  auto fast_frames = frames_of(fast_bytes, intact);
  EXPECT_TRUE(intact);
  EXPECT_EQ(fast_frames.size(), total);
  auto slow_frames = frames_of(slow_bytes, intact);
  EXPECT_TRUE(intact) << "a torn frame reached the slow client";
  ASSERT_FALSE(slow_frames.empty());
  EXPECT_LT(slow_frames.size(), total) << "the slow client was expected to miss some";
  int last = -1;
  for (const auto& f : slow_frames) {
    ASSERT_EQ(f.size(), 260u);
    int n = (f[0] << 8) | f[1];
    // Gaps are allowed, repeats and reordering are not. Starting from -1 lets frame 0 pass.
    EXPECT_GT(n, last);
    for (size_t k = 2; k < f.size(); ++k)
      ASSERT_EQ(f[k], static_cast<uint8_t>(n)) << "frame " << n << " corrupted";
    last = n;
  }
  EXPECT_EQ(sbp_clients, 2) << "the slow client is kept";
  std::string log = testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("partial write fd="), std::string::npos)
      << "the torn-write path was not reached";
  // Replaces the capture fetched above, for TearDown() to end.
  testing::internal::CaptureStdout();
  close(slow);
  close(fast);
}

TEST_F(SbpServer, ClientGoneMidBroadcastCostsTheOthersNothing) {
  int a = connect_client();
  int b = connect_client();
  int c = connect_client();
  // Linger switched on with zero seconds makes close() send a reset in place of an orderly end.
  linger lg{1, 0};
  setsockopt(b, SOL_SOCKET, SO_LINGER, &lg, sizeof(lg));
  close(b);  // reset: the next writes to it fail
  for (unsigned i = 0; i < 3; ++i) send_numbered(i);
  std::vector<uint8_t> ab, cb;
  ASSERT_TRUE(run_until([&] {
    drain(a, ab);
    drain(c, cb);
    return ab.size() >= 3 * 269u && cb.size() >= 3 * 269u;
  }));
  bool intact = false;
  EXPECT_EQ(frames_of(ab, intact).size(), 3u);
  EXPECT_EQ(frames_of(cb, intact).size(), 3u);
  // The failed client is dropped from the count, and the two healthy ones stay.
  EXPECT_TRUE(run_until([] { return sbp_clients == 2; }));
  close(a);
  close(c);
}

TEST_F(SbpServer, RequestReplyReachesEveryClient) {
  int a = connect_client();
  int b = connect_client();
  // Source 7, destination 16, type 0x45 and no payload. In the reply the addresses change places
  // and the type has its top bit set, which gives 0xC5.
  const uint8_t req[] = {0xBA, 0xD2, 0xAC, 0xE5, 7, 16, 0x45, 0, 0};
  // Sent in two pieces: answered once whole.
  ASSERT_EQ(send(a, req, 4, 0), 4);
  // Lets the server read the first four bytes alone, so it has to keep them until the rest
  // arrives.
  run_until([] { return false; }, std::chrono::milliseconds(50));
  ASSERT_EQ(send(a, req + 4, 5, 0), 5);
  std::vector<uint8_t> ab, bb;
  ASSERT_TRUE(run_until([&] {
    drain(a, ab);
    drain(b, bb);
    return ab.size() >= 12 && bb.size() >= 12;
  }));
  uint8_t count[3];
  // Asked for and not written as a number, because other cases add parameters to slot 0 when they
  // share the process.
  sbp_param_get_count(0, count, sizeof(count));
  const uint8_t want[] = {0xBA, 0xD2, 0xAC, 0xE5, 16, 7, 0xC5, 0, 3, 0, count[1], count[2]};
  // Comparing all that was received, not its first 12 bytes, would also show an answer sent twice.
  EXPECT_EQ(std::vector<uint8_t>(ab.begin(), ab.end()), std::vector<uint8_t>(want, want + 12));
  EXPECT_EQ(std::vector<uint8_t>(bb.begin(), bb.end()), std::vector<uint8_t>(want, want + 12));
  close(a);
  close(b);
}

TEST_F(SbpServer, RebootRequestAnswersWithTheStoredText) {
  uint8_t p[260] = {0};
  // Ends the fixture's capture, so that the next one holds nothing but this call's output.
  testing::internal::GetCapturedStdout();
  testing::internal::CaptureStdout();
  EXPECT_EQ(sbp_reboot_request(0, p, 260), 1) << "no text: the quit line goes to the bus";
  EXPECT_EQ(p[0], 0);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("slot0_quit"), std::string::npos);
  testing::internal::CaptureStdout();
  sbp_reboot_text_handler(nullptr, std::string(200, 'w').c_str());
  // One byte for the kind, 127 characters and the NUL make 129, with the NUL at p[128].
  EXPECT_EQ(sbp_reboot_request(0, p, 260), 129) << "kept to 127 characters";
  EXPECT_EQ(p[0], 3);
  EXPECT_EQ(p[128], 0);
  // A null text clears the stored one, and the request goes back to the one-byte answer.
  sbp_reboot_text_handler(nullptr, nullptr);
  EXPECT_EQ(sbp_reboot_request(0, p, 260), 1);
}

TEST_F(SbpServer, DebugWatchTracesWatchedOids) {
  sbp_add_debug_watch_oid_range(0x0100, 0x0102);
  // The OID of a request sits in payload bytes 1 and 2, here 0x0101, inside the watched range.
  sbp_msg m{};
  m.src = 2;
  m.dst = 16;
  m.type = 0x49;
  m.length = 3;
  m.payload[1] = 0x01;
  m.payload[2] = 0x01;
  testing::internal::CaptureStderr();
  sbp_handle_frame(&m);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("CAN RX: src=02 dst=10 type=49 len=3   00 01 01\n"), std::string::npos) << err;
  // One call traces both directions: the reply swaps the addresses and adds 0x80 to the type, 0x49
  // to 0xC9.
  EXPECT_NE(err.find("CAN TX: src=10 dst=02 type=c9"), std::string::npos) << err;
  // The call above took the message by mutable pointer, so source, destination and type are set
  // again and not assumed to be unchanged.
  m.type = 0x49;
  m.src = 2;
  m.dst = 16;
  m.payload[2] = 0x05;
  testing::internal::CaptureStderr();
  sbp_handle_frame(&m);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "")
      << "an OID outside every range is not traced";
}

TEST_F(SbpServer, IdentityBlockFillsSerialSupplierAndBase) {
  const std::string dir = testing_support::make_test_dir("sbp_identity_");
  ASSERT_FALSE(dir.empty());
  std::string path = std::string(dir) + "/id.bin";
  uint8_t block[512] = {0};
  // The control character in the middle is dropped, which turns the stored bytes into "AcmeLtd".
  std::memcpy(block, "Acme\x01Ltd", 8);          // bytes 0..31: supplier, printable kept
  // Has to equal the name given to sbp_init() in SetUp().
  std::memcpy(block + 32, "T", 1);               // product name of this process
  std::memcpy(block + 48, "SN-0042", 7);         // serial
  std::memcpy(block + 64, "61837.1.1.99x", 13);  // base: digits and points kept
  FILE* f = std::fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(block, 1, sizeof(block), f);
  std::fclose(f);

  // The block's texts are stored through the parameters with these two OIDs, so both must exist
  // and have a local string element before the block is read.
  sbp_param* serial = sbp_param_alloc_with_slot(0, 0xFF01, "Serial", SBP_STRING, 32, 0, 0, 3, 1,
                                                constraint_alloc_null());
  sbp_param* supplier = sbp_param_alloc_with_slot(0, 0x0102, "Supplier", SBP_STRING, 32, 0, 0, 3, 1,
                                                  constraint_alloc_null());
  sbp_param_auto_elements(serial, nullptr);
  sbp_param_auto_elements(supplier, nullptr);
  mib_reset_for_test();
  // Sets up the base that the block is expected to replace.
  mib_init_snmp("t", "1");
  EXPECT_EQ(sbp_read_identity_block(0, path.c_str()), 0);
  EXPECT_STREQ(param_get_string(serial->data[0]), "SN-0042");
  EXPECT_STREQ(param_get_string(supplier->data[0]), "AcmeLtd");
  EXPECT_STREQ(mib_get_snmp_base(), "61837.1.1.99");
  EXPECT_EQ(sbp_read_identity_block(0, (std::string(dir) + "/missing").c_str()), -1);

  block[0] = 0xFF;  // an erased block is ignored
  f = std::fopen(path.c_str(), "wb");
  std::fwrite(block, 1, sizeof(block), f);
  std::fclose(f);
  // The file still holds "SN-0042", so an ignored block and a reread one give different texts.
  local_string_handler(serial->data[0], "kept");
  sbp_read_identity_block(0, path.c_str());
  EXPECT_STREQ(param_get_string(serial->data[0]), "kept");
  // rmdir() removes empty directories only, so the file goes first.
  unlink(path.c_str());
  rmdir(dir.c_str());
}

TEST_F(SbpServer, TrapsGoToEveryClientFromTheSlot) {
  int a = connect_client();
  // Menu and parameter come from the first SetUp() and are shared; the changes made below stay in
  // place for cases that run later in the same process.
  menu* m = menu_find_with_slot(0, 0, 0);
  ASSERT_NE(m, nullptr);
  sbp_param* x = sbp_param_find_with_slot(0, 0x0101);
  ASSERT_NE(x, nullptr);
  menu_set_visibility(m, 0);
  sbp_param_set_access(x, 1);
  // The setter hands back the constraint it replaced, and the caller has to free it.
  constraint_free(sbp_param_set_constraint(x, constraint_alloc_range(0, 5)));
  sbp_send_trap_sblml_element_with_slot(0, 6, "hi");
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(run_until([&] {
    drain(a, bytes);
    // Four headers of nine bytes and payloads of 4, 4, 6 and 5 bytes: 55 in all.
    return bytes.size() >= 4 * 9 + 4 + 4 + 6 + 5;
  }));
  bool intact = false;
  auto frames = frames_of(bytes, intact);
  ASSERT_EQ(frames.size(), 4u);
  const std::vector<std::vector<uint8_t>> want = {
      {3, 0x00, 0x00, 0},              // menu (group 0, number 0) visibility 0
      {2, 0x01, 0x01, 1},              // parameter 0x0101 now read-write
      {2, 0x01, 0x01, 2, 0x00, 0x00},  // constraint changed, not choice to choice
      {6, 3, 'h', 'i', 0},             // text trap of kind 6
  };
  EXPECT_EQ(frames, want);
  // Source, destination and type of the first frame: traps leave from 16, the address slot 0 also
  // answers from, to 2 with type 0x11.
  EXPECT_EQ(std::vector<uint8_t>(bytes.begin() + 4, bytes.begin() + 7),
            (std::vector<uint8_t>{16, 2, 0x11}));
  close(a);
}

namespace {
// Plain counters, because the handlers are bare function pointers without a data argument.
int broadcasts = 0;
int value_replies = 0;
void on_broadcast(sbp_msg*) {
  ++broadcasts;
}
void on_value_reply(sbp_msg*) {
  ++value_replies;
}
}  // namespace

TEST_F(SbpServer, BroadcastAndValueReplyHandlersAnswerNothing) {
  int a = connect_client();
  sbp_set_broadcast_handler(on_broadcast);
  sbp_set_value_reply_handler(on_value_reply);
  struct Case {
    int dst, type, broadcasts, value_replies;
  };
  // Destination 63 with type 1 reaches the broadcast handler, type 2 does not. A value reply,
  // 0xC9, counts at slot 0's address 16 but not at 17.
  for (Case c :
       {Case{63, 1, 1, 0}, Case{63, 2, 0, 0}, Case{16, 0xC9, 0, 1}, Case{17, 0xC9, 0, 0}}) {
    broadcasts = value_replies = 0;
    sbp_msg m{};
    m.src = 2;
    m.dst = c.dst;
    m.type = c.type;
    m.length = 3;
    sbp_handle_frame(&m);
    EXPECT_EQ(broadcasts, c.broadcasts) << c.dst << "/" << c.type;
    EXPECT_EQ(value_replies, c.value_replies) << c.dst << "/" << c.type;
  }
  // The handlers are process-wide and would go on counting in later cases.
  sbp_set_broadcast_handler(nullptr);
  sbp_set_value_reply_handler(nullptr);
  // Silence can be checked only after the loop has had time to send something.
  run_until([] { return false; }, std::chrono::milliseconds(50));
  std::vector<uint8_t> bytes;
  drain(a, bytes);
  EXPECT_TRUE(bytes.empty()) << "none of these is answered";
  close(a);
}

namespace {
// Runs `work` inside one loop pass (from a read callback) and returns what
// `check` saw there.
struct InPass {
  std::function<void()> work;
  // Static, so that it fits the loop's callback type; the job comes in through the data pointer.
  // Taking the byte out of the pipe keeps the descriptor from reporting readable again.
  static int run(int fd, void* data) {
    char c;
    EXPECT_EQ(read(fd, &c, 1), 1);
    static_cast<InPass*>(data)->work();
    return 0;
  }
};

void run_in_one_pass(eventloop* loop, std::function<void()> work) {
  int p[2];
  ASSERT_EQ(pipe(p), 0);
  InPass job{std::move(work)};
  eventloop_fd(loop, p[0], InPass::run, &job);
  // Written before the loop runs, so the pipe is already readable when that single pass looks.
  ASSERT_EQ(write(p[1], "x", 1), 1);
  eventloop_run_once(loop);
  // The loop holds a pointer to `job` on this stack frame, so the descriptor is taken out before
  // the function returns, and before its number can be reused.
  eventloop_fd_remove(loop, p[0]);
  close(p[0]);
  close(p[1]);
}
}  // namespace

TEST_F(SbpServer, FramesOfAPassLeaveAtItsEndInOrder) {
  int a = connect_client();
  int b = connect_client();
  // A value recv() does not return: if the work never ran, the comparison with -1 fails.
  ssize_t seen_in_pass = -2;
  run_in_one_pass(loop, [&] {
    for (unsigned i = 0; i < 5; ++i) send_numbered(i);
    uint8_t byte;
    // Peeking leaves a byte that did arrive in the socket, so the totals below still add up; not
    // waiting gives -1 when nothing is there.
    seen_in_pass = recv(a, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  });
  EXPECT_EQ(seen_in_pass, -1) << "frames left before the pass ended";
  std::vector<uint8_t> ab, bb;
  ASSERT_TRUE(run_until([&] {
    drain(a, ab);
    drain(b, bb);
    return ab.size() >= 5 * 269u && bb.size() >= 5 * 269u;
  }));
  for (auto* bytes : {&ab, &bb}) {
    bool intact = false;
    auto frames = frames_of(*bytes, intact);
    EXPECT_TRUE(intact);
    ASSERT_EQ(frames.size(), 5u);
    for (unsigned i = 0; i < 5; ++i)
      EXPECT_EQ((frames[i][0] << 8) | frames[i][1], static_cast<int>(i));
  }
  close(a);
  close(b);
}

TEST_F(SbpServer, ABusyPassMissesNothingAReadingClientCanTake) {
  int fast = connect_client();
  std::vector<uint8_t> bytes;
  const unsigned total = 600;  // far more than one client's queue holds
  run_in_one_pass(loop, [&] {
    for (unsigned i = 0; i < total; ++i) {
      send_numbered(i);
      // Reading inside the pass makes room in the socket. Since the queue cannot hold all 600
      // frames until the pass ends, some must leave during it, and this client is expected to get
      // every one in order.
      drain(fast, bytes);
    }
  });
  ASSERT_TRUE(run_until([&] {
    drain(fast, bytes);
    return bytes.size() >= 269u * total;
  }));
  bool intact = false;
  auto frames = frames_of(bytes, intact);
  EXPECT_TRUE(intact);
  ASSERT_EQ(frames.size(), total);
  for (unsigned i = 0; i < total; ++i)
    ASSERT_EQ((frames[i][0] << 8) | frames[i][1], static_cast<int>(i));
  close(fast);
}

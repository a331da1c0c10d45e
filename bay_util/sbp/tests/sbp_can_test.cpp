// CAN framing: identifier and record layout, cutting messages into records,
// putting them back together with every malformed sequence reported, the
// sender and reader against an in-memory device, and a SOCK_SEQPACKET
// socket pair whose other end a python3 peer reads and writes.
#include "sbp/sbp_can.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "crc16.h"
#include "eventloop.h"
#include "param.h"
#include "sbp/constraint.h"
#include "sbp/menu.h"
#include "sbp/sbp.h"
#include "sbp/sbp_can_device.h"
#include "sbp/sbp_can_frame.h"
#include "sbp/sbp_param.h"
#include "wait_until.h"

namespace {

// Filled by capture_handler and emptied in the SetUp of both fixtures, so a test counts only its
// own messages. It is global because the handler given to sbp_init is a plain function that can
// carry no context.
std::vector<sbp_msg> dispatched;

// Keeps a full copy, so a test can still compare the message after the transport has gone on to
// the next one.
int capture_handler(sbp_msg* msg) {
  dispatched.push_back(*msg);
  return 0;
}

// The transport is process-wide: one card on slot 0 with a value 0x0105,
// handing received messages to capture_handler.
void ensure_card() {
  // Both fixtures call this before each test, but the transport, menu and value are set up once
  // per process. The later calls return at once.
  static bool ready = false;
  if (ready) return;
  ready = true;
  sbp_init("T", 0, nullptr, capture_handler);
  menu_alloc_with_slot(0, 0, 0, -1, "M");
  sbp_param_alloc_with_slot(0, 0x0105, "x", SBP_INT16, 2, 0, 0, 3, 1, constraint_alloc_null());
}

// Byte i of the payload is the low eight bits of i * 31 + seed, which with seed 1 gives 1, 32, 63
// and so on. As 31 is odd, no value repeats within 256 bytes, so a swapped or shifted record shows
// up in a comparison. The length is not checked against the payload array, so callers must stay
// within 260.
sbp_msg message(int src, int dst, int type, unsigned length, unsigned seed = 1) {
  sbp_msg m{};
  m.src = src;
  m.dst = dst;
  m.type = type;
  m.length = length;
  for (unsigned i = 0; i < length; ++i) m.payload[i] = static_cast<uint8_t>(i * 31 + seed);
  return m;
}

// The vector first has room for the longest message, since sbp_can_fragment writes straight into
// it, and is then cut to the number of records returned.
std::vector<sbp_can_record> fragment(const sbp_msg& m) {
  std::vector<sbp_can_record> r(SBP_CAN_MAX_RECORDS);
  r.resize(sbp_can_fragment(&m, r.data()));
  return r;
}

// Lengths are compared before the payloads, so memcmp runs only on equal lengths, and bytes past
// the length do not count.
bool same(const sbp_msg& a, const sbp_msg& b) {
  return a.src == b.src && a.dst == b.dst && a.type == b.type && a.length == b.length &&
         std::memcmp(a.payload, b.payload, a.length) == 0;
}

// Text of the latest reassemble call. That function clears it first, so a test must look at it
// before reassembling again.
std::string reports;
void collect(const char* line) {
  reports += line;
}

// Feeds records to a fresh reassembly; returns the whole messages.
std::vector<sbp_msg> reassemble(const std::vector<sbp_can_record>& records) {
  // A new state for each call, so a sequence left open by one test case cannot change the reports
  // of the next.
  sbp_can_rx rx;
  sbp_can_rx_init(&rx);
  std::vector<sbp_msg> out;
  reports.clear();
  for (const sbp_can_record& r : records) {
    sbp_msg m;
    if (sbp_can_rx_feed(&rx, &r, &m, collect) == SBP_CAN_RX_READY) out.push_back(m);
    // Checked after each record and not just at the end, because a buffer that overran for a
    // moment could be back at a small length by then.
    EXPECT_LE(rx.msg.length, SBP_MAX_PAYLOAD);
  }
  return out;
}

// Builds one record by hand, for sequences that sbp_can_fragment would not produce. The flags are
// 0x10 for a first record, 0x08 for a last one, 0x18 for a message in a single record and 0 for a
// middle one. Destination 16 is accepted by the reader, while 5 is reported as -11, that is 5 -
// 16.
sbp_can_record rec(uint32_t flags, std::vector<uint8_t> data, int dst = 16) {
  return sbp_can_record_make(sbp_can_identifier(2, dst, 0x49) | flags, data.data(),
                             static_cast<unsigned>(data.size()));
}

}  // namespace

// The source sits at bit 22, the destination at bit 16 and the type at bit 8. For 2, 16 and 0x49
// that is 0x00800000 + 0x00100000 + 0x4900 = 0x00904900. In the last row 64 wraps to 0, 79 to 15
// and 0x1C9 to 0xC9.
TEST(SbpCanFrame, IdentifierPacksSixBitAddressesTypeAndFlags) {
  struct {
    int src, dst, type;
    uint32_t id;
  } cases[] = {
      {2, 16, 0x49, 0x00904900},
      {63, 63, 0xFF, 0x0FFFFF00},
      {0, 0, 0, 0},
      {64, 79, 0x1C9, 0x000FC900},  // only 6 address bits and 8 type bits travel
  };
  for (auto& c : cases) {
    uint32_t id = sbp_can_identifier(c.src, c.dst, c.type);
    EXPECT_EQ(id, c.id) << c.src << " " << c.dst;
    // The first and last flags are set here to show that they do not leak into the decoded
    // addresses or type.
    EXPECT_EQ(sbp_can_id_src(id | 0x18), c.src & 63);
    EXPECT_EQ(sbp_can_id_dst(id | 0x18), c.dst & 63);
    EXPECT_EQ(sbp_can_id_type(id | 0x18), c.type & 0xFF);
  }
}

TEST(SbpCanFrame, RecordIsThirtyTwoBytesInMachineOrder) {
  const uint8_t data[3] = {0xAA, 0xBB, 0xCC};
  sbp_can_record r = sbp_can_record_make(0x00904918, data, 3);
  // The record is looked at as raw bytes, so a change of field order or padding fails here even if
  // the named fields still work. The kind is at offset 0, the identifier at 8, the length at 20
  // and the data from 22 to 29.
  uint8_t bytes[32];
  std::memcpy(bytes, &r, sizeof(bytes));
  uint32_t kind, id;
  uint16_t len;
  std::memcpy(&kind, bytes + 0, 4);
  std::memcpy(&id, bytes + 8, 4);
  std::memcpy(&len, bytes + 20, 2);
  EXPECT_EQ(kind, 4u);
  EXPECT_EQ(id, 0x00904918u);
  EXPECT_EQ(len, 3u);
  EXPECT_EQ(bytes[22], 0xAA);
  EXPECT_EQ(bytes[24], 0xCC);
  // Covers gaps between the fields, the tail, and data bytes past the length of 3, which begin at
  // offset 25.
  for (int unused : {4, 5, 6, 7, 12, 19, 25, 29, 30, 31}) EXPECT_EQ(bytes[unused], 0) << unused;
}

TEST(SbpCanFrame, FragmentationTable) {
  struct {
    // Up to 8 bytes fit in one record. Longer messages spend 4 bytes of the first record on length
    // and CRC, so it carries 4 payload bytes and each later one up to 8. Thus 13 is 4 + 8 + 1 in
    // three records, and 260 is 4 + 32 * 8 in 33.
    unsigned length, records, last_length;
  } cases[] = {{0, 1, 0}, {8, 1, 8}, {9, 2, 5}, {12, 2, 8}, {13, 3, 1}, {260, 33, 8}};
  for (auto& c : cases) {
    sbp_msg m = message(2, 16, 0x49, c.length);
    std::vector<sbp_can_record> r = fragment(m);
    ASSERT_EQ(r.size(), c.records) << c.length;
    uint32_t id = sbp_can_identifier(2, 16, 0x49);
    EXPECT_EQ(r.back().length, c.last_length) << c.length;
    // A single record has both flags and starts directly with the payload, without the length and
    // CRC.
    if (c.records == 1) {
      EXPECT_EQ(r[0].id, id | 0x18);
      EXPECT_EQ(0, std::memcmp(r[0].data, m.payload, c.length));
      continue;
    }
    EXPECT_EQ(r[0].id, id | 0x10);
    EXPECT_EQ(r[0].length, 8);
    // The CRC covers the whole payload, not just the part in the first record. Length and CRC both
    // travel high byte first.
    uint16_t crc = crc16(m.payload, c.length);
    const uint8_t head[4] = {static_cast<uint8_t>(c.length >> 8), static_cast<uint8_t>(c.length),
                             static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
    EXPECT_EQ(0, std::memcmp(r[0].data, head, 4)) << c.length;
    EXPECT_EQ(0, std::memcmp(r[0].data + 4, m.payload, 4));
    for (size_t i = 1; i + 1 < r.size(); ++i) {
      EXPECT_EQ(r[i].id, id) << i;
      EXPECT_EQ(r[i].length, 8) << i;
      // Record 1 starts at payload byte 4, record 2 at 12, record 3 at 20.
      EXPECT_EQ(0, std::memcmp(r[i].data, m.payload + 4 + 8 * (i - 1), 8)) << i;
    }
    EXPECT_EQ(r.back().id, id | 0x08);
    EXPECT_EQ(0, std::memcmp(r.back().data, m.payload + c.length - c.last_length, c.last_length));
    for (auto& x : r) EXPECT_EQ(x.kind, 4u);
  }
}

// Pins the CRC variant with the usual check input: CRC-16/KERMIT of "123456789" is 0x2189.
// Comparing only with crc16 would not notice if that function itself changed.
TEST(SbpCanFrame, FirstRecordCarriesKermitCrcOfThePayload) {
  sbp_msg m{};
  m.length = 9;
  std::memcpy(m.payload, "123456789", 9);
  std::vector<sbp_can_record> r = fragment(m);
  const uint8_t head[8] = {0x00, 0x09, 0x21, 0x89, '1', '2', '3', '4'};
  EXPECT_EQ(0, std::memcmp(r[0].data, head, 8));
}

TEST(SbpCanReassembly, InOrderSequencesComeBackWhole) {
  // The lengths sit on both sides of each change in record count: 8 and 9 for single against
  // split, 12 and 13 for two against three records, 259 and 260 at the upper limit.
  for (unsigned len : {0u, 1u, 8u, 9u, 12u, 13u, 100u, 259u, 260u}) {
    // The length is also the seed, so messages of different lengths have different contents.
    sbp_msg m = message(3, 16 + 5, 0x4D, len, len);
    std::vector<sbp_msg> out = reassemble(fragment(m));
    ASSERT_EQ(out.size(), 1u) << len << reports;
    EXPECT_TRUE(same(out[0], m)) << len;
    EXPECT_EQ(reports, "");
  }
}

TEST(SbpCanReassembly, MalformedSequencesAreReportedAndDropped) {
  // Nine bytes make two records (4 + 5) and twenty make three (4 + 8 + 8). The cases below
  // recombine these pieces.
  std::vector<sbp_can_record> nine = fragment(message(2, 16, 0x49, 9));
  std::vector<sbp_can_record> twenty = fragment(message(2, 16, 0x49, 20));
  sbp_can_record bad_crc = nine[0];
  // Byte 3 is the low half of the CRC, so the received value becomes crc ^ 0xFF. The report names
  // the computed CRC first and the received one second.
  bad_crc.data[3] ^= 0xFF;
  uint16_t crc = crc16(message(2, 16, 0x49, 9).payload, 9);
  char crc_line[64];
  std::snprintf(crc_line, sizeof(crc_line), "discard- bad CRC %04x != %04x\n", crc, crc ^ 0xFF);
  // 0x012C is 300, over the limit, so the sequence is refused at its first record. 0x0104 is 260,
  // which is still allowed.
  sbp_can_record over = rec(0x10, {0x01, 0x2C, 0, 0, 1, 2, 3, 4});      // announces 300
  sbp_can_record at_limit = rec(0x10, {0x01, 0x04, 0, 0, 1, 2, 3, 4});  // announces 260

  // The counts in the reports are the payload bytes collected so far. "bad length" skips the
  // middle record and ends with 4 + 8 = 12 of 20. "truncated by a new first" gives up 4 + 8 = 12
  // bytes and then completes the new message. After a bad CRC the 9 collected bytes stay behind
  // and are reported only when the next first record arrives.
  struct {
    const char* name;
    std::vector<sbp_can_record> records;
    std::string reports;
  } cases[] = {
      {"orphan last", {rec(0x08, {1, 2})}, "discarding trailing fragment\n"},
      {"orphan middle",
       {rec(0, std::vector<uint8_t>(8))},
       "discarding middle fragment without a first\n"},
      {"short middle", {twenty[0], rec(0, {1, 2, 3})}, "discard- incomplete middle packet\n"},
      {"short first",
       {rec(0x10, {0, 9, 0, 0, 1}), nine[1]},
       "discard- incomplete first packet\ndiscarding trailing fragment\n"},
      {"bad length", {twenty[0], twenty.back()}, "discard- bad length 12 != 20\n"},
      {"bad CRC", {bad_crc, nine[1]}, crc_line},
      {"truncated by a new first",
       {twenty[0], twenty[1], nine[0], nine[1]},
       "message truncated, discarding 12\n"},
      {"left over after bad CRC",
       {bad_crc, nine[1], nine[0]},
       std::string(crc_line) + "message truncated, discarding 9\n"},
      {"fragments after a failed sequence are not added to it",
       {bad_crc, nine[1], rec(0, std::vector<uint8_t>(8)), nine[1], nine[0]},
       std::string(crc_line) +
           "discarding middle fragment without a first\ndiscarding trailing fragment\n"
           "message truncated, discarding 9\n"},
      {"announces more than 260",
       {over, rec(0, std::vector<uint8_t>(8))},
       "discard- sbp packet over max len\ndiscarding middle fragment without a first\n"},
      {"destination out of range",
       {rec(0x18, {1}, 5)},
       "ERROR: Received a packet whose destination(-11) is out of range\n"},
  };
  for (auto& c : cases) {
    std::vector<sbp_msg> out = reassemble(c.records);
    // The whole text is compared, so an extra, missing or reordered report fails the case as well.
    EXPECT_EQ(reports, c.reports) << c.name;
    // Only the last case that ends on a whole nine-byte message dispatches.
    for (auto& m : out) EXPECT_EQ(m.length, 9u) << c.name;
  }

  // A 260-byte sequence whose CRC fails leaves a full buffer: the next
  // record starts over instead of adding to it.
  std::vector<sbp_can_record> full = fragment(message(2, 16, 0x49, 260));
  // Flips a bit in the high half of the CRC. The length stays right, so all 260 bytes are
  // collected before the check fails.
  full[0].data[2] ^= 1;
  full.push_back(at_limit);
  std::vector<sbp_msg> out = reassemble(full);
  EXPECT_TRUE(out.empty());
  // Searched for rather than compared, because the text also holds the CRC report of the long
  // sequence.
  EXPECT_NE(reports.find("discard- sbp packet over max len\n"), std::string::npos) << reports;
  EXPECT_EQ(reports.find("message truncated"), std::string::npos) << reports;
}

TEST(SbpCanReassembly, NeverCollectsMoreThanTheBuffer) {
  // Every kind of record in long runs: the collection stays within 260
  // bytes (checked by reassemble after each record).
  std::vector<sbp_can_record> stream;
  // The first record brings 4 bytes and 32 middle ones bring 256, which fills the announced 260.
  // The remaining 8 of the 40 middle records then push past the limit.
  stream.push_back(rec(0x10, {0x01, 0x04, 0, 0, 1, 2, 3, 4}));
  for (int i = 0; i < 40; ++i) stream.push_back(rec(0, std::vector<uint8_t>(8)));
  sbp_can_record wide = rec(0x08, std::vector<uint8_t>(8));
  wide.length = 0xFFFF;  // more than the record holds: taken as 8
  for (int i = 0; i < 3; ++i) stream.push_back(wide);
  std::vector<sbp_msg> out = reassemble(stream);
  EXPECT_TRUE(out.empty());
  EXPECT_NE(reports.find("discard- sbp packet over max len\n"), std::string::npos);
}

// An in-memory device: records to hand out, and every write kept.
struct FakeCan : sbp_can_device {
  // A real descriptor, so that fd() has a valid number to return. The test never writes to it;
  // records come from the incoming queue instead.
  int efd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  std::deque<sbp_can_record> incoming;
  std::vector<std::vector<sbp_can_record>> writes;
  long takes = -1;  // records taken per write; -1: all
  // While nonzero, each write fails with this errno, and the sender's error line is expected to
  // contain its text.
  int fail = 0;     // errno of a failing write
  ~FakeCan() override { ::close(efd); }
  int fd() const override { return efd; }
  long write_records(const sbp_can_record* r, unsigned count) override {
    if (fail) {
      errno = fail;
      return -1;
    }
    long n = takes < 0 ? count : std::min<long>(takes, count);
    // Stores only the records that were taken, one entry per call. A call that takes none still
    // adds an empty entry, so the size of writes is the number of calls that did not fail.
    writes.emplace_back(r, r + n);
    return n;
  }
  int read_record(sbp_can_record* r) override {
    // The return value is the number of records handed out: 0 when nothing is waiting, otherwise
    // 1.
    if (incoming.empty()) return 0;
    *r = incoming.front();
    incoming.pop_front();
    return 1;
  }
};

struct SbpCanDevice : testing::Test {
  FakeCan fake;
  void SetUp() override {
    ensure_card();
    dispatched.clear();
    // The device is set after the card exists, and from here on outgoing messages go to the fake.
    sbp_set_can_device(&fake);
  }
  // The transport keeps a pointer to the device, and the fake dies with the fixture right after
  // this. Without the reset the next test could write through a dangling pointer.
  void TearDown() override { sbp_set_can_device(nullptr); }
};

TEST_F(SbpCanDevice, WriteSendsAllRecordsOfAMessageInOneWrite) {
  sbp_msg m = message(2, 17, 0x49, 260);  // to a card, so our own reader takes it
  EXPECT_EQ(sbp_write_can(&m), 0);
  ASSERT_EQ(fake.writes.size(), 1u);
  // The message must reach the device as one call with 33 records, not as 33 calls.
  EXPECT_EQ(fake.writes[0].size(), 33u);
  std::vector<sbp_msg> out = reassemble(fake.writes[0]);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(same(out[0], m));

  m = message(16, 2, 0x11, 4);
  EXPECT_EQ(sbp_write_can(&m), 0);
  ASSERT_EQ(fake.writes.size(), 2u);
  EXPECT_EQ(fake.writes[1][0].id, sbp_can_identifier(16, 2, 0x11) | 0x18);
}

TEST_F(SbpCanDevice, WriteResults) {
  // 100 bytes are 4 in the first record and 96 in twelve more.
  sbp_msg big = message(16, 2, 0x10, 100);  // 13 records
  sbp_msg small = message(16, 2, 0x10, 3);
  fake.takes = 10;
  // A positive result is the number of records the device did not take: 13 - 10 = 3 here, and 1 -
  // 0 = 1 for the small message below. A failed write gives -1 instead.
  EXPECT_EQ(sbp_write_can(&big), 3);
  fake.takes = 0;
  EXPECT_EQ(sbp_write_can(&small), 1);
  fake.takes = -1;
  fake.fail = EIO;
  testing::internal::CaptureStderr();
  EXPECT_EQ(sbp_write_can(&big), -1);
  EXPECT_EQ(sbp_write_can(&small), -1);
  std::string err = testing::internal::GetCapturedStderr();
  std::string line = "can write fd " + std::to_string(fake.efd) + ": Input/output error\n";
  // One line for each failed call, whether the message was split or single.
  EXPECT_EQ(err, line + line);

  // Null detaches the device. The TearDown does it again, which does no harm.
  sbp_set_can_device(nullptr);
  EXPECT_EQ(sbp_get_can_fd(), -1);
  EXPECT_EQ(sbp_write_can(&big), 0);  // no device: nothing to do
}

TEST_F(SbpCanDevice, ReaderDispatchesWholeMessagesAndReportsTheRest) {
  // Five records: 4 bytes, three times 8, and 2. The lone last record queued after them must be
  // reported without disturbing the message already delivered.
  sbp_msg m = message(2, 16, 0x49, 30);
  for (auto& r : fragment(m)) fake.incoming.push_back(r);
  fake.incoming.push_back(rec(0x08, {1}));
  testing::internal::CaptureStderr();
  while (!fake.incoming.empty()) EXPECT_EQ(sbp_read_can(fake.efd, nullptr), 0);
  EXPECT_EQ(sbp_read_can(fake.efd, nullptr), 0);  // nothing waiting: ignored
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "discarding trailing fragment\n");
  ASSERT_EQ(dispatched.size(), 1u);
  EXPECT_TRUE(same(dispatched[0], m));
}

TEST_F(SbpCanDevice, SbpWriteRoutesByCanWhenADeviceIsSet) {
  sbp_send_trap_with_slot(0, 1, 0, 0);
  ASSERT_EQ(fake.writes.size(), 1u);
  EXPECT_EQ(fake.writes[0][0].id, sbp_can_identifier(16, 2, 0x11) | 0x18);

  sbp_msg report = message(16, 2, 0x10, 5);
  // Payload bytes 1 and 2 hold the value id high byte first, here the 0x0105 that ensure_card
  // allocated.
  report.payload[1] = 0x01;
  report.payload[2] = 0x05;
  sbp_write(&report);
  ASSERT_EQ(fake.writes.size(), 2u);

  // While the configuration loads, each CAN message is followed by a pause
  // of 500 microseconds per payload byte.
  std::vector<uint8_t> text(40, 'x');
  // 40 bytes at 500 microseconds make at least 20 milliseconds. There is no upper bound, since a
  // busy machine may take longer, and the steady clock does not jump when the system time is set.
  auto t0 = std::chrono::steady_clock::now();
  param_set_loading_config(1);
  sbp_send_raw_with_slot(0, text.data(), 40);
  // The loading flag is global, so it is cleared at once; otherwise later messages, in other tests
  // too, would be slowed down.
  param_set_loading_config(0);
  auto paced = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(paced, std::chrono::milliseconds(20));
  ASSERT_EQ(fake.writes.size(), 3u);
  EXPECT_EQ(fake.writes[2].size(), 6u);
}

TEST(SbpCanDeath, AssertsTheLimits) {
  sbp_msg m{};
  // One past the limit. EXPECT_DEATH runs the statement in a child process, so the failed
  // assertion does not end the test program.
  m.length = 261;
  EXPECT_DEATH(sbp_write_can(&m), "msg->length <= 260");
  uint8_t nine[9] = {0};
  EXPECT_DEATH(sbp_write_single(0, nine, 9), "len <= 8");
}

// A SOCK_SEQPACKET pair: ours is the device, the peer's end goes to python3.
struct SbpCanPeer : testing::Test {
  // -1 means not open. TearDown relies on it to close just the ends that are still ours.
  int mine = -1, peer = -1;
  void SetUp() override {
    ensure_card();
    dispatched.clear();
    int sv[2];
    // SOCK_SEQPACKET keeps the boundaries of each write, which a stream socket would not.
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, sv), 0);
    mine = sv[0];
    peer = sv[1];
    // Both ends were created close-on-exec. Clearing the flag on this one alone lets python3
    // inherit it while our end stays private.
    fcntl(peer, F_SETFD, 0);  // the peer's end is inherited by python3
  }
  void TearDown() override {
    sbp_set_can_device(nullptr);
    if (mine >= 0) ::close(mine);
    if (peer >= 0) ::close(peer);
  }
  // The caller puts the number of the peer's end into args, so that string has to be built before
  // this function sets peer to -1. Our copy is closed after popen has forked: if it stayed open,
  // our end would not see the end of file when python3 exits.
  FILE* start_peer(const std::string& args) {
    std::string cmd = "python3 " SBP_CAN_PEER_PY " " + args;
    FILE* f = popen(cmd.c_str(), "r");
    ::close(peer);
    peer = -1;
    return f;
  }
};

TEST_F(SbpCanPeer, PythonPeerReadsWhatWeWrite) {
  sbp_can_seqpacket_device dev(mine);
  sbp_set_can_device(&dev);
  for (unsigned len : {8u, 9u, 12u, 13u, 260u}) {
    sbp_msg m = message(16, 2, 0xC9, len);
    // These writes happen before python3 starts. The messages wait in the socket until the peer
    // reads them.
    ASSERT_EQ(sbp_write_can(&m), 0);
  }
  FILE* f = start_peer("read 5 " + std::to_string(peer));
  std::vector<std::string> lines;
  char buf[2048];
  while (std::fgets(buf, sizeof(buf), f)) lines.push_back(buf);
  EXPECT_EQ(pclose(f), 0);
  ASSERT_EQ(lines.size(), 5u);
  // Compared as the start of each line. The 33-record line is given only up to its first flag, and
  // its " ok " is looked for separately below.
  const char* shapes[] = {
      "kind 4 records 1 flags 18 lens 8 src 16 dst 2 type c9 single ",
      "kind 4 records 2 flags 10,08 lens 8,5 src 16 dst 2 type c9 ok ",
      "kind 4 records 2 flags 10,08 lens 8,8 src 16 dst 2 type c9 ok ",
      "kind 4 records 3 flags 10,00,08 lens 8,8,1 src 16 dst 2 type c9 ok ",
      "kind 4 records 33 flags 10,",
  };
  unsigned lens[] = {8, 9, 12, 13, 260};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(lines[i].rfind(shapes[i], 0), 0u) << lines[i];
    sbp_msg m = message(16, 2, 0xC9, lens[i]);
    std::string hex;
    for (unsigned j = 0; j < lens[i]; ++j) {
      char b[3];
      std::snprintf(b, sizeof(b), "%02x", m.payload[j]);
      hex += b;
    }
    // The last word of a line is the payload in hex, and fgets keeps the newline.
    EXPECT_EQ(lines[i].substr(lines[i].rfind(' ') + 1), hex + "\n") << i;
  }
  EXPECT_NE(lines[4].find(" ok "), std::string::npos) << lines[4];
}

TEST_F(SbpCanPeer, WeReassembleWhatThePythonPeerWrites) {
  sbp_can_seqpacket_device dev(mine);
  sbp_set_can_device(&dev);
  eventloop* loop = eventloop_alloc();
  eventloop_timeout(
      loop, 0, 5000, [](void*) {}, nullptr);
  ASSERT_EQ(eventloop_fd(loop, mine, sbp_read_can, nullptr), 0);
  eventloop_fd_shutdown_handler(loop, mine, [](int, void*) {});  // closed by TearDown
  FILE* f = start_peer("write " + std::to_string(peer));
  testing::internal::CaptureStderr();
  auto end = std::chrono::steady_clock::now() + testing_support::kDefaultWaitLimit;
  while (loop->count > 0 && std::chrono::steady_clock::now() < end) eventloop_run_once(loop);
  std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(pclose(f), 0);
  EXPECT_EQ(loop->count, 0u) << "the reader must leave the loop at the peer's end";
  eventloop_free(loop);

  const uint8_t abc[] = "ABCDEFGHI";
  // Nine bytes, without the string's terminator. The peer sends this CRC with its low byte
  // inverted.
  uint16_t crc = crc16(abc, 9);
  char crc_line[64];
  std::snprintf(crc_line, sizeof(crc_line), "discard- bad CRC %04x != %04x\n", crc, crc ^ 0xFF);
  // The order matters: the reports must come in the order in which the peer sends its sequences,
  // and the end of file comes last.
  EXPECT_EQ(err, std::string("discarding trailing fragment\n"
                             "discarding middle fragment without a first\n"
                             "discard- incomplete middle packet\n"
                             "discard- bad length 5 != 12\n"
                             "message truncated, discarding 5\n") +
                     crc_line +
                     "discarding middle fragment without a first\n"
                     "message truncated, discarding 9\n"
                     "discard- sbp packet over max len\n"
                     "ERROR: Received a packet whose destination(-11) is out of range\n"
                     "can read fd " +
                     std::to_string(mine) + ": end of file\n");
  // Four good messages arrive among the malformed sequences, which shows that a bad sequence does
  // not stop the reader.
  ASSERT_EQ(dispatched.size(), 4u);
  sbp_msg m13 = message(2, 16, 0x49, 13);
  // Replaces the generated pattern with the bytes 1 to 13 that the peer sends.
  for (unsigned i = 0; i < 13; ++i) m13.payload[i] = static_cast<uint8_t>(i + 1);
  EXPECT_TRUE(same(dispatched[0], m13));
  EXPECT_EQ(dispatched[1].dst, 17);
  EXPECT_EQ(dispatched[1].length, 3u);
  EXPECT_EQ(dispatched[2].src, 3);
  EXPECT_EQ(dispatched[2].dst, 18);
  EXPECT_EQ(dispatched[2].type, 0x10);
  ASSERT_EQ(dispatched[2].length, 260u);
  for (unsigned i = 0; i < 260; ++i) EXPECT_EQ(dispatched[2].payload[i], (i * 7) & 0xFF) << i;
  EXPECT_EQ(dispatched[3].length, 3u);
  EXPECT_EQ(0, std::memcmp(dispatched[3].payload, "end", 3));
}

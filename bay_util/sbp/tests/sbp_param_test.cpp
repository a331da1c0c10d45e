// Protocol parameters: allocation, encodings, the set path and its lines.
#include "sbp/sbp_param.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "param.h"
#include "sbp/constraint.h"
#include "sbp/menu.h"
#include "sbp/sbp_link.h"
#include "scl.h"

namespace {

// Shared by all cases because the node's callback has no room for a test pointer. SetUp() empties
// it, and tests that check several steps empty it again in between.
std::vector<std::string> lines;  // what the set path offered to the bus

// Takes the place of the real bus output of a node. The length is passed along and used, so the
// text need not end in a NUL; the newline that closes a line is part of it.
int capture(const char* text, int len) {
  lines.emplace_back(text, static_cast<size_t>(len));
  return 1;
}

// Each test takes its own slot so that the cases also run in one process.
struct SbpParam : testing::Test {
  int slot = 0;
  void SetUp() override {
    // Slots from 20 up, one for each test, keep OIDs and core names of different cases apart.
    static int next_slot = 20;
    slot = next_slot++;
    menu_alloc_with_slot(slot, 0, 0, -1, "Menu");
    lines.clear();
  }

  // Builds the whole chain for one protocol parameter: core parameters name.0, name.1 and so on, a
  // node that reports through capture(), and a link for each element. The core parameters must be
  // registered before the linking loop, which looks them up by name.
  sbp_param* linked(uint16_t oid, const char* name, int type, int size, unsigned count,
                    constraint* c, int access = SBP_READWRITE) {
    sbp_param* p = sbp_param_alloc_with_slot(slot, oid, name, type, size, access, 0, 3, count,
                                             c ? c : constraint_alloc_null());
    for (unsigned i = 0; i < count; ++i) {
      std::string core = std::string(name) + "." + std::to_string(i);
      // The core parameter has to be of a kind that can hold the protocol type; all types other
      // than text and binary use the plain integer one. The name goes in through "%s" because
      // these calls format their argument.
      if (type == SBP_STRING || type == SBP_STRING_ARRAY)
        param_register_string(slot, "%s", core.c_str());
      else if (type == SBP_BINARY)
        param_register_binary(slot, "%s", core.c_str());
      else
        param_register(slot, "%s", core.c_str());
    }
    // One node serves all elements. The set path sends its lines through this node's callback,
    // which is how they end up in `lines`.
    scl_node* node = scl_node_alloc_with_slot(slot, name, sbp_param_report_handler, capture, p);
    sbp_param_set_parser(p, node);
    for (unsigned i = 0; i < count; ++i)
      sbp_param_link_core_param(p, (std::string(name) + ".%d").c_str(), static_cast<int>(i),
                                nullptr, i);
    return p;
  }

  std::string prefix() const { return "slot" + std::to_string(slot) + "_"; }
};

// Byte 0 is where the set calls write their status, and the OID follows high byte first. Padding
// to 260 gives the reply room, so the caller has to pass the true request length separately; the
// padding would otherwise count as data.
std::vector<uint8_t> request(uint16_t oid, std::vector<uint8_t> rest) {
  std::vector<uint8_t> r = {0, static_cast<uint8_t>(oid >> 8), static_cast<uint8_t>(oid)};
  r.insert(r.end(), rest.begin(), rest.end());
  r.resize(260, 0);
  return r;
}

}  // namespace

TEST_F(SbpParam, AutomaticOidsStartAtF001InEverySlot) {
  sbp_param* a =
      sbp_param_alloc_with_slot(slot, 0, "a", SBP_INT16, 2, 0, 0, 3, 1, constraint_alloc_null());
  sbp_param* b =
      sbp_param_alloc_with_slot(slot, 0, "b", SBP_INT16, 2, 0, 0, 3, 1, constraint_alloc_null());
  EXPECT_EQ(a->oid, 0xF001);
  EXPECT_EQ(b->oid, 0xF002);
  // The explicit OID in the second slot does not use up an automatic number, and the numbers given
  // out in the first slot do not shift the start here.
  int other = slot + 100;
  menu_alloc_with_slot(other, 0, 0, -1, "M");
  sbp_param_alloc_with_slot(other, 0x0102, "x", SBP_INT16, 2, 0, 0, 3, 1, constraint_alloc_null());
  EXPECT_EQ(
      sbp_param_alloc_with_slot(other, 0, "y", SBP_INT16, 2, 0, 0, 3, 1, constraint_alloc_null())
          ->oid,
      0xF001);
  EXPECT_TRUE(sbp_param_is_slot_enabled(other));
  EXPECT_FALSE(sbp_param_is_slot_enabled(other + 1));
  // The menu of the other slot is the current one by now, so it holds x and y; a and b went into
  // the fixture's menu.
  EXPECT_EQ(menu_get_most_recent()->entries, 2u) << "listed in the menu allocated last";
}

TEST_F(SbpParam, DuplicateOidEndsTheProcess) {
  sbp_param_alloc_with_slot(slot, 0x0102, "A", SBP_INT16, 2, 0, 0, 3, 1, constraint_alloc_null());
  EXPECT_EXIT(
      {
        dup2(2, 1);
        sbp_param_alloc_with_slot(slot, 0x0102, "B", SBP_INT16, 2, 0, 0, 3, 1,
                                  constraint_alloc_null());
      },
      testing::ExitedWithCode(1),
      "multiple definition of OID 0x0102 \\(A\\)\nmultiple definition of OID 0x0102 \\(B\\)");
}

TEST_F(SbpParam, ValueEncodings) {
  sbp_param* s = linked(0x10, "s", SBP_STRING, 32, 1, nullptr);
  param_set_string(s->data[0], "abc");
  sbp_param* i16 = linked(0x11, "i", SBP_INT16, 2, 1, nullptr);
  param_set(i16->data[0], -3);
  sbp_param* i32a = linked(0x12, "ia", SBP_INT32_ARRAY, 4, 2, nullptr);
  // 70000 is 0x00011170, sent as 0, 1, 0x11, 0x70, and -1 as four bytes of 0xFF. The length byte
  // counts both elements: 8.
  param_set(i32a->data[0], 70000);
  param_set(i32a->data[1], -1);
  sbp_param* sa = linked(0x13, "sa", SBP_STRING_ARRAY, 8, 2, nullptr);
  // Element 0 stays empty and is sent as length 1 and a NUL. With length 3, 'x', 'y' and NUL
  // behind it, the outer length is 2 + 4 = 6.
  param_set_string(sa->data[1], "xy");
  struct Case {
    sbp_param* p;
    std::vector<uint8_t> want;
  };
  for (const Case& c :
       {Case{s, {0, 0, 0x10, 4, 'a', 'b', 'c', 0}}, Case{i16, {0, 0, 0x11, 2, 0xFF, 0xFD}},
        Case{i32a, {0, 0, 0x12, 8, 0, 1, 0x11, 0x70, 0xFF, 0xFF, 0xFF, 0xFF}},
        Case{sa, {0, 0, 0x13, 6, 1, 0, 3, 'x', 'y', 0}}}) {
    uint8_t buf[260];
    int n = sbp_param_get_value(c.p, buf, sizeof(buf));
    // A refused value would return 0 or less; the guard turns that into an empty vector, so the
    // case fails with a readable difference.
    EXPECT_EQ(std::vector<uint8_t>(buf, buf + (n > 0 ? n : 0)), c.want) << c.p->name;
  }
}

TEST_F(SbpParam, ValuesTooLongForOneReplyAreRefusedNotCut) {
  uint8_t buf[260];
  sbp_param* a128 = sbp_param_alloc_with_slot(slot, 0x20, "a128", SBP_INT16_ARRAY, 2, 1, 0, 3, 128,
                                              constraint_alloc_null());
  // Local elements stand in for core parameters, so 128 of them need no registration.
  sbp_param_auto_elements(a128, "1");
  sbp_param* a127 = sbp_param_alloc_with_slot(slot, 0x21, "a127", SBP_INT16_ARRAY, 2, 1, 0, 3, 127,
                                              constraint_alloc_null());
  sbp_param_auto_elements(a127, "1");
  EXPECT_EQ(sbp_param_output(a128, buf, sizeof(buf)), 0)
      << "256 data bytes do not fit the length byte";
  // 127 elements of two bytes make 254, which the length byte can hold, and four header bytes
  // bring the reply to 258.
  EXPECT_EQ(sbp_param_output(a127, buf, sizeof(buf)), 258);
  EXPECT_EQ(buf[3], 254);

  // Any bus client can store a long binary or text value: refused, never an assertion.
  sbp_param* bin = linked(0x22, "bin", SBP_BINARY, 1, 1, nullptr);
  // The stored value decides, not the declared size of 1: 300 bytes cannot fit a 260-byte reply.
  std::vector<uint8_t> big(300, 0x5A);
  param_set_binary(bin->data[0], big.data(), static_cast<int>(big.size()));
  testing::internal::CaptureStderr();
  EXPECT_EQ(sbp_param_output(bin, buf, sizeof(buf)), 0);
  EXPECT_NE(testing::internal::GetCapturedStderr().find("param_output: buf too small for data"),
            std::string::npos);
  sbp_param* txt = linked(0x23, "txt", SBP_STRING, 255, 1, nullptr);
  // 255 characters need 256 bytes with the NUL, one more than the length byte can say. With 254
  // characters the data is 255 bytes and the reply 259.
  param_set_string(txt->data[0], std::string(255, 'x').c_str());
  EXPECT_EQ(sbp_param_output(txt, buf, sizeof(buf)), 0);
  param_set_string(txt->data[0], std::string(254, 'x').c_str());
  EXPECT_EQ(sbp_param_output(txt, buf, sizeof(buf)), 259);
}

TEST_F(SbpParam, SetPathOffersLinesAndAnswersStatus) {
  sbp_param* i16 = linked(0x30, "v", SBP_INT16, 2, 1, constraint_alloc_range(-100, 100));
  // 0xFFFD is -3 as a signed 16-bit number and lies within -100 to 100. Accepted requests return
  // their own length, here three header bytes, the length byte and two data bytes.
  auto r = request(0x30, {2, 0xFF, 0xFD});
  EXPECT_EQ(sbp_param_set_value(i16, r.data(), 6), 6);
  EXPECT_EQ(r[0], 0);
  EXPECT_EQ(lines, std::vector<std::string>{prefix() + "v.0=-3\n"});

  lines.clear();
  sbp_param* arr = linked(0x31, "arr", SBP_INT16_ARRAY, 2, 2, constraint_alloc_range(0, 10));
  // Elements are handled in order: 5 passes and its line is offered, then 11 breaks the range 0 to
  // 10 and sets status 18. The line for element 0 has gone out by then, so a refused array can
  // still have changed in part.
  r = request(0x31, {4, 0, 5, 0, 11});
  EXPECT_EQ(sbp_param_set_value(arr, r.data(), 8), 8) << "the full request length";
  EXPECT_EQ(r[0], 18);
  EXPECT_EQ(lines, std::vector<std::string>{prefix() + "arr.0=5\n"});

  lines.clear();
  sbp_param* ro = linked(0x32, "ro", SBP_INT16, 2, 1, nullptr, SBP_READONLY);
  r = request(0x32, {2, 0, 1});
  // Write access is checked before a line is built. The refusal returns four bytes, not the
  // request's six.
  EXPECT_EQ(sbp_param_set_value(ro, r.data(), 6), 4);
  EXPECT_EQ(r[0], 19);
  EXPECT_TRUE(lines.empty());

  sbp_param* s = linked(0x33, "s", SBP_STRING, 32, 1, nullptr);
  struct Case {
    std::vector<uint8_t> field;
    int status;
    int length;
  };
  // A text needs at least its NUL, so length 0 is refused. A newline inside is refused too,
  // because it ends a bus line and the rest would read as a second one. Length 40 has no data
  // behind it and gets status 2.
  for (const Case& c : {Case{{0}, 18, 4}, Case{{3, 'a', '\n', 0}, 18, 4}, Case{{40}, 2, 4},
                        Case{{3, 'o', 'k', 0}, 0, 7}}) {
    lines.clear();
    r = request(0x33, c.field);
    // The real length, without the zero padding of request(); with the padding, the case of length
    // 40 would seem to have its data.
    int len = 3 + static_cast<int>(c.field.size());
    EXPECT_EQ(sbp_param_set_value(s, r.data(), len), c.length);
    EXPECT_EQ(r[0], c.status);
    EXPECT_EQ(lines.size(), c.status == 0 ? 1u : 0u);
  }
  EXPECT_EQ(lines, std::vector<std::string>{prefix() + "s.0=ok\n"});
}

TEST_F(SbpParam, LineThatWouldNotFitItsRoomIsRefused) {
  // A long core name plus a long text exceed the 320-byte line room.
  std::string name(70, 'n');
  // The prefix takes 7 characters, the name with ".0" 72, '=' one, the text 254 and the newline
  // one: 335 in all.
  sbp_param* s = linked(0x40, name.c_str(), SBP_STRING, 255, 1, nullptr);
  std::vector<uint8_t> field = {255};
  field.insert(field.end(), 254, 'v');
  field.push_back(0);
  auto r = request(0x40, {});
  // The padding is cut off again so that the field follows the three header bytes directly; the
  // request is then 3 + 256 = 259 bytes long.
  r.resize(3);
  r.insert(r.end(), field.begin(), field.end());
  EXPECT_EQ(sbp_param_set_value(s, r.data(), 259), 4);
  EXPECT_EQ(r[0], 18);
  EXPECT_TRUE(lines.empty()) << "nothing cut is offered";
}

TEST_F(SbpParam, ElementSetChecksLengthsAgainstTheRequest) {
  sbp_param* arr = linked(0x50, "e", SBP_INT16_ARRAY, 2, 3, nullptr);
  // After the OID come a two-byte index, a length byte and the data: element 2, two bytes, 0xFFFE,
  // which is -2.
  auto r = request(0x50, {0, 2, 2, 0xFF, 0xFE});
  EXPECT_EQ(sbp_param_set_element(arr, r.data(), 8), 8);
  EXPECT_EQ(lines, std::vector<std::string>{prefix() + "e.2=-2\n"});
  struct Case {
    std::vector<uint8_t> rest;
    int len;
    int status;
  };
  // In turn: index 3 of three elements; a length of 4 with two bytes behind it; two bytes promised
  // and one sent; and no length byte at all. The first gets status 21, the others 2, and each
  // reply ends after the index.
  for (const Case& c : {Case{{0, 3, 2, 0, 1}, 8, 21}, Case{{0, 0, 4, 0, 1}, 8, 2},
                        Case{{0, 0, 2, 0}, 7, 2}, Case{{0, 0}, 5, 2}}) {
    lines.clear();
    r = request(0x50, c.rest);
    EXPECT_EQ(sbp_param_set_element(arr, r.data(), c.len), 5);
    EXPECT_EQ(r[0], c.status);
    EXPECT_TRUE(lines.empty());
  }
}

TEST_F(SbpParam, DescriptorFallbacks) {
  sbp_param* p = linked(0x60, "hidden", SBP_INT16, 2, 1, nullptr);
  sbp_param_set_visible(p, 0);
  uint8_t buf[260];
  ASSERT_GT(sbp_param_get_descriptor(p, buf, sizeof(buf)), 0);
  EXPECT_EQ(buf[9], 2);

  constraint* huge = constraint_alloc_choices(20);
  // Twenty texts of 25 characters are 500 bytes before any overhead, more than the buffer holds,
  // so the descriptor falls back to a one-choice error text.
  for (int i = 0; i < 20; ++i) constraint_add_choice(huge, i, "a rather long choice text");
  sbp_param* q = sbp_param_alloc_with_slot(slot, 0x61, "q", SBP_INT16, 2, 1, 0, 3, 1, huge);
  testing::internal::CaptureStdout();
  int n = sbp_param_get_descriptor(q, buf, sizeof(buf));
  EXPECT_NE(testing::internal::GetCapturedStdout().find("PARAM: q (0061) Constraint is too large"),
            std::string::npos);
  ASSERT_GT(n, 0);
  EXPECT_EQ(buf[9], 12);
  // Eleven fixed bytes and "q" with its NUL put the constraint at offset 13.
  EXPECT_EQ(buf[13], 2) << "the fallback choice constraint follows the name";
  EXPECT_EQ(n, 11 + 2 + static_cast<int>(3 + 3 + std::strlen(sbp_constraint_error_text) + 1));

  // A name so long that even the fallback cannot fit gets no reply.
  std::string long_name(200, 'L');
  sbp_param* r = sbp_param_alloc_with_slot(slot, 0x62, long_name.c_str(), SBP_INT16, 2, 1, 0, 3, 1,
                                           constraint_alloc_null());
  constraint_free(
      sbp_param_set_constraint(r, constraint_alloc_range(0, 1)));  // the old one is ours
  testing::internal::CaptureStdout();
  // Eleven fixed bytes, 201 for the name with its NUL and six for the range constraint fit into
  // 260.
  EXPECT_EQ(sbp_param_get_descriptor(r, buf, sizeof(buf)), 11 + 201 + 6);
  testing::internal::GetCapturedStdout();
  // 11 + 246 = 257 leaves three bytes, too few for the range and for the fallback.
  sbp_param_set_name(r, std::string(245, 'L').c_str());
  testing::internal::CaptureStdout();
  EXPECT_EQ(sbp_param_get_descriptor(r, buf, sizeof(buf)), 0);
  testing::internal::GetCapturedStdout();
}

TEST_F(SbpParam, DisplayOrderIsASnapshot) {
  // The name sorts last, yet this OID is expected in front, so the result shows that the name
  // alone does not decide.
  sbp_param* lead = sbp_param_alloc_with_slot(slot, 0xFF07, "zz", SBP_INT16, 2, 0, 0, 3, 1,
                                              constraint_alloc_null());
  sbp_param* b = linked(0x71, "b", SBP_INT16, 2, 1, nullptr);
  sbp_param* a = linked(0x72, "a", SBP_INT16, 2, 1, nullptr);
  // With both volatile, a and b come after the persistent x. They were made in the order b, a, so
  // 0x72 before 0x71 shows that the name orders them and not the OID.
  param_set_volatile(a->data[0]);
  param_set_volatile(b->data[0]);
  sbp_param* persistent = linked(0x73, "x", SBP_INT16, 2, 1, nullptr);
  sbp_param_sort_slot(slot);
  uint8_t buf[260];
  ASSERT_EQ(sbp_param_get_oids(slot, buf, sizeof(buf), 0), 4 + 8);
  const uint8_t want[] = {0xFF, 0x07, 0x00, 0x73, 0x00, 0x72, 0x00, 0x71};
  EXPECT_EQ(0, std::memcmp(buf + 4, want, sizeof(want)));
  // Changing what the key was made of moves nothing and breaks nothing.
  sbp_param_set_name(lead, "aaa");
  param_set_persist_level(persistent->data[0], 0);
  // A second sort must not pick up the new name or the new level: the order stays as the first
  // call found it.
  sbp_param_sort_slot(slot);
  ASSERT_EQ(sbp_param_get_oids(slot, buf, sizeof(buf), 0), 4 + 8);
  EXPECT_EQ(0, std::memcmp(buf + 4, want, sizeof(want)));
  // Removal has to find b in an order whose keys no longer match the current names and levels.
  sbp_param_free(b);
  ASSERT_EQ(sbp_param_get_oids(slot, buf, sizeof(buf), 0), 4 + 6);
  // Position 2 of the remaining three leaves one OID, whose low byte is at offset 5.
  EXPECT_EQ(sbp_param_get_oids(slot, buf, sizeof(buf), 2), 4 + 2);
  EXPECT_EQ(buf[5], 0x72);
}

TEST(SbpParamScale, RoundIsHalfAwayFromZeroAndNeverOverflows) {
  EXPECT_EQ(sbp_param_round(2.5), 3);
  EXPECT_EQ(sbp_param_round(-2.5), -3);
  EXPECT_EQ(sbp_param_round(0.49), 0);
  // Converting a double outside the int range is undefined in C++, so the result has to be clamped
  // before the cast.
  EXPECT_EQ(sbp_param_round(1e300), INT_MAX);
  EXPECT_EQ(sbp_param_round(-1e300), INT_MIN);
}

// Constraint encodings, checks and lookups.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "sbp/constraint.h"
#include "sbp/ext_obj.h"

namespace {

// constraint_get returns the number of bytes it wrote, and the vector is cut to that. A constraint
// that does not fit in 512 bytes would come back empty.
std::vector<uint8_t> encode(const constraint* c) {
  std::vector<uint8_t> out(512);
  int n = constraint_get(c, out.data(), static_cast<int>(out.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// The + 1 copies the terminating zero too, because texts travel with it and their length bytes
// count it.
std::vector<uint8_t> bytes_with_text(std::vector<uint8_t> head, const char* text) {
  head.insert(head.end(), text, text + std::strlen(text) + 1);
  return head;
}

// Puts a number where the choice list expects a text pointer. Such an item is not a choice itself
// but sets the value of the choice after it.
#define ITEM(v) reinterpret_cast<const char*>(static_cast<uintptr_t>(v))

struct EncodingCase {
  const char* what;
  // A function rather than a ready constraint, so each one is built just before its check and
  // freed right after. Lambdas without captures convert to this type.
  constraint* (*make)();
  std::vector<uint8_t> golden;
};

// After the type come the number of bytes that follow (0x13, or 19 of 21), the number of choices,
// and for each choice a two-byte value, the text length and the text. "Static" with its zero is 7
// bytes long.
std::vector<uint8_t> static_dhcp() {
  std::vector<uint8_t> g = bytes_with_text({0x02, 0x13, 0x02, 0x00, 0x00, 0x07}, "Static");
  std::vector<uint8_t> tail = bytes_with_text({0x00, 0x01, 0x05}, "DHCP");
  g.insert(g.end(), tail.begin(), tail.end());
  return g;
}

// String choices carry no values, only a length and a text each. The second byte again counts what
// follows: 9 of 11 bytes.
std::vector<uint8_t> string_choices_golden() {
  std::vector<uint8_t> g = bytes_with_text({0x04, 0x09, 0x00, 0x02, 0x02}, "a");
  std::vector<uint8_t> tail = bytes_with_text({0x03}, "bc");
  g.insert(g.end(), tail.begin(), tail.end());
  return g;
}

}  // namespace

TEST(SbpConstraint, EncodingsMatchTheWireLayout) {
  // Numbers are sent high byte first in two's complement, so -5 is FF FB in 16 bits and -10 is FF
  // FF FF F6 in 32. The value 70000 is 0x00011170: the 32-bit range sends all of it, while a
  // choice sends just 11 70.
  const std::vector<EncodingCase> cases = {
      {"null", [] { return constraint_alloc_null(); }, {0x00, 0x00}},
      {"range 0..100",
       [] { return constraint_alloc_range(0, 100); },
       {0x01, 0x04, 0x00, 0x00, 0x00, 0x64}},
      {"range step32 -10..10/2",
       [] { return constraint_alloc_range_step32(-10, 10, 2); },
       {0x01, 0x0C, 0xFF, 0xFF, 0xFF, 0xF6, 0x00, 0x00, 0x00, 0x0A, 0x00, 0x00, 0x00, 0x02}},
      {"range32 -1..70000",
       [] { return constraint_alloc_range32(-1, 70000); },
       {0x01, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x01, 0x11, 0x70}},
      {"range step16 1..9/2",
       [] { return constraint_alloc_range_step(1, 9, 2); },
       {0x01, 0x06, 0x00, 0x01, 0x00, 0x09, 0x00, 0x02}},
      {"range scaled16",
       [] { return constraint_alloc_range_scaled(-5, 5, 10, 3); },
       {0x01, 0x08, 0xFF, 0xFB, 0x00, 0x05, 0x00, 0x0A, 0x00, 0x03}},
      {"range scaled32",
       [] { return constraint_alloc_range_scaled32(0, 1, 2, 3); },
       {0x01, 0x10, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3}},
      {"choices Static DHCP",
       [] { return constraint_alloc_choices_list(0, "Static", "DHCP", nullptr); }, static_dhcp()},
      {"choice long 70000 sent as low 16 bits",
       [] {
         constraint* c = constraint_alloc_choices_long(1);
         constraint_add_choice(c, 70000, "x");
         return c;
       },
       bytes_with_text({0x03, 0x07, 0x00, 0x01, 0x11, 0x70, 0x02}, "x")},
      {"string choices a bc",
       [] { return constraint_alloc_string_choices_list("a", "bc", nullptr); },
       string_choices_golden()},
      {"alarm two bits",
       [] { return __constraint_alloc_alarm(2, "A", 1, "B", -1); },
       {0x0A, 0x0B, 0x02, 0x00, 0x02, 0x02, 'A', 0x00, 0x01, 0x01, 0x02, 'B', 0x00}},
  };
  for (const EncodingCase& c : cases) {
    constraint* con = c.make();
    EXPECT_EQ(encode(con), c.golden) << c.what;
    // The size is computed separately from the encoding, so the two must be kept in step whenever
    // a layout changes.
    EXPECT_EQ(constraint_size(con), static_cast<int>(c.golden.size())) << c.what;
    constraint_free(con);
  }
}

TEST(SbpConstraint, PanelAlarmEncodesBitsInOrderWithSeverities) {
  // The arguments after the first are pairs of severity and text, ended by -1. The bit number is
  // the position of the pair, so inserting a pair renumbers all that follow it.
  constraint* c =
      __constraint_alloc_alarm(2, "Fan", 2, "PSU 1", 2, "PSU 2", 1, "Temp", 0, "Link", -1);
  std::vector<uint8_t> e = encode(c);
  ASSERT_GE(e.size(), 3u);
  EXPECT_EQ(e[0], 10);
  EXPECT_EQ(e[2], 5);
  const int severities[] = {2, 2, 2, 1, 0};
  // Skips the type, the size and the number of bits.
  size_t pos = 3;
  for (int bit = 0; bit < 5; ++bit) {
    ASSERT_LT(pos + 2, e.size());
    EXPECT_EQ(e[pos], bit);
    EXPECT_EQ(e[pos + 1], severities[bit]);
    // An entry is bit, severity, text length and text. "Fan" with its zero takes 3 + 4 = 7 bytes,
    // so the second entry starts at 10.
    pos += 3 + e[pos + 2];
  }
  // Ending exactly at the end shows that the length bytes are right and nothing trails the last
  // entry.
  EXPECT_EQ(pos, e.size());
  EXPECT_EQ(static_cast<int>(e[1]), constraint_size(c) - 2);
  constraint_free(c);
}

TEST(SbpConstraint, ChoiceListValuesAndEncodingRoom) {
  // The number 5 applies to "A", and "B" goes on from there with 6. The number itself is not
  // counted as a choice.
  constraint* c = constraint_alloc_choices_list(0, ITEM(5), "A", "B", nullptr);
  EXPECT_EQ(constraint_get_choice_value(c, "A", -1), 5);
  EXPECT_EQ(constraint_get_choice_value(c, "B", -1), 6);
  EXPECT_EQ(constraint_get_num_choices(c), 2);
  uint8_t small[4];
  EXPECT_EQ(constraint_get(c, small, sizeof(small)), 0) << "too small a room writes nothing";
  constraint_free(c);

  // Without a leading number the values start at 0.
  c = constraint_alloc_choices_list(0, "Static", "DHCP", nullptr);
  EXPECT_EQ(constraint_get_choice_value(c, "DHCP", 9), 1);
  // The last argument is what a lookup returns for an unknown text. Here 9 cannot be mistaken for
  // a real choice.
  EXPECT_EQ(constraint_get_choice_value(c, "Nothing", 9), 9);
  EXPECT_STREQ(constraint_get_choice_element(c, 0), "Static");
  EXPECT_EQ(constraint_get_choice_element(c, 7), nullptr);
  constraint_free(c);
}

TEST(SbpConstraint, CheckTable) {
  struct Case {
    constraint* c;
    int value;
    bool passes;
  };
  constraint* r100 = constraint_alloc_range(-100, 100);
  constraint* r10 = constraint_alloc_range(0, 10);
  constraint* ch = constraint_alloc_choices_list(0, "off", "on", nullptr);
  constraint* step = constraint_alloc_range_step(0, 10, 2);
  // Each row holds a borrowed pointer. Several rows share a constraint, so they are freed once,
  // after the loop. The null row expects a missing constraint to let the value pass.
  const Case cases[] = {
      {r100, -5, true},
      {r100, 101, false},
      {r100, 0xFFFB, true},  // 0xFFFB is -5 for a signed
                             // range
      {r10, 11, false},
      {r10, 10, true},
      {r10, 0xFFFB, false},
      {ch, 1, true},
      {ch, 2, false},
      {step, 1000, true},
      {nullptr, 12345, true},
  };
  for (const Case& k : cases) EXPECT_EQ(constraint_check(k.c, k.value), k.passes) << k.value;
  for (constraint* c : {r100, r10, ch, step}) constraint_free(c);
}

TEST(SbpConstraint, TabbedChoicesLeaveTheCallersTextAlone) {
  const std::string original = "red\tgreen\tblue";
  // A separate copy, so that splitting at the tabs inside the caller's buffer would show as a
  // difference from the original.
  std::string text = original;
  constraint* c = constraint_alloc_choices_tabbed(text.c_str());
  EXPECT_EQ(text, original);
  EXPECT_EQ(c->type, CHOICE_LONG);
  EXPECT_EQ(constraint_get_num_choices(c), 3);
  // Values follow the order in the text from 0: red 0, green 1, blue 2.
  EXPECT_EQ(constraint_get_choice_value(c, "blue", -1), 2);
  constraint_free(c);
}

TEST(SbpConstraint, ReallocRangeNeverDividesByZeroOrOverflows) {
  constraint* c = constraint_alloc_range(0, 100);
  // The result is the new width divided by the old one, 50 / 100, and the constraint itself takes
  // the new limits.
  EXPECT_DOUBLE_EQ(constraint_realloc_range(c, 0, 50), 0.5);
  EXPECT_EQ(c->range.max, 50);
  constraint_free(c);

  c = constraint_alloc_range(7, 7);  // zero-wide old range
  // There is no old width to divide by, so the factor falls back to 1.
  EXPECT_DOUBLE_EQ(constraint_realloc_range(c, 0, 10), 1.0);
  constraint_free(c);

  // This width is 4294967295, which does not fit in an int. The factor is about 2.3e-10, so a
  // width that wrapped to a small or negative number would miss the bounds below.
  c = constraint_alloc_range32(INT32_MIN, INT32_MAX);
  double f = constraint_realloc_range(c, 0, 1);
  EXPECT_GT(f, 0.0);
  EXPECT_LT(f, 1e-9);
  constraint_free(c);

  c = constraint_alloc_range(0, 1);
  // A new range of zero width is refused by an assertion. It fires in a child process, so c is
  // still valid here and has to be freed.
  EXPECT_DEATH(constraint_realloc_range(c, 3, 3), "min != max");
  constraint_free(c);
}

TEST(SbpConstraint, ExtendedLooksThroughItsObject) {
  constraint* shared = constraint_alloc_choices_list(0, "x", "y", nullptr);
  ext_obj* obj = ext_obj_alloc_constraint_with_slot(5, 0x0042, shared);
  constraint* ref = constraint_alloc_extended(obj);
  // The reference sends only the id of the object, not the choices behind it. Checks and lookups
  // still go through to the shared constraint, as the next lines show.
  EXPECT_EQ(encode(ref), (std::vector<uint8_t>{0x0B, 0x02, 0x00, 0x42}));
  EXPECT_TRUE(constraint_is_choice(ref));
  EXPECT_FALSE(constraint_check(ref, 2));
  EXPECT_EQ(constraint_get_choice_value(ref, "y", -1), 1);

  // Replacing the shared constraint re-encodes the object's body.
  constraint* replacement = constraint_alloc_range(0, 9);
  // The old constraint is handed back and the caller has to free it.
  EXPECT_EQ(constraint_set_extended(ref, replacement), shared);
  // Two bytes of id and the six of a 16-bit range. The encoded constraint therefore starts at
  // data[2] with its type.
  EXPECT_EQ(obj->size, 2u + 6u);
  EXPECT_EQ(obj->data[2], 0x01);
  constraint_free(shared);
  // Reference, object and replacement are freed by separate calls; freeing the reference does not
  // free what it refers to.
  constraint_free(ref);
  ext_obj_free(obj);
  constraint_free(replacement);
}

TEST(SbpConstraint, MibSyntaxAndDescriptionTexts) {
  constraint* r = constraint_alloc_range(-3, 7);
  testing::internal::CaptureStdout();
  constraint_print_mib_syntax(r);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "(-3..7)");
  constraint_free(r);

  constraint* ch = constraint_alloc_choices_list(0, "Static IP", "DHCP", nullptr);
  testing::internal::CaptureStdout();
  constraint_print_mib_syntax(ch);
  // Names become MIB identifiers: the space is dropped and the first letter made lower case, so
  // "DHCP" turns into "dHCP".
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            " {\n    staticIP             (0),\n    dHCP                 (1)\n  }");
  constraint_free(ch);

  constraint* a = __constraint_alloc_alarm(1, "Fan", 1, "Power", -1);
  testing::internal::CaptureStdout();
  // Each bit is printed as its mask, bit 0 as 0x0001 and bit 1 as 0x0002, without the severities.
  constraint_print_mib_description(a);
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "\n    This status parameter is a bitfield where each bit\n"
      "    indicates a specific status. A value of zero means OK.\n"
      "    The status bits are defined as follows:\n      0x0001 - Fan\n      0x0002 - Power\n"
      "    All other values are undefined.");
  constraint_free(a);
}

TEST(SbpConstraint, MisuseIsAnAssertion) {
  // Room for one choice is fixed at allocation, and a second one fails the assertion instead of
  // growing the table.
  constraint* c = constraint_alloc_choices(1);
  constraint_add_choice(c, 0, "one");
  EXPECT_DEATH(constraint_add_choice(c, 1, "two"), "num_choices < c->choice.max_choices");
  constraint* r = constraint_alloc_range(0, 1);
  EXPECT_DEATH(constraint_add_choice(r, 1, "x"), "constraint_is_choice");
  constraint_free(c);
  constraint_free(r);
}

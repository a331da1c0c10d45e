// MIB numbering, identifiers, SNMP replies and the printed object-ID table.
#include "mib/mib.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mib/sbp_param_snmp.h"
#include "param.h"
#include "sbp/constraint.h"
#include "sbp/menu.h"
#include "sbp/sbp_link.h"
#include "sbp/sbp_param.h"

namespace {
// Runs the printer under stdout capture, because the result goes to stdout rather than back to the
// caller; padding is therefore part of the returned text.
std::string identifier(const char* text, int width) {
  testing::internal::CaptureStdout();
  mib_print_identifier(text, width);
  return testing::internal::GetCapturedStdout();
}
}  // namespace

// The expected texts fix the conversion rules: separators vanish and the letter after one is
// raised, the first letter is lowered, and a leading digit gets a "v" in front. The width pads on
// the right without cutting: "Panel Name" becomes nine letters plus eleven spaces for width 20,
// while "aBCDef" keeps its six letters at width 3.
TEST(MibIdentifier, Table) {
  struct Case {
    const char* text;
    int width;
    const char* want;
  };
  const Case cases[] = {
      {"id.panel_name", 0, "idPanelName"},
      {"5V Rail", 0, "v5VRail"},
      {"Panel Name", 20, "panelName           "},
      {"__x", 0, "x"},
      {"ABC def", 3, "aBCDef"},
      {"", 2, "  "},
  };
  for (const Case& c : cases) EXPECT_EQ(identifier(c.text, c.width), c.want) << c.text;
}

TEST(MibBase, InitSetAndReply) {
  // The reset has to come before mib_init_snmp, since a second init in the same process dies, as
  // the death check below shows.
  mib_reset_for_test();
  EXPECT_STREQ(mib_init_snmp("panelhost4410", "30"), "61837.1.1.30");
  EXPECT_STREQ(mib_get_module_name(), "panelhost4410");
  EXPECT_STREQ(mib_get_suffix(), "30");
  uint8_t buf[260];
  // Two header bytes, the 12 characters of "61837.1.1.30" and the terminating NUL make 15. The
  // second header byte counts the text with its NUL, hence 0x0D.
  ASSERT_EQ(sbp_param_get_snmp_base(buf, sizeof(buf)), 15);
  EXPECT_EQ(buf[0], 0);
  EXPECT_EQ(buf[1], 0x0D);
  EXPECT_STREQ(reinterpret_cast<char*>(buf + 2), "61837.1.1.30");
  EXPECT_DEATH(mib_init_snmp("again", "1"), "snmp_base");
  // The death check ran in a child process, so the base is still the first one here; unlike init,
  // the setter may replace it.
  mib_set_snmp_base("1.2.3");
  EXPECT_STREQ(mib_get_snmp_base(), "1.2.3");
}

TEST(MibBase, BigEndianWriters) {
  uint8_t b[4];
  // The value is wider than 16 bits and loses its top part: 0x12345 leaves 0x2345, written as 0x23
  // then 0x45.
  EXPECT_EQ(write_u16_be(b, 0x12345), 2);
  EXPECT_EQ(b[0], 0x23);
  EXPECT_EQ(b[1], 0x45);
  EXPECT_EQ(write_u32_be(b, 0xA1B2C3D4u), 4);
  EXPECT_EQ(0, std::memcmp(b, "\xA1\xB2\xC3\xD4", 4));
}

TEST(MibSnmp, ParameterAttributeReplies) {
  // This test and the dump tests below each use a slot of their own, 90 to 93, so parameters left
  // by one do not show up in another's output.
  menu_alloc_with_slot(90, 0, 0, -1, "M");
  sbp_param* p = sbp_param_alloc_with_slot(90, 0x0201, "Level", SBP_INT16, 2, 1, 0, 3, 1,
                                           constraint_alloc_null());
  // Bytes 1 and 2 carry the parameter's ID 0x0201, high byte first, and come back unchanged in the
  // replies compared below.
  uint8_t buf[260] = {0, 0x02, 0x01};
  // With no attribute set the reply is just the three header bytes, and for the OID the first of
  // them becomes 17.
  EXPECT_EQ(sbp_param_get_snmp_oid(p, buf, sizeof(buf)), 3);
  EXPECT_EQ(buf[0], 17);
  EXPECT_EQ(sbp_param_get_snmp_trap(p, buf, sizeof(buf)), 3);
  EXPECT_EQ(sbp_param_get_snmp_type(p, buf, sizeof(buf)), 3);
  EXPECT_STREQ(sbp_param_get_snmp_desc(p), "No description available");

  sbp_param_set_snmp_oid(p, "1.2.3");
  // Three header bytes, a length byte of 6 and "1.2.3" with its NUL make 10. The buffer held 17 in
  // front earlier, so the expected 0 must have been written anew.
  ASSERT_EQ(sbp_param_get_snmp_oid(p, buf, sizeof(buf)), 10);
  EXPECT_EQ(0, std::memcmp(buf,
                           "\x00\x02\x01\x06"
                           "1.2.3\0",
                           10));
  sbp_param_set_snmp_type(p, 4);
  // The type is a single byte, so the reply is the header, a length of 1 and the value 4.
  ASSERT_EQ(sbp_param_get_snmp_type(p, buf, sizeof(buf)), 5);
  EXPECT_EQ(0, std::memcmp(buf, "\x00\x02\x01\x01\x04", 5));
}

TEST(MibDump, CTableLinesAlignTheirComments) {
  menu_alloc_with_slot(91, 0, 0, -1, "M");
  param_set_volatile(param_register_string(91, "id.supplier"));
  sbp_param* supplier = sbp_param_alloc_with_slot(91, 0x0102, "Supplier", SBP_STRING, 32, 0, 0, 3,
                                                  1, constraint_alloc_null());
  sbp_param_link_bus("id.supplier", supplier);
  // Allocated after 0x0102 but expected first in the table, which shows that mode 0 prints by ID
  // and not by order of creation.
  sbp_param_alloc_with_slot(91, 0x0101, "Bare", SBP_INT16, 2, 0, 0, 3, 1, constraint_alloc_null());
  testing::internal::CaptureStdout();
  sbp_param_dump_c_table(91, 0);
  std::string out = testing::internal::GetCapturedStdout();
  // Both comments start after 41 characters: the "Bare" row takes 24 and gets 17 spaces, the
  // "Supplier" row takes 28 and gets 13. "Bare" has no linked bus parameter, so its comment stays
  // empty.
  EXPECT_EQ(out, std::string("/*\n * QDK Object IDs\n */\n\n#define NUM_PARAM 2\n\nstruct param "
                             "{\n    int oid;\n    char *name;\n") +
                     "} params_oid[NUM_PARAM] = {\n" + "    { 0x0101, \"Bare\" }, " +
                     std::string(17, ' ') + "// \n" + "    { 0x0102, \"Supplier\" }, " +
                     std::string(13, ' ') + "// [0] id.supplier\n" + "};\n");
  // The display order walk prints nothing before the slot is sorted.
  testing::internal::CaptureStdout();
  sbp_param_dump_c_table(91, 1);
  EXPECT_NE(testing::internal::GetCapturedStdout().find("#define NUM_PARAM 0"), std::string::npos);
}

TEST(MibDump, ObjectDefinitionFragment) {
  mib_reset_for_test();
  mib_init_snmp("dev", "7");
  menu_alloc_with_slot(92, 0, 0, -1, "M");
  sbp_param* p = sbp_param_alloc_with_slot(92, 0x0301, "Fan Speed", SBP_INT16, 2, 1, 0, 3, 1,
                                           constraint_alloc_range(0, 9));
  // Just the tail "4.5" of this OID appears in the definition, placed under devProductEntry; the
  // "dev" prefix comes from the module name given to init.
  sbp_param_set_snmp_oid(p, "1.2.3.4.5");
  sbp_param_set_snmp_desc(p, "Speed");
  testing::internal::CaptureStdout();
  sbp_param_dump_snmp(92, 2);
  EXPECT_EQ(
      testing::internal::GetCapturedStdout(),
      "devFanSpeed   OBJECT-TYPE\n  SYNTAX      INTEGER(0..9)\n  MAX-ACCESS  read-write\n"
      "  STATUS      current\n  DESCRIPTION\n    \"Speed.\"\n  ::= { devProductEntry 4.5 }\n\n");
  testing::internal::CaptureStdout();
  sbp_param_dump_snmp(92, 1);
  // The sequence entry pads the 11-character name to 24 columns, hence 13 spaces, and begins with
  // the line break instead of ending with one.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "\n  devFanSpeed" + std::string(13, ' ') + "INTEGER");
}

TEST(MibDump, NotificationFragments) {
  mib_reset_for_test();
  mib_init_snmp("dev", "7");
  menu_alloc_with_slot(93, 0, 0, -1, "M");
  sbp_param* a = sbp_param_alloc_with_slot(93, 0x0401, "Temp A", SBP_INT16, 2, 0, 0, 3, 1,
                                           constraint_alloc_null());
  sbp_param* b = sbp_param_alloc_with_slot(93, 0x0402, "Temp-B", SBP_INT16, 2, 0, 0, 3, 1,
                                           constraint_alloc_null());
  sbp_param_alloc_with_slot(93, 0x0403, "No SNMP", SBP_INT16, 2, 0, 0, 3, 1,
                            constraint_alloc_null());
  // Temp A has a trap and an OID, Temp-B just an OID, and the third parameter neither. Mode 3
  // therefore lists two names, modes 0 and 4 one, and "No SNMP" appears nowhere. The 12 in the
  // expected text is the last part of the trap "0.12".
  sbp_param_set_snmp_trap(a, "0.12");
  sbp_param_set_snmp_oid(a, "1.2.3.4.5.6.7");
  sbp_param_set_snmp_oid(b, "1.2.3.4.5.6.8");
  struct Case {
    int mode;
    std::string want;
  };
  const Case cases[] = {
      {0,
       "devTempAEvent   NOTIFICATION-TYPE\n  OBJECTS { devTempA }\n  STATUS current\n  "
       "DESCRIPTION\n"
       "    \"An indication that No description available has changed.\n"
       "    The current status is reported in devTempA.\"\n  ::= { devCardNotifications 12 }\n\n"},
      {3, ",\n              devTempA,\n              devTempB"},
      // Only the notifications mode 0 defines: Temp-B has no trap.
      {4, "\n               devTempAEvent"},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    sbp_param_dump_snmp(93, c.mode);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.want) << c.mode;
  }
}

// The object-ID dump's MIB fragments, wrapped in a module frame, make an
// SMIv2 module that smilint accepts without errors or severe warnings:
// numbers, strings, choices, alarms, and notifications for some of the
// parameters only. The SMIv2 base modules come from tests/mibs (Debian ships
// smilint without the IETF modules).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "mib/mib.h"
#include "mib/sbp_param_snmp.h"
#include "process_guard.h"
#include "sbp/constraint.h"
#include "sbp/menu.h"
#include "sbp/sbp_param.h"

namespace {

constexpr int kSlot = 94;

// The dump prints to stdout, so a capture turns it into a string. Each call opens and closes its
// own capture, so it does not matter in which order module_text evaluates its dumps.
std::string dump(int mode) {
  testing::internal::CaptureStdout();
  sbp_param_dump_snmp(kSlot, mode);
  return testing::internal::GetCapturedStdout();
}

// What a product's MIB puts around the fragments: imports, the module
// identity, the table the columns live in, and the conformance groups.
std::string module_text() {
  // The frame must agree with the fragments: they use the prefix "dev" and hang their numbers
  // below devCardNotifications and devProductEntry. Mode 1 ends without a comma, so the index
  // column brings its own, while mode 3 begins with one and needs devProductCount before it. The
  // index takes number 100, clear of the columns 1 to 5.
  return "DEV-MIB DEFINITIONS ::= BEGIN\n\n"
         "IMPORTS\n"
         "  MODULE-IDENTITY, OBJECT-TYPE, NOTIFICATION-TYPE, Integer32, enterprises FROM "
         "SNMPv2-SMI\n"
         "  MODULE-COMPLIANCE, OBJECT-GROUP, NOTIFICATION-GROUP FROM SNMPv2-CONF;\n\n"
         "devMIB MODULE-IDENTITY\n"
         "  LAST-UPDATED \"202601010000Z\"\n"
         "  ORGANIZATION \"Test\"\n"
         "  CONTACT-INFO \"Test\"\n"
         "  DESCRIPTION \"A product's parameters.\"\n"
         "  REVISION \"202601010000Z\"\n"
         "  DESCRIPTION \"First version.\"\n"
         "  ::= { enterprises 61837 1 1 7 }\n\n"
         "devCardNotifications OBJECT IDENTIFIER ::= { devMIB 0 }\n"
         "devConformance OBJECT IDENTIFIER ::= { devMIB 3 }\n\n"
         "devProductCount OBJECT-TYPE\n"
         "  SYNTAX      Integer32 (0..16)\n"
         "  MAX-ACCESS  read-only\n"
         "  STATUS      current\n"
         "  DESCRIPTION \"Number of products.\"\n"
         "  ::= { devMIB 1 }\n\n"
         "devProductTable OBJECT-TYPE\n"
         "  SYNTAX      SEQUENCE OF DevProductEntry\n"
         "  MAX-ACCESS  not-accessible\n"
         "  STATUS      current\n"
         "  DESCRIPTION \"The products.\"\n"
         "  ::= { devMIB 2 }\n\n"
         "devProductEntry OBJECT-TYPE\n"
         "  SYNTAX      DevProductEntry\n"
         "  MAX-ACCESS  not-accessible\n"
         "  STATUS      current\n"
         "  DESCRIPTION \"One product.\"\n"
         "  INDEX       { devProductIndex }\n"
         "  ::= { devProductTable 1 }\n\n"
         "DevProductEntry ::= SEQUENCE {" +
         dump(1) +
         ",\n  devProductIndex      Integer32\n}\n\n"
         "devProductIndex OBJECT-TYPE\n"
         "  SYNTAX      Integer32 (1..16)\n"
         "  MAX-ACCESS  not-accessible\n"
         "  STATUS      current\n"
         "  DESCRIPTION \"The product's slot.\"\n"
         "  ::= { devProductEntry 100 }\n\n" +
         dump(2) + dump(0) +
         "devObjectGroup OBJECT-GROUP\n"
         "  OBJECTS { devProductCount" +
         dump(3) +
         " }\n"
         "  STATUS      current\n"
         "  DESCRIPTION \"The objects.\"\n"
         "  ::= { devConformance 1 }\n\n"
         "devNotificationGroup NOTIFICATION-GROUP\n"
         "  NOTIFICATIONS {" +
         dump(4) +
         " }\n"
         "  STATUS      current\n"
         "  DESCRIPTION \"The notifications.\"\n"
         "  ::= { devConformance 2 }\n\n"
         "devCompliance MODULE-COMPLIANCE\n"
         "  STATUS      current\n"
         "  DESCRIPTION \"All of it.\"\n"
         "  MODULE\n"
         "    MANDATORY-GROUPS { devObjectGroup, devNotificationGroup }\n"
         "  ::= { devConformance 4 }\n\n"
         "END\n";
}

}  // namespace

TEST(MibSmilint, FragmentsInAModuleFramePassSmilint) {
  // mib_init_snmp asserts that no base is set, so one left by an earlier test in this process has
  // to go first.
  mib_reset_for_test();
  mib_init_snmp("dev", "7");
  menu_alloc_with_slot(kSlot, 0, 0, -1, "M");
  struct Column {
    uint16_t oid;
    const char* name;
    int type, size;
    constraint* constr;
    const char* snmp_oid;
    const char* trap;  // null: no notification
  };
  // The dump cuts six characters from snmp_oid and two from trap, so these rows become columns 1
  // to 5 and notifications 1, 3 and 5. Rows with and without a trap check that modes 0 and 4 pick
  // the same parameters.
  const Column columns[] = {
      {0x0501, "Fan Speed", SBP_INT16, 2, constraint_alloc_range(0, 9), "1.2.1.1", "0.1"},
      {0x0502, "Panel Name", SBP_STRING, 32, constraint_alloc_null(), "1.2.1.2", nullptr},
      {0x0503, "Mode", SBP_INT16, 2, constraint_alloc_choices_list(0, "Off", "On", "Auto", nullptr),
       "1.2.1.3", "0.3"},
      {0x0504, "Status", SBP_INT32, 4,
       __constraint_alloc_alarm(2, "PSU 1", 2, "PSU 2", -1, static_cast<const char*>(nullptr)),
       "1.2.1.4", nullptr},
      {0x0505, "Count", SBP_INT32, 4, constraint_alloc_range32(0, 100000), "1.2.1.5", "0.5"},
  };
  for (const Column& c : columns) {
    sbp_param* p =
        sbp_param_alloc_with_slot(kSlot, c.oid, c.name, c.type, c.size, 1, 0, 3, 1, c.constr);
    // This text is what brings the parameter into modes 1, 2 and 3.
    sbp_param_set_snmp_oid(p, c.snmp_oid);
    // The name doubles as the description, giving "An indication that Fan Speed has changed."
    sbp_param_set_snmp_desc(p, c.name);
    // The setter asserts a non-null value, so Panel Name and Status skip it and get no
    // notification.
    if (c.trap) sbp_param_set_snmp_trap(p, c.trap);
  }
  // A parameter without SNMP attributes adds nothing.
  sbp_param_alloc_with_slot(kSlot, 0x0506, "Hidden", SBP_INT16, 2, 1, 0, 3, 1,
                            constraint_alloc_null());

  const std::string dir = testing_support::make_test_dir("mib_smilint_");
  ASSERT_FALSE(dir.empty());
  const std::string path = std::string(dir) + "/DEV-MIB";
  // The dumps run here, so the parameters must exist by now. The text is kept for the failure
  // messages.
  const std::string text = module_text();
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before smilint opens it.
  std::ofstream(path) << text;

  // SMIPATH names the directories searched for imported modules, and 2>&1 brings messages from
  // stderr into the pipe.
  const std::string command = "SMIPATH=" + std::string(MIB_BASE_MODULES) + ":" + dir + " " +
                              SMILINT_PROGRAM + " -s -l 4 " + path + " 2>&1";
  std::string report;
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  // A longer line arrives in pieces, which the appending joins again.
  char line[512];
  while (std::fgets(line, sizeof line, pipe)) report += line;
  // pclose waits for the command and returns its wait status; 0 means a normal exit with code 0.
  int status = pclose(pipe);
  EXPECT_EQ(status, 0) << report << "\n" << text;
  // A zero status is not enough: a single printed message fails the test too.
  EXPECT_EQ(report, "") << text;
  // rmdir removes only an empty directory, so the file goes first.
  std::remove(path.c_str());
  rmdir(dir.c_str());
}

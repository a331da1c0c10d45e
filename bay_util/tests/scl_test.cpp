// Command registry: hooks, lookup by full name and duplicates.
#include "scl.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Log shared by the hooks and the handler; a test clears it before the calls it wants to check.
std::vector<std::string> g_calls;
int hook_pass(const char* text, int) {
  g_calls.push_back(std::string("pass:") + text);
  return -1;
}
int hook_seven(const char* text, int) {
  g_calls.push_back(std::string("seven:") + text);
  return 7;
}
int hook_fail(const char* text, int) {
  g_calls.push_back(std::string("fail:") + text);
  return 0;
}
int handler_record(scl_node* node, const char* value) {
  g_calls.push_back(std::string(node->name) + "<-" + (value ? value : "(null)"));
  return 3;
}

// Hooks run in the order they were added, and their result steers the rest: -1 passes on to the
// next hook, 7 stops and becomes the result, 0 stops and is reported as a failure. A node has two
// places, the first filled by the allocation.
TEST(BayScl, HooksPassOnStopOrFail) {
  g_calls.clear();
  scl_node* n = scl_node_alloc_with_slot(0, "hooks", handler_record, hook_pass, nullptr);
  EXPECT_EQ(scl_add_notification(n, hook_seven), 1);
  EXPECT_EQ(scl_add_notification(n, hook_fail), 0);  // both places taken
  EXPECT_EQ(n->notify[1], hook_seven);
  testing::internal::CaptureStdout();
  EXPECT_EQ(scl_notify(n, "x=1\n", 4), 7);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"pass:x=1\n", "seven:x=1\n"}));

  g_calls.clear();
  scl_node* f = scl_node_alloc_with_slot(0, "failing", handler_record, hook_fail, nullptr);
  scl_add_notification(f, hook_seven);
  testing::internal::CaptureStdout();
  EXPECT_EQ(scl_notify(f, "y=2\n", 4), 0);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "scl_notify failed: y=2\n");
  EXPECT_EQ(g_calls, (std::vector<std::string>{"fail:y=2\n"}));

  scl_node* none = scl_node_alloc_with_slot(0, "silent", handler_record, nullptr, nullptr);
  // A node without hooks also gives 0, so the result alone does not tell this case from a failed
  // hook.
  EXPECT_EQ(scl_notify(none, "z\n", 2), 0);
  g_calls.clear();
  EXPECT_EQ(scl_handle(n, "v"), 3);
  EXPECT_EQ(scl_handle(n, nullptr), 3);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"hooks<-v", "hooks<-(null)"}));
}

// The slot number is read with its base prefix, so "0x1" means slot 1 and "00" means slot 0. The
// same name may exist in two slots.
TEST(BayScl, FindsByFullNameInAnyBase) {
  scl_node* debug = scl_node_alloc_with_slot(0, "debug", handler_record, nullptr, nullptr);
  scl_node* m0 = scl_node_alloc_with_slot(0, "menu", handler_record, nullptr, nullptr);
  scl_node* m1 = scl_node_alloc_with_slot(1, "menu", handler_record, nullptr, nullptr);
  EXPECT_EQ(scl_node_find("slot0_debug"), debug);
  EXPECT_EQ(scl_node_find("slot0x1_menu"), m1);
  EXPECT_EQ(scl_node_find("slot00_menu"), m0);
  // The captured text shows that an unknown name is silent, while a name without a slot prefix is
  // reported.
  testing::internal::CaptureStdout();
  EXPECT_EQ(scl_node_find("slot0_nothere"), nullptr);
  EXPECT_EQ(scl_node_find("debug"), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "scl_node_find: no slot info <debug>\n");
  testing::internal::CaptureStdout();
  scl_dump();
  std::string dump = testing::internal::GetCapturedStdout();
  EXPECT_NE(dump.find("slot 0 scl:\n"), std::string::npos);
  EXPECT_NE(dump.find("slot 1 scl:\n"), std::string::npos);
  EXPECT_LT(dump.find("name=debug,"), dump.find("name=menu,"));
}

// Nodes stay registered for the whole process, hence a slot that the other tests leave alone. The
// first "menu" is added here and the duplicate in the death test's child process, so only the
// child exits.
TEST(BaySclDeathTest, DuplicateInOneSlotEndsWithStatusOne) {
  scl_node_alloc_with_slot(2, "menu", handler_record, nullptr, nullptr);
  EXPECT_EXIT(scl_node_alloc_with_slot(2, "menu", handler_record, nullptr, nullptr),
              testing::ExitedWithCode(1), "");
  EXPECT_DEATH(scl_handle(scl_node_alloc_with_slot(2, "nohandler", nullptr, nullptr, nullptr), "1"),
               "node->handler");
}

}  // namespace

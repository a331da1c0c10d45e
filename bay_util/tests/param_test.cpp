// Core parameter store: handlers, lookup, publishing and notifications.
#include "param.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bus_fixture.h"

namespace {

// Feeds one bus line to the server's line callback.
void feed(const std::string& line, int (*cb)(iobuf*, char*, int) = parse_cb) {
  // The callback takes a writable char*, so it gets its own terminated copy; the length passed
  // leaves out the terminator.
  std::vector<char> buf(line.begin(), line.end());
  buf.push_back('\0');
  cb(nullptr, buf.data(), static_cast<int>(line.size()));
}

std::string stderr_of(const std::function<void()>& fn) {
  testing::internal::CaptureStderr();
  fn();
  return testing::internal::GetCapturedStderr();
}

// Connects one client to the bus and registers the fence parameter that published() relies on. The
// base class must be set up first and torn down last.
class BayParam : public baytest::BusFixture {
 protected:
  int client = -1;
  param* fence = nullptr;
  int fence_value = 0;
  void SetUp() override {
    BusFixture::SetUp();
    client = add_client();
    // Being volatile, the fence can be changed by published() without arming the autosave, which
    // one of the tests checks.
    fence = param_set_volatile(param_register(9, "fence"));
    param_autosave_cancel();
  }
  void TearDown() override {
    param_autosave_cancel();
    BusFixture::TearDown();
  }
  // Lines published since the last call. The bus keeps its lines in order,
  // so a change of the fence parameter published now marks the end of them:
  // no quiet spell has to be waited out, which a busy machine could stretch.
  std::vector<std::string> published() {
    // Counting up guarantees a real change, since setting an equal value would publish nothing and
    // the marker would never arrive.
    param_set(fence, ++fence_value);
    const std::string end = "slot9_fence=" + std::to_string(fence_value);
    std::vector<std::string> lines;
    for (;;) {
      std::string l = next_line(client);
      if (l == end) return lines;
      lines.push_back(l);
      // A timeout or end of file is returned as the last line, so the caller's comparison fails
      // and shows it.
      if (l == "<timeout>" || l == "<eof>") return lines;
    }
  }
};

struct LineCase {
  const char* line;
  int value;
  std::vector<std::string> published;
};

TEST_F(BayParam, IntLinesSetConvertAndPublishOnlyChanges) {
  param* count = param_register(0, "count");
  // The cases build on each other: each starts from the value the one before left. An equal value
  // publishes nothing, while a key without "=" asks for the current value to be sent again. Values
  // and slot numbers follow C notation, so 0x10 is 16, 010 is 8, and slot0x0 and slot00 both mean
  // slot 0. Text that is no number counts as 0.
  const LineCase cases[] = {
      {"slot0_count=1", 1, {"slot0_count=1"}},   {"slot0_count=1", 1, {}},
      {"slot0_count", 1, {"slot0_count=1"}},     {"slot0_count 0x10", 16, {"slot0_count=16"}},
      {"slot0_count=010", 8, {"slot0_count=8"}}, {"slot0x0_count=-3", -3, {"slot0_count=-3"}},
      {"slot00_count=4", 4, {"slot0_count=4"}},  {"slot0_count=abc", 0, {"slot0_count=0"}},
  };
  for (const LineCase& c : cases) {
    feed(c.line);
    EXPECT_EQ(param_get(count), c.value) << c.line;
    EXPECT_EQ(published(), c.published) << c.line;
  }
}

TEST_F(BayParam, KeysWithoutAValidSlotChangeNothing) {
  param* count = param_register(0, "count2");
  // 5 differs from the 1 that every line below tries to set, so a key matched by mistake would
  // show in the value.
  param_set_quiet(count, 5);
  for (const char* key :
       {"slot238_count2", "slot-1_count2", "count2", "slot_count2", "slot0count2"}) {
    std::string err = stderr_of([&] { feed(std::string(key) + "=1"); });
    // Two messages appear, one from the slot parser and one from the callback. A valid slot with
    // an unknown name, as in the next check, gives only the second.
    EXPECT_EQ(err, std::string(key) + ": No slot prefix\nparse_cb: Not found <" + key + ">\n");
  }
  EXPECT_EQ(stderr_of([] { feed("slot0_nothere=1"); }), "parse_cb: Not found <slot0_nothere>\n");
  EXPECT_EQ(param_get(count), 5);
  EXPECT_TRUE(published().empty());
  EXPECT_EQ(param_find("slot237_nothing"), nullptr);
  EXPECT_EQ(param_find("slot0_count2"), count);
  const char* rest = nullptr;
  // The slot is read in C notation: 0x1F is 31 and, below, octal 017 is 15. rest is set to the
  // name after the underscore, and may be null when it is not wanted.
  EXPECT_EQ(retrieve_slot_param_name("slot0x1F_x", &rest), 31);
  EXPECT_STREQ(rest, "x");
  EXPECT_EQ(retrieve_slot_param_name("slot017_x", nullptr), 15);
}

TEST_F(BayParam, StringsKeepSeparatorsInTheValueAndSkipSameText) {
  param* s = param_register_string(0, "a");
  // Only the first "=" separates key and value; later ones and spaces belong to the text.
  feed("slot0_a=b=c d");
  EXPECT_STREQ(param_get_string(s), "b=c d");
  EXPECT_EQ(published(), (std::vector<std::string>{"slot0_a=b=c d"}));
  // Returns 1 for unchanged text as well, so the result does not tell whether anything was
  // published.
  EXPECT_EQ(param_set_string(s, "b=c d"), 1);
  EXPECT_TRUE(published().empty());
  // An "=" with nothing behind it sets the empty text, unlike a key without "=".
  feed("slot0_a=");
  EXPECT_STREQ(param_get_string(s), "");
  EXPECT_EQ(published(), (std::vector<std::string>{"slot0_a="}));
}

TEST_F(BayParam, LongValuesArePublishedWhole) {
  std::string big(5000, 'L');
  param* s = param_register_string(0, "long.text");
  param_set_string_noisy(s, big.c_str());
  EXPECT_EQ(published(), (std::vector<std::string>{"slot0_long.text=" + big}));
  param_set_string_noisy(s, big.c_str());  // noisy: sent even unchanged
  EXPECT_EQ(published(), (std::vector<std::string>{"slot0_long.text=" + big}));

  param* d = param_register_dropdown(0, "colour");
  feed("slot0_colour=" + big);  // not a number: the text goes out as a choice line
  EXPECT_EQ(published(), (std::vector<std::string>{"colour=" + big}));
  feed("slot0_colour=2");
  EXPECT_EQ(param_get(d), 2);
  EXPECT_EQ(published(), (std::vector<std::string>{"slot0_colour=2"}));
}

TEST_F(BayParam, BinaryDecodesHexPairsAndPublishesLowercase) {
  param* b = param_register_binary(0, "blob");
  // The digits are taken in pairs: 0a and FF make two bytes, and the last 1 has no partner and is
  // dropped.
  feed("slot0_blob=0aFF1");
  unsigned char out[4];
  ASSERT_EQ(param_get_binary(b, out, sizeof(out)), 2);
  EXPECT_EQ(out[0], 0x0A);
  EXPECT_EQ(out[1], 0xFF);
  EXPECT_EQ(published(), (std::vector<std::string>{"slot0_blob=0aff"}));
  // The decoded bytes are compared, not the text, so different letter case is no change.
  feed("slot0_blob=0AFF");
  EXPECT_TRUE(published().empty());
  feed("slot0_blob=");
  EXPECT_EQ(param_get_binary(b, out, sizeof(out)), 0);
  EXPECT_EQ(published(), (std::vector<std::string>{"slot0_blob="}));
}

// Setting the number replaces the earlier text "red", and reading the parameter as a string gives
// the digits.
TEST_F(BayParam, DropdownReadsAsItsNumber) {
  param* d = param_register_dropdown(0, "drop");
  param_set_quiet_string(d, "red");
  param_set_quiet(d, 2);
  EXPECT_STREQ(param_get_string(d), "2");
}

// The callbacks have no data pointer, so they record here; a test must clear it before it
// compares.
std::vector<std::string> g_notified;
void note_a(param* p, const char* text) {
  g_notified.push_back(std::string("a:") + p->name + ":" + text);
}
void note_b(param*, const char* text) {
  g_notified.push_back(std::string("b:") + text);
}

TEST_F(BayParam, NotifyCallbacksGetTheTextBehindTheEqualsSign) {
  g_notified.clear();
  param* p = param_register(0, "watched");
  param_add_notify(p, note_a);
  param_add_notify(p, note_a);  // listed once
  param_add_notify(p, note_b);
  EXPECT_EQ(p->notify_count, 2u);
  param_set(p, 42);
  // Callbacks run in the order they were added, and their text still carries the newline of the
  // bus line.
  EXPECT_EQ(g_notified, (std::vector<std::string>{"a:watched:42\n", "b:42\n"}));
  param_remove_notify(p, note_a);
  g_notified.clear();
  param_set_noisy(p, 42);
  EXPECT_EQ(g_notified, (std::vector<std::string>{"b:42\n"}));
  param_add_notify(p, note_a);  // takes the empty place
  EXPECT_EQ(p->notify_count, 2u);
  // A null callback removes all of them at once.
  param_remove_notify(p, nullptr);
  EXPECT_EQ(p->notify_count, 0u);
  EXPECT_EQ(published().size(), 2u);
}

TEST_F(BayParam, FactoryResetSkipsVolatileAndExcludedInNameOrder) {
  param* b = param_register(3, "b");
  param* a = param_register_string(3, "a");
  param* vol = param_register(3, "vol");
  param* keep = param_register(3, "keep");
  param_set_default(b, 7);
  // The default is a format string with arguments, so the stored text is "dflt1".
  param_set_default_string(a, "dflt%d", 1);
  param_set_volatile(vol);
  param_set_exclude_from_reset(keep, 1);
  param_set(b, 1);
  param_set_string(a, "x");
  param_set(vol, 5);
  param_set(keep, 5);
  // Discards the lines caused by the setup, so the last check sees only those of the reset.
  published();
  // The parameter passed only selects the slot: all of slot 3 is reset. a comes before b although
  // b was registered first.
  param_default_slot(b);
  EXPECT_EQ(param_get(b), 7);
  EXPECT_STREQ(param_get_string(a), "dflt1");
  EXPECT_EQ(param_get(vol), 5);
  EXPECT_EQ(param_get(keep), 5);
  EXPECT_EQ(published(), (std::vector<std::string>{"slot3_a=dflt1", "slot3_b=7"}));
}

TEST_F(BayParam, CustomHandlersLimitArrayAliasAndConstant) {
  param* lo = param_register(4, "lo");
  param* hi = param_register(4, "hi");
  param_set_quiet(lo, 10);
  param_set_quiet(hi, 20);
  param* lim = param_register(4, "lim");
  // The bounds are parameters themselves. With 10 and 20, the text 5 is raised to 10, 15 passes,
  // and 0x20, which is 32, is lowered to 20.
  param_limit(lim, lo, hi);
  for (auto [text, want] :
       std::vector<std::pair<const char*, int>>{{"5", 10}, {"15", 15}, {"0x20", 20}}) {
    param_handler(lim, text);
    EXPECT_EQ(param_get(lim), want) << text;
  }

  int elements[3] = {9, 9, 9};
  param* arr = param_set_volatile(param_register(4, "arr"));
  param_custom_int_array(arr, elements, 3);
  // The array has three elements, so the fourth number is ignored.
  param_handler(arr, "1 0x2 3 4");
  EXPECT_EQ(param_get_int_array_element(arr, 0), 1);
  EXPECT_EQ(param_get_int_array_element(arr, 1), 2);
  EXPECT_EQ(param_get_int_array_element(arr, 2), 3);
  // Conversion goes from left to right: 5 is stored before "x" fails, and the failed element
  // becomes 0 instead of keeping its old 2.
  EXPECT_EQ(stderr_of([&] { param_handler(arr, "5 x"); }), "conversion failed arr:  x\n");
  EXPECT_EQ(elements[0], 5);
  EXPECT_EQ(elements[1], 0);

  param* target = param_register(4, "target");
  // A line for the old name ends up in the target, so both names set one value.
  param* alias = param_register_legacy(4, target, "old.name");
  feed("slot4_old.name=12");
  EXPECT_EQ(param_get(target), 12);
  EXPECT_EQ(alias->type, PARAM_LEGACY);

  // The name is made from the value. A line that tries to change it is reported and leaves 77 in
  // place.
  param* c = param_register_const(4, 77);
  EXPECT_STREQ(c->name, "const.77");
  EXPECT_EQ(stderr_of([] { feed("slot4_const.77=1"); }),
            "Error tried to modify fixed param <const.77>\n");
  EXPECT_EQ(param_get(c), 77);
  published();
}

// Both lines are alike but for the volatile flag, which makes this callback leave the parameter at
// 0.
TEST_F(BayParam, ConfigLinesReachOnlyNonVolatileParameters) {
  param* saved = param_register(5, "saved");
  param* vol = param_set_volatile(param_register(5, "vol"));
  feed("slot5_saved=3", parse_only_persistent_cb);
  feed("slot5_vol=3", parse_only_persistent_cb);
  EXPECT_EQ(param_get(saved), 3);
  EXPECT_EQ(param_get(vol), 0);
  EXPECT_EQ(stderr_of([] { feed("slot5_gone=1", parse_only_persistent_cb); }),
            "parse_only_persistent_cb: Not found <slot5_gone>\n");
  published();
}

TEST_F(BayParam, OnlyRealChangesOfPersistentParametersArmTheAutosave) {
  param* p = param_register(6, "p");
  param* v = param_set_volatile(param_register(6, "v"));
  param* s = param_register_string(6, "s");
  param_set(v, 1);
  EXPECT_FALSE(param_autosave_pending());
  param_set(p, 0);  // same value
  EXPECT_FALSE(param_autosave_pending());
  param_set(p, 1);
  EXPECT_TRUE(param_autosave_pending());
  // Clears the mark left by p, so the string checks start unarmed. Setting "" on a new string is
  // no change and must leave it so.
  param_autosave_cancel();
  param_set_string(s, "");
  EXPECT_FALSE(param_autosave_pending());
  param_set_string(s, "x");
  EXPECT_TRUE(param_autosave_pending());
  published();
}

TEST(BayParamDeathTest, ProgrammingErrorsEndTheProgram) {
  // Registered in the parent process, so the child started by EXPECT_DEATH already has the name
  // and its own registration is the duplicate.
  param_register(7, "x");
  EXPECT_DEATH(param_register(7, "x"), "ERROR: <x> already registered");
  param* s = param_register_string(7, "s");
  EXPECT_DEATH(param_set_quiet(s, 1), "param_set_quiet.*param_is_int\\(param\\)");
  EXPECT_DEATH(param_set_persist_level(s, 100), "level <= 99");
  EXPECT_DEATH(param_custom(s, default_string_handler, nullptr),
               "handler != default_string_handler");
  // Removing a callback that was never added ends the program, so callers must keep adds and
  // removes matched.
  EXPECT_DEATH(param_remove_notify(s, note_b), "param_remove_notify\\(s\\) - Can't remove notify.");
  // The getters accept a null parameter and give 0 or an empty text, unlike the calls above that
  // end the program.
  EXPECT_EQ(param_get(nullptr), 0);
  EXPECT_STREQ(param_get_string(nullptr), "");
}

}  // namespace

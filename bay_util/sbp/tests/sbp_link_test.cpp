// Links between protocol parameters and core parameters, bus lines coming
// back as value reports, and the text shortcuts.
#include "sbp/sbp_link.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "param.h"
#include "sbp/constraint.h"
#include "sbp/menu.h"
#include "sbp/sbp_param.h"
#include "scl.h"
#include "strbuf.h"

namespace {

// gtest builds a new fixture for every test, so the static counter hands each one a fresh slot
// from 60 up. Core parameters, nodes and menus outlive a test, and the slot number keeps their
// names apart when the cases share one process. The menu has to exist before int16() runs, since a
// new protocol parameter is listed in the menu allocated last.
struct SbpLink : testing::Test {
  int slot = 0;
  void SetUp() override {
    static int next_slot = 60;
    slot = next_slot++;
    menu_alloc_with_slot(slot, 0, 0, -1, "Menu");
  }
  sbp_param* int16(uint16_t oid, int access = SBP_READWRITE) {
    return sbp_param_alloc_with_slot(slot, oid, "p", SBP_INT16, 2, access, 0, 3, 1,
                                     constraint_alloc_null());
  }
  std::string value_of(sbp_param* p) {
    uint8_t buf[260];
    // Four bytes come before the data: status, OID high, OID low and data length. A refused value
    // returns 0, so testing n > 4 also keeps n - 4 from turning into a huge size_t.
    int n = sbp_param_output(p, buf, sizeof(buf));
    return n > 4 ? std::string(reinterpret_cast<char*>(buf + 4), static_cast<size_t>(n - 4)) : "";
  }
};

int handled = 0;
std::string handled_value;
int count_handler(scl_node*, const char* value) {
  ++handled;
  handled_value = value ? value : "(null)";
  return 0;
}

// Stand-alone local parameters live as long as the process; a test that
// makes them without a protocol parameter frees them itself.
void free_local(param* p) {
  // The text and the data hang off the struct, so they go first; after the last free there is no
  // way left to reach them.
  if (p->text) strbuf_free(p->text);
  std::free(p->data);
  std::free(p);
}

}  // namespace

TEST_F(SbpLink, LinksAnExistingCoreParameterAndNamesTheNode) {
  param* core = param_register_string(slot, "id.panel_name");
  sbp_param* p = sbp_param_alloc_with_slot(slot, 0x0103, "Name", SBP_STRING, 32, 1, 0, 3, 1,
                                           constraint_alloc_null());
  EXPECT_EQ(sbp_param_link_bus("id.panel_name", p), core);
  EXPECT_EQ(p->data[0], core);
  ASSERT_NE(p->node, nullptr);
  EXPECT_STREQ(p->node->name, "id.panel_name");
  // The lookup key carries the slot prefix, while the node's own name stays as it was given to the
  // link call.
  EXPECT_EQ(scl_node_find(("slot" + std::to_string(slot) + "_id.panel_name").c_str()), p->node);
  param_set_string(core, "Studio");
  // The explicit length 7 keeps the closing NUL, which is part of a string value on the wire; a
  // plain literal would compare six characters.
  EXPECT_EQ(value_of(p), std::string("Studio\0", 7));
}

TEST_F(SbpLink, MissingCoreParameterGetsALocalDefault) {
  sbp_param* p = int16(0x0104);
  testing::internal::CaptureStdout();
  // The default arrives as text and is parsed by the type of p: 3333 is 0x0D05, so the two value
  // bytes are 0x0D and 0x05, high byte first.
  param* local = sbp_param_link_bus_default("not.there", p, "3333", 0);
  std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "Can't link to core parameter: slot" + std::to_string(slot) + "_not.there slot " +
                     std::to_string(slot) + " default: 3333\n");
  ASSERT_NE(local, nullptr);
  EXPECT_EQ(local->type, PARAM_INT);
  EXPECT_EQ(value_of(p), std::string("\x0d\x05", 2));
  EXPECT_EQ(param_find(("slot" + std::to_string(slot) + "_not.there").c_str()), nullptr)
      << "never registered";
}

TEST_F(SbpLink, AutomaticOidMustBeReadOnlyAndVolatile) {
  param* persistent = param_register(slot, "persistent");
  param_set_volatile(param_register(slot, "volatile"));
  // OID 0 asks for an automatic number. Such a parameter may be linked if it is read-only and its
  // core parameter is volatile; each death test below breaks one of the two conditions.
  sbp_param* rw = sbp_param_alloc_with_slot(slot, 0, "rw", SBP_INT16, 2, SBP_READWRITE, 0, 3, 1,
                                            constraint_alloc_null());
  EXPECT_DEATH(sbp_param_link_bus("volatile", rw), "access == 0x00");
  sbp_param* ro = sbp_param_alloc_with_slot(slot, 0, "ro", SBP_INT16, 2, SBP_READONLY, 0, 3, 1,
                                            constraint_alloc_null());
  // The assertion fires in a child process, so ro is still unlinked here in the parent and can
  // take the valid link that follows.
  EXPECT_DEATH(sbp_param_link_bus("persistent", ro), "persist_level == 0");
  EXPECT_NE(sbp_param_link_bus("volatile", ro), nullptr);
  (void)persistent;
  // Explicit OIDs are not held to the rule.
  sbp_param* explicit_oid = int16(0x0200);
  EXPECT_EQ(sbp_param_link_bus("persistent", explicit_oid), persistent);
}

TEST_F(SbpLink, LinkingTwiceOrOutOfRangeIsAnAssertion) {
  param_register(slot, "once");
  sbp_param* p = int16(0x0300);
  sbp_param_link_core_param(p, "once", 0, nullptr, 0);
  // The pattern is a regular expression, hence the escaped brackets. The first link filled element
  // 0, and the assertion wants an empty element.
  EXPECT_DEATH(sbp_param_link_core_param(p, "once", 0, nullptr, 0), "param->data\\[param_index\\]");
  // With one element the single valid index is 0, so index 1 fails 1 < 1.
  EXPECT_DEATH(sbp_param_link_core_param(p, "once", 0, nullptr, 1),
               "param_index < param->array_size");
}

TEST_F(SbpLink, BusLinesReachTheirNodes) {
  param_register(slot, "id.current");
  sbp_param* p = int16(0x0400);
  sbp_param_link_bus_custom("id.current", count_handler, nullptr, p);
  handled = 0;
  const std::string prefix = "slot" + std::to_string(slot) + "_";
  struct Case {
    std::string line;
    int handled;
    const char* value;
  };
  // Both '=' and a blank separate name from value. A bare name still calls the handler, with a
  // null value, while an unknown name or a missing slot prefix calls nothing.
  for (const Case& c :
       {Case{prefix + "id.current=5", 1, "5"}, Case{prefix + "id.current 7", 1, "7"},
        Case{prefix + "id.current", 1, "(null)"}, Case{prefix + "nothing=1", 0, ""},
        Case{"id.current=5", 0, ""}}) {
    handled = 0;
    handled_value.clear();
    // The parser takes a writable buffer and c is const, so each case gets its own copy.
    std::string line = c.line;
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    scl_parse_cb(nullptr, &line[0], static_cast<int>(line.size()));
    testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(handled, c.handled) << c.line;
    if (c.handled) {
      EXPECT_EQ(handled_value, c.value) << c.line;
    }
  }
}

TEST_F(SbpLink, ArrayLinksMakeOneNodePerElement) {
  for (int i = 0; i < 3; ++i) param_register(slot, "gain.%d", i);
  sbp_param* p = sbp_param_alloc_with_slot(slot, 0x0500, "g", SBP_INT16_ARRAY, 2, 1, 0, 3, 3,
                                           constraint_alloc_null());
  sbp_param_link_array("gain.%d", p);
  const std::string prefix = "slot" + std::to_string(slot) + "_";
  // The parameter keeps the node that holds the unexpanded pattern; the nodes for the elements are
  // found through their expanded names.
  EXPECT_STREQ(p->node->name, "gain.%d");
  for (int i = 0; i < 3; ++i) {
    scl_node* n = scl_node_find((prefix + "gain." + std::to_string(i)).c_str());
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->data, p);
    EXPECT_EQ(p->data[i], param_find((prefix + "gain." + std::to_string(i)).c_str()));
  }
  testing::internal::CaptureStdout();
  // The handler receives just the node and the value, so element 2 has to come from the digits at
  // the end of "gain.2". A complaint would show up on stdout.
  array_cb_handler(scl_node_find((prefix + "gain.2").c_str()), "1");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "the index is read back from the name";
}

TEST_F(SbpLink, TextShortcuts) {
  sbp_param* label = sbp_param_add_label_with_slot(slot, "Hardware");
  EXPECT_EQ(label->oid, 0xF001);
  EXPECT_EQ(label->access, SBP_READONLY);
  EXPECT_EQ(label->widget, 10);
  // Eight characters and the closing NUL.
  EXPECT_EQ(label->size, 9);
  EXPECT_EQ(value_of(label), std::string("Hardware\0", 9));
  sbp_param* tab = sbp_param_add_tab_with_slot(slot, "Net");
  EXPECT_STREQ(tab->name, "Tab");
  EXPECT_EQ(tab->widget, 8);
  EXPECT_EQ(sbp_param_add_description_with_slot(slot, "d")->widget, 13);
  sbp_param* empty = sbp_param_add_empty6_with_slot(slot);
  EXPECT_EQ(empty->widget, 6);
  // An empty text is still one byte long, the NUL, so value_of() returns one character and not an
  // empty string.
  EXPECT_EQ(value_of(empty), std::string("\0", 1));
  // Texts from outside go through the literal path: a "%s" stays a "%s".
  sbp_param* lit = sbp_param_add_text_literal_with_slot(slot, "serial %s %n", nullptr, 10);
  // Twelve characters and the NUL make 13; the conversions stay in the text as they are.
  EXPECT_EQ(value_of(lit), std::string("serial %s %n\0", 13));
  // And the formatting path only ever formats integers.
  sbp_param* fmt = sbp_param_add_label_with_slot(slot, "a%sb%dc%%");
  // %s is copied through, %d prints 0 here and %% becomes a single percent sign: seven characters
  // and the NUL.
  EXPECT_EQ(value_of(fmt), std::string("a%sb0c%\0", 8));
}

TEST(SbpLinkLocal, LocalHandlers) {
  // custom_auto_plain() picks the kind of local parameter from the holder's type, so a zeroed
  // holder with the type set is enough and no slot or menu is needed.
  sbp_param holder{};
  holder.type = SBP_BINARY;
  param* bin = custom_auto_plain(&holder, nullptr, 0);
  ASSERT_NE(bin, nullptr);
  // Hex digits are taken in pairs: 0a and FF give two bytes, and the odd digit at the end is
  // dropped.
  local_binary_handler(bin, "0aFF1");
  unsigned char bytes[4];
  ASSERT_EQ(param_get_binary(bin, bytes, sizeof(bytes)), 2);
  EXPECT_EQ(bytes[0], 0x0A);
  EXPECT_EQ(bytes[1], 0xFF);

  param* i = local_int(0);
  local_int_handler(i, "0x10");
  EXPECT_EQ(i->value, 16);
  // The largest 32-bit unsigned number does not fit an int, so the value field holds its bit
  // pattern and has to be cast back before comparing.
  local_uint_handler(i, "4294967295");
  EXPECT_EQ(static_cast<unsigned>(i->value), 4294967295u);
  param* s = local_string("a");
  local_string_handler(s, "bcd");
  EXPECT_STREQ(param_get_string(s), "bcd");
  // A null value, as a bus line without one delivers, leaves the stored text alone.
  local_string_handler(s, nullptr);
  EXPECT_STREQ(param_get_string(s), "bcd");

  holder.type = 99;
  testing::internal::CaptureStdout();
  EXPECT_EQ(custom_auto_plain(&holder, "1", 0), nullptr);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Can't make param type: 99\n");
  // These parameters belong to no protocol parameter, so nothing else would free them. The refused
  // type returned null and adds nothing to the list.
  for (param* p : {bin, i, s}) free_local(p);
}

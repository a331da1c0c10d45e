// Menus and extended objects: records, indexes and their request replies.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <vector>

#include "sbp/ext_obj.h"
#include "sbp/menu.h"

// A menu's id is its group times 256 plus its number, so group 1, number 0 gives 256. The "next"
// call stays in the current menu's group and adds one to the number; the "group" call opens the
// following group at number 0. Both depend on which menu was allocated last.
TEST(SbpMenu, IdsNumbersAndGroups) {
  menu* hw = menu_alloc_with_slot(0, 0, 0, -1, "Hardware");
  EXPECT_EQ(hw->id, 0);
  menu* product = menu_alloc_next_with_slot(0, -1, "Product");
  EXPECT_EQ(product->group, 0);
  EXPECT_EQ(product->number, 1);
  EXPECT_EQ(product->id, 1);
  menu* config = menu_alloc_group_with_slot(0, "Config");
  EXPECT_EQ(config->group, 1);
  EXPECT_EQ(config->number, 0);
  EXPECT_EQ(config->id, 256);
  EXPECT_EQ(menu_get_most_recent(), config);
  EXPECT_EQ(menu_count_in_group(0, 0), 2);
  EXPECT_EQ(menu_find_with_slot(0, 0, 1), product);
  EXPECT_EQ(menu_find_with_slot(0, 3, 0), nullptr);
  // Group and number need to be unique within a slot, not across slots.
  EXPECT_EQ(menu_alloc_with_slot(1, 0, 1, -1, "Same place, other slot")->slot, 1);
}

TEST(SbpMenu, DuplicateInOneSlotEndsTheProcess) {
  menu_alloc_with_slot(10, 0, 1, -1, "A");
  EXPECT_EXIT(
      {
        // The message goes to stdout; hand it to stderr where the check reads.
        dup2(2, 1);
        menu_alloc_with_slot(10, 0, 1, -1, "B");
      },
      testing::ExitedWithCode(1), "duplicate menu 1 in group=0");
}

TEST(SbpMenu, OidListEditing) {
  menu* m = menu_alloc_with_slot(2, 0, 0, -1, "M");
  const uint16_t oids[] = {1, 2, 1, 3};
  EXPECT_EQ(menu_add_oids(nullptr, oids, 4), 0) << "null means the current menu";
  // OID 2 is already listed, so nothing is added and the call returns 1.
  EXPECT_EQ(menu_add_oid_unique(m, 2), 1);
  // The result is a zero-based position: 3 is the fourth entry of 1, 2, 1, 3.
  EXPECT_EQ(menu_find_oid(m, 3), 3);
  // Both copies of OID 1 go, which leaves 2 and 3. Removing an OID that is not listed returns 1.
  EXPECT_EQ(menu_remove_oid(m, 1), 0);
  EXPECT_EQ(m->entries, 2u);
  EXPECT_EQ(menu_remove_oid(m, 9), 1);
  menu_remove_last_oid(m);
  menu_remove_last_oid(m);
  menu_remove_last_oid(m);  // nothing left: no harm
  EXPECT_EQ(m->entries, 0u);
  // A menu emptied to nothing stays usable.
  EXPECT_EQ(menu_add_oid(m, 7), 0);
  uint16_t table[4];
  EXPECT_EQ(menu_get_oid_list(m, table, 4), 1);
  EXPECT_EQ(table[0], 7);
  // One entry is there already, so counting from 1 fills the list to its limit. The plain add
  // accepts the second 7 because it does not look for duplicates.
  for (int i = 1; i < MENU_MAX_OIDS; ++i) menu_add_oid(m, static_cast<uint16_t>(i));
  EXPECT_DEATH(menu_add_oid(m, 999), "entries < 128");
}

TEST(SbpMenu, FreeingTheCurrentMenuClearsIt) {
  menu* m = menu_alloc_with_slot(3, 0, 0, -1, "Only");
  menu_free(m);
  EXPECT_EQ(menu_find_with_slot(3, 0, 0), nullptr);
  // Freeing the current menu leaves no current one, so calls that build on it assert until another
  // menu is allocated.
  EXPECT_DEATH(menu_get_most_recent(), "def");
  EXPECT_DEATH(menu_alloc_next_with_slot(3, -1, "next"), "def");
}

TEST(SbpMenu, VisibilityBounds) {
  menu* m = menu_alloc_with_slot(4, 0, 0, -1, "V");
  EXPECT_EQ(menu_get_visibility(m), 2);
  menu_set_visibility(m, 0);
  EXPECT_EQ(menu_get_visibility(m), 0);
  EXPECT_DEATH(menu_set_visibility(m, 3), "visibility <= 2");
}

TEST(SbpMenu, ReplyLayouts) {
  menu* m = menu_alloc_extended_with_slot(5, 1, 2, "Net", -1, "more");
  menu_add_oid(m, 0x0102);
  uint8_t buf[260];
  int n = menu_get_name(m, buf, sizeof(buf));
  // Status, group and number come first; both texts follow a length byte that counts their NUL, so
  // "Net" has 4 and "more" has 5.
  const uint8_t want[] = {0, 1, 2, 4, 'N', 'e', 't', 0, 0x01, 0x02, 5, 'm', 'o', 'r', 'e', 0};
  ASSERT_EQ(n, static_cast<int>(sizeof(want)));
  EXPECT_EQ(0, std::memcmp(buf, want, sizeof(want)));
  n = menu_get_oids(m, buf, sizeof(buf));
  // Here the fourth byte is the number of OIDs, and each OID takes two bytes, high byte first.
  const uint8_t oids[] = {0, 1, 2, 1, 0x01, 0x02};
  ASSERT_EQ(n, 6);
  EXPECT_EQ(0, std::memcmp(buf, oids, 6));
  EXPECT_EQ(menu_get_count_with_slot(5, buf, sizeof(buf), 1), 3);
  EXPECT_EQ(buf[2], 1);
  EXPECT_EQ(menu_get_name(m, buf, 10), 0) << "no reply when the room is too small";
}

TEST(SbpExtObj, AutomaticOidsCountOverAllSlots) {
  uint8_t body[1] = {0};
  ext_obj* a = ext_obj_alloc_with_slot(8, 0, EXT_IMAGE, body, 1);
  ext_obj* b = ext_obj_alloc_with_slot(9, 0, EXT_IMAGE, body, 1);
  EXPECT_EQ(b->oid, a->oid + 1);
  // The number a got automatically is taken in slot 8, so asking for it explicitly ends the
  // process. The empty pattern leaves the exit code as the only check.
  EXPECT_EXIT(ext_obj_alloc_with_slot(8, a->oid, EXT_IMAGE, body, 1), testing::ExitedWithCode(1),
              "");
}

TEST(SbpExtObj, ImageFragmentsOf252Bytes) {
  std::vector<uint8_t> image(600);
  // The pattern repeats after 256 bytes, not after 252, so a fragment taken from the wrong offset
  // would not match.
  for (size_t i = 0; i < image.size(); ++i) image[i] = static_cast<uint8_t>(i * 7);
  ext_obj* obj = ext_obj_alloc_image_with_slot(0, 0x0030, 4, image.data(), 600);
  // 600 image bytes, two for the kind and four more before the pixels, of which the first is the
  // format: 606 in all.
  ASSERT_EQ(obj->size, 606u);
  EXPECT_EQ(obj->data[0], 0);
  EXPECT_EQ(obj->data[1], 3);
  EXPECT_EQ(obj->data[4], 4) << "format byte";
  struct Case {
    int index;
    int n;
    int next;
  };
  std::vector<uint8_t> joined;
  // 606 splits into 252, 252 and 102. Each fragment names its successor, and 0 marks the last. The
  // eight bytes in front are status, OID, index, next index and length.
  for (Case c : {Case{0, 252, 1}, Case{1, 252, 2}, Case{2, 102, 0}}) {
    uint8_t buf[260];
    int len = ext_obj_get_fragment(obj, c.index, buf, sizeof(buf));
    ASSERT_EQ(len, 8 + c.n) << c.index;
    EXPECT_EQ((buf[1] << 8) | buf[2], 0x30);
    EXPECT_EQ((buf[3] << 8) | buf[4], c.index);
    EXPECT_EQ((buf[5] << 8) | buf[6], c.next);
    EXPECT_EQ(buf[7], c.n);
    joined.insert(joined.end(), buf + 8, buf + len);
  }
  uint8_t buf[260];
  EXPECT_EQ(ext_obj_get_fragment(obj, 3, buf, sizeof(buf)), 0);
  EXPECT_EQ(ext_obj_get_fragment(obj, -1, buf, sizeof(buf)), 0);
  EXPECT_EQ(joined, std::vector<uint8_t>(obj->data, obj->data + obj->size));
}

TEST(SbpExtObj, FragmentEndingExactlyAtTheSizeIsEmpty) {
  std::vector<uint8_t> body(250, 1);  // 252 bytes with the kind
  ext_obj* obj = ext_obj_alloc_with_slot(6, 9, EXT_IMAGE, body.data(), 250);
  uint8_t buf[260];
  // 250 bytes and the two for the kind fill one fragment, and with its eight header bytes the
  // whole 260-byte buffer.
  EXPECT_EQ(ext_obj_get_fragment(obj, 0, buf, sizeof(buf)), 260);
  EXPECT_EQ((buf[5] << 8) | buf[6], 0);
  // Fragment 1 starts at offset 252, equal to the size, and yields a bare header. An offset beyond
  // the size, as in the test above, yields 0.
  EXPECT_EQ(ext_obj_get_fragment(obj, 1, buf, sizeof(buf)), 8);
}

TEST(SbpExtObj, CountAndOidList) {
  uint8_t body[1] = {0};
  // Allocated out of order on purpose: the list comes back ascending, so starting at position 1
  // skips 0x10 and returns 0x20 and 0x30.
  for (uint16_t oid : {0x20, 0x10, 0x30}) ext_obj_alloc_with_slot(7, oid, EXT_IMAGE, body, 1);
  uint8_t buf[260];
  ASSERT_EQ(ext_obj_get_count_with_slot(7, buf, sizeof(buf)), 3);
  EXPECT_EQ(buf[2], 3);
  ASSERT_EQ(ext_obj_get_oids_with_slot(7, buf, sizeof(buf), 1), 8);
  const uint8_t want[] = {0, 0, 1, 2, 0, 0x20, 0, 0x30};
  EXPECT_EQ(0, std::memcmp(buf, want, 8));
  // A start beyond the end is cut to the count, 3, and the reply is its four header bytes with no
  // OIDs.
  ASSERT_EQ(ext_obj_get_oids_with_slot(7, buf, sizeof(buf), 300), 4);
  EXPECT_EQ(buf[2], 3);
}

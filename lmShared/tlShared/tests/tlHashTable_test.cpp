// String-keyed hash table: slots, case folding, duplicates, default bucket,
// rename and delete with the OnDelete hook, copies.
#include "tlHashTable.h"

#include <gtest/gtest.h>

#include <vector>

using namespace tl;

TEST(TlHashTable, SlotCountHasAFloorOfTen) {
  struct {
    uint32_t asked, slots;
  } cases[] = {{0, 10}, {9, 10}, {10, 10}, {4797, 4797}};
  for (auto c : cases) EXPECT_EQ(THashTable(c.asked).Size(), c.slots) << c.asked;
}

TEST(TlHashTable, HashIsTimes33FromSeed5381ModuloSlots) {
  THashTable t(4797);
  t.SetCaseSensitive(true);
  // ((5381 * 33 + 'a') * 33 + 'b') mod 4797, computed by hand.
  EXPECT_EQ(t.HashOf(u"ab"), (((5381u * 33 + 97) * 33 + 98) % 4797));
  EXPECT_EQ(t.HashOf(u""), 5381u % 4797);
  THashBucket* b = t.Add(u"ab");
  EXPECT_EQ(b->Owner()->Slot(), t.HashOf(u"ab"));
  EXPECT_EQ(t.GetHashBuckets(t.HashOf(u"ab")), b->Owner());
  EXPECT_EQ(t.GetHashBuckets(4797), nullptr);
}

TEST(TlHashTable, CaseInsensitiveFoldsOnlyAsciiLetters) {
  THashTable t(101);
  EXPECT_FALSE(t.CaseSensitive());
  THashBucket* abc = t.Add(u"ABC");
  EXPECT_EQ(t.HashOf(u"abc"), t.HashOf(u"ABC"));
  EXPECT_EQ(t.Lookup(u"abc"), abc);
  EXPECT_EQ(t.Lookup(u"aBc"), abc);
  // Latin-1 letters (192 vs 224) and code units above 255 are not folded.
  THashBucket* agrave = t.Add(u"\u00C0");
  EXPECT_EQ(t.Lookup(u"\u00C0"), agrave);
  EXPECT_EQ(t.Lookup(u"\u00E0"), t.DefaultBucket());
  THashBucket* wide = t.Add(u"x\u0141");
  EXPECT_EQ(t.Lookup(u"X\u0141"), wide);
  EXPECT_EQ(t.Lookup(u"X\u0142"), t.DefaultBucket());
  // Switching case sensitivity on keeps buckets where they are; lookups that
  // differ in case from the key as added now miss.
  t.SetCaseSensitive(true);
  EXPECT_EQ(t.Lookup(u"ABC"), abc);
  EXPECT_EQ(t.Lookup(u"abc"), t.DefaultBucket());
}

TEST(TlHashTable, DuplicateKeysTwoBucketsFirstFoundDeletedInTurn) {
  THashTable t(10);
  int one = 1, two = 2;
  THashBucket* first = t.Add(u"key", &one);
  THashBucket* second = t.Add(u"key", &two);
  EXPECT_NE(first, second);
  EXPECT_EQ(t.Collisions(), 1);
  EXPECT_EQ(t.BucketCount(), 2);
  EXPECT_EQ(t.Lookup(u"key"), first);
  EXPECT_TRUE(t.Delete(u"key"));
  EXPECT_EQ(t.Collisions(), 0);
  EXPECT_EQ(t.Lookup(u"key")->Data(), &two);
  EXPECT_TRUE(t.Delete(u"key"));
  EXPECT_FALSE(t.Delete(u"key"));
  EXPECT_EQ(t.Collisions(), 0);
  EXPECT_EQ(t.BucketCount(), 0);
  EXPECT_EQ(t.GetHashBuckets(t.HashOf(u"key")), nullptr);
}

TEST(TlHashTable, MissReturnsEmptyDefaultBucketNeverNull) {
  THashTable t(10);
  t.Add(u"abc");
  t.Add(u"a");
  // Same slot list but another length, an empty slot, an empty key.
  for (std::u16string_view key : {u"ab", u"zzzzzzzz", u"", u"abd"}) {
    THashBucket* b = t.Lookup(key);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b, t.DefaultBucket());
    EXPECT_EQ(b->Data(), nullptr);
    EXPECT_TRUE(b->Value().empty());
  }
  // A null key is the empty key.
  const char16_t* null_key = nullptr;
  THashBucket* empty = t.Add(null_key);
  EXPECT_TRUE(empty->Value().empty());
  EXPECT_EQ(t.Lookup(null_key), empty);
  EXPECT_EQ(t.Lookup(u""), empty);
  EXPECT_TRUE(t.Delete(null_key));
  // Deleting the default bucket or a foreign bucket changes nothing.
  THashTable other(10);
  THashBucket* foreign = other.Add(u"abc");
  t.DeleteBucket(t.DefaultBucket());
  t.DeleteBucket(foreign);
  t.DeleteBucket(nullptr);
  EXPECT_EQ(t.BucketCount(), 2);
  EXPECT_EQ(other.Lookup(u"abc"), foreign);
}

TEST(TlHashTable, RenameKeepsDataAndTagAndOnDeleteCannotFreeIt) {
  THashTable t(10);
  std::vector<int*> owned;
  // An owner that releases Data in OnDelete, as the hook is meant for.
  t.SetOnDelete([&](THashBucket* b) {
    owned.push_back(static_cast<int*>(b->Data()));
    delete static_cast<int*>(b->Data());
  });
  THashBucket* old = t.Add(u"old", new int(42));
  old->SetTag(7);
  EXPECT_FALSE(t.Rename(u"absent", u"new"));
  EXPECT_EQ(t.BucketCount(), 1);
  EXPECT_TRUE(owned.empty());

  EXPECT_TRUE(t.Rename(u"old", u"new"));
  ASSERT_EQ(owned.size(), 1u);   // OnDelete saw the old bucket...
  EXPECT_EQ(owned[0], nullptr);  // ...without the data that moved
  EXPECT_EQ(t.Lookup(u"old"), t.DefaultBucket());
  THashBucket* moved = t.Lookup(u"new");
  ASSERT_NE(moved, t.DefaultBucket());
  EXPECT_EQ(*static_cast<int*>(moved->Data()), 42);
  EXPECT_EQ(moved->Tag(), 7);
  EXPECT_EQ(t.BucketCount(), 1);
  // Renaming to its own name keeps the one bucket.
  EXPECT_TRUE(t.Rename(u"new", u"new"));
  EXPECT_EQ(*static_cast<int*>(t.Lookup(u"new")->Data()), 42);
  EXPECT_EQ(t.BucketCount(), 1);
  t.Clear();  // frees the data once
  EXPECT_EQ(t.BucketCount(), 0);
}

TEST(TlHashTable, AddHashedUsesTheIndexAndRefusesOneBeyondTheSlots) {
  THashTable t(10);
  THashBucket* b = t.AddHashed(u"x", 9);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Owner()->Slot(), 9u);
  EXPECT_EQ(t.AddHashed(u"y", 10), nullptr);
  EXPECT_EQ(t.AddHashed(u"y", 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(t.BucketCount(), 1);
  EXPECT_EQ(t.AddHashed(u"z", 9)->Owner(), b->Owner());
  EXPECT_EQ(t.Collisions(), 1);
}

TEST(TlHashTable, ClearCallsOnDeleteForEachAndAssignCopiesContents) {
  THashTable t(20);
  int deleted = 0;
  t.SetOnDelete([&](THashBucket*) { ++deleted; });
  t.Add(u"a");
  t.Add(u"a");
  t.Add(u"bb")->SetTag(5);
  t.SetTag(9);
  t.DefaultBucket()->SetTag(-1);

  THashTable copy(10);
  copy.Assign(t);
  EXPECT_EQ(copy.Size(), 20u);
  EXPECT_EQ(copy.BucketCount(), 3);
  EXPECT_EQ(copy.Collisions(), t.Collisions());
  EXPECT_EQ(copy.Tag(), 9);
  EXPECT_EQ(copy.DefaultBucket()->Tag(), -1);
  THashBucket* bb = copy.Lookup(u"BB");  // the map came with the copy
  ASSERT_NE(bb, copy.DefaultBucket());
  EXPECT_EQ(bb->Tag(), 5);
  EXPECT_NE(bb, t.Lookup(u"bb"));
  EXPECT_FALSE(copy.OnDelete());

  t.Clear();
  EXPECT_EQ(deleted, 3);
  EXPECT_EQ(t.BucketCount(), 0);
  EXPECT_EQ(t.Collisions(), 0);
  EXPECT_EQ(t.Lookup(u"a"), t.DefaultBucket());
  EXPECT_NE(copy.Lookup(u"a"), copy.DefaultBucket());  // the copy is independent
}

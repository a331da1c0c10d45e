// Hash table from UTF-16 keys to an untyped pointer and a tag: a fixed
// number of slots, one chained list per slot, optional ASCII-case-insensitive
// keys, and a default bucket that every failed lookup returns instead of null.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tl {

// Maps each code unit 0..255 to the byte used for hashing and comparing.
// Code units above 255 hash and compare as themselves.
using THashGenTable = std::array<uint8_t, 256>;

class THashBucket;
class THashBuckets;
class TCustomHashTable;

// Called with each bucket just before it is removed; the place to release Data.
using TItemEvent = std::function<void(THashBucket*)>;

class THashBucket {
 public:
  THashBucket(THashBuckets* Owner, std::u16string_view Source);
  // Copies data, key, length and tag; the owner stays.
  void Assign(const THashBucket& Bucket);

  void* Data() const { return FData; }
  void SetData(void* Data) { FData = Data; }
  const std::u16string& Value() const { return FValue; }
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t Tag) { FTag = Tag; }
  THashBuckets* Owner() const { return FOwner; }

 private:
  friend class THashBuckets;
  void* FData = nullptr;
  std::u16string FValue;
  int32_t FLen = 0;
  int32_t FTag = 0;
  THashBuckets* FOwner;
};

// The buckets of one slot, in the order they were added.
class THashBuckets {
 public:
  THashBuckets(TCustomHashTable* aOwner, uint32_t Slot);

  int32_t Count() const { return static_cast<int32_t>(FItems.size()); }
  THashBucket* Add(std::u16string_view Source);
  // The first bucket whose key equals Source under the table's map, or the
  // table's default bucket.
  THashBucket* FindBucket(std::u16string_view Source) const;
  // Removes and frees Bucket; false when it is not in this list.
  bool Delete(THashBucket* Bucket);
  void Assign(const THashBuckets& Buckets);
  THashBucket* GetItem(int32_t Index) const { return FItems.at(static_cast<size_t>(Index)).get(); }
  uint32_t Slot() const { return FSlot; }

 private:
  std::vector<std::unique_ptr<THashBucket>> FItems;
  TCustomHashTable* FOwner;
  uint32_t FSlot;
  // Only widen; deleting a bucket leaves them as they are.
  int32_t FMaxLen = -1;
  int32_t FMinLen = -1;
};

class TCustomHashTable {
 public:
  static constexpr uint32_t kMinTableSize = 10;

  // Fewer than 10 slots are raised to 10.
  explicit TCustomHashTable(uint32_t TableSize);
  virtual ~TCustomHashTable();
  TCustomHashTable(const TCustomHashTable&) = delete;
  TCustomHashTable& operator=(const TCustomHashTable&) = delete;

  // Adds a new bucket even when an equal key is present; both remain.
  THashBucket* Add(std::u16string_view Source);
  THashBucket* Add(std::u16string_view Source, void* Data);
  // Hash is taken as the slot index itself; null when it is not a slot.
  THashBucket* AddHashed(std::u16string_view Source, uint32_t Hash);
  // The first bucket whose key equals Source, or DefaultBucket (never null).
  THashBucket* Lookup(std::u16string_view Source) const;
  bool Delete(std::u16string_view Source);
  // Nothing happens for a bucket that is not in this table.
  void DeleteBucket(THashBucket* Bucket);
  // Moves the data and tag of OldName's bucket to a new bucket for NewName;
  // false when OldName is absent.
  bool Rename(std::u16string_view OldName, std::u16string_view NewName);
  void Clear();
  // Copies slots, default bucket, tag, map and counters; not CaseSensitive
  // nor OnDelete.
  void Assign(const TCustomHashTable& Table);
  THashBuckets* GetHashBuckets(uint32_t Index) const;

  // Null-terminated keys; a null pointer stands for the empty key.
  THashBucket* Add(const char16_t* Source) { return Add(Key(Source)); }
  THashBucket* Add(const char16_t* Source, void* Data) { return Add(Key(Source), Data); }
  THashBucket* AddHashed(const char16_t* Source, uint32_t Hash) {
    return AddHashed(Key(Source), Hash);
  }
  THashBucket* Lookup(const char16_t* Source) const { return Lookup(Key(Source)); }
  bool Delete(const char16_t* Source) { return Delete(Key(Source)); }

  // The slot that Source hashes to under the current map.
  uint32_t HashOf(std::u16string_view Source) const;
  // Code unit c under the map: folded for hashing and comparing.
  uint32_t MapChar(char16_t c) const { return c < 256 ? FHashTable[c] : c; }

  THashBucket* DefaultBucket() const { return FDefBucket.get(); }
  int32_t Collisions() const { return FCollisions; }
  int32_t BucketCount() const { return FBucketCount; }
  uint32_t Size() const { return FTableSize; }
  int32_t Tag() const { return FTag; }
  void SetTag(int32_t Tag) { FTag = Tag; }
  bool CaseSensitive() const { return FCaseSensitive; }
  // Rebuilds the map; buckets stay in the slots their old hash gave them.
  void SetCaseSensitive(bool Value);
  const TItemEvent& OnDelete() const { return FOnDelete; }
  void SetOnDelete(TItemEvent Handler) { FOnDelete = std::move(Handler); }

 protected:
  virtual void BuildHashGenTable();

  THashGenTable FHashTable{};

 private:
  THashBucket* AddToSlot(std::u16string_view Source, uint32_t Slot);
  static std::u16string_view Key(const char16_t* Source) { return Source ? Source : u""; }

  uint32_t FTableSize;
  std::vector<std::unique_ptr<THashBuckets>> FItems;
  std::unique_ptr<THashBucket> FDefBucket;
  int32_t FCollisions = 0;
  int32_t FBucketCount = 0;
  int32_t FTag = 0;
  bool FCaseSensitive = false;
  TItemEvent FOnDelete;
};

class THashTable : public TCustomHashTable {
 public:
  using TCustomHashTable::TCustomHashTable;
};

}  // namespace tl

/*
 * Implements a chained hash table in which a slot holds a list only while it has buckets. Adding
 * and looking up both fold the key through the same character map and hash it to a slot; the
 * slot's list then appends a bucket or compares keys in order. Buckets point to their list and
 * lists to their table, which lets removal check where a bucket belongs. The collision count
 * equals the bucket count less the number of occupied slots, and each change has to keep it so.
 */
#include "tlHashTable.h"

#include <algorithm>

namespace tl {

namespace {
constexpr uint32_t kHashSeed = 5381;
constexpr uint32_t kHashFactor = 33;
// Clears the bit that separates ASCII lower from upper case: 0x61 becomes 0x41.
constexpr uint8_t kUpperCaseMask = ~0x20;
}  // namespace

THashBucket::THashBucket(THashBuckets* Owner, std::u16string_view Source)
    : FValue(Source), FLen(static_cast<int32_t>(Source.size())), FOwner(Owner) {}

void THashBucket::Assign(const THashBucket& Bucket) {
  // Only the pointer is copied, so both buckets then refer to the same data and just one side may
  // release it.
  FData = Bucket.FData;
  FValue = Bucket.FValue;
  FLen = Bucket.FLen;
  FTag = Bucket.FTag;
}

THashBuckets::THashBuckets(TCustomHashTable* aOwner, uint32_t Slot) : FOwner(aOwner), FSlot(Slot) {}

THashBucket* THashBuckets::Add(std::u16string_view Source) {
  FItems.push_back(std::make_unique<THashBucket>(this, Source));
  THashBucket* b = FItems.back().get();
  // A limit of -1 means no key has been added yet, so the first key sets both.
  if (FMaxLen < 0 || b->FLen > FMaxLen) FMaxLen = b->FLen;
  if (FMinLen < 0 || b->FLen < FMinLen) FMinLen = b->FLen;
  return b;
}

THashBucket* THashBuckets::FindBucket(std::u16string_view Source) const {
  const int32_t len = static_cast<int32_t>(Source.size());
  // A quick rejection by length. Deletions leave the limits too wide at worst, so a present key is
  // not missed.
  if (len < FMinLen || len > FMaxLen) return FOwner->DefaultBucket();
  for (const auto& b : FItems) {
    if (b->FLen != len) continue;
    bool same = true;
    for (int32_t i = 0; i < len && same; ++i)
      same = FOwner->MapChar(b->FValue[i]) == FOwner->MapChar(Source[i]);
    if (same) return b.get();
  }
  return FOwner->DefaultBucket();
}

bool THashBuckets::Delete(THashBucket* Bucket) {
  auto it =
      std::find_if(FItems.begin(), FItems.end(), [&](const auto& b) { return b.get() == Bucket; });
  if (it == FItems.end()) return false;
  // Erasing keeps the order of the rest, so the next bucket with an equal key becomes the one
  // found.
  FItems.erase(it);
  return true;
}

void THashBuckets::Assign(const THashBuckets& Buckets) {
  FItems.clear();
  for (const auto& src : Buckets.FItems) {
    auto copy = std::make_unique<THashBucket>(this, std::u16string_view());
    copy->Assign(*src);
    FItems.push_back(std::move(copy));
  }
  FMaxLen = Buckets.FMaxLen;
  FMinLen = Buckets.FMinLen;
}

TCustomHashTable::TCustomHashTable(uint32_t TableSize)
    : FTableSize(std::max(TableSize, kMinTableSize)),
      FItems(FTableSize),
      FDefBucket(std::make_unique<THashBucket>(nullptr, std::u16string_view())) {
  // During construction this virtual call runs this class's version; a subclass with its own map
  // must build it in its own constructor.
  BuildHashGenTable();
}

TCustomHashTable::~TCustomHashTable() {
  // Runs OnDelete for the remaining buckets before they are freed.
  Clear();
}

void TCustomHashTable::BuildHashGenTable() {
  for (int i = 0; i < 256; ++i) {
    uint8_t c = static_cast<uint8_t>(i);
    FHashTable[i] = (!FCaseSensitive && c >= 'a' && c <= 'z') ? (c & kUpperCaseMask) : c;
  }
}

void TCustomHashTable::SetCaseSensitive(bool Value) {
  if (Value == FCaseSensitive) return;
  FCaseSensitive = Value;
  // Set this before adding keys. With 10 slots, "a" folds to "A" and lands in slot 8, but once
  // case counts it is looked for in slot 0.
  BuildHashGenTable();
}

uint32_t TCustomHashTable::HashOf(std::u16string_view Source) const {
  uint32_t h = kHashSeed;
  // Unsigned arithmetic wraps on long keys, and the empty key hashes to the seed modulo the table
  // size.
  for (char16_t c : Source) h = h * kHashFactor + MapChar(c);
  return h % FTableSize;
}

THashBucket* TCustomHashTable::AddToSlot(std::u16string_view Source, uint32_t Slot) {
  auto& list = FItems[Slot];
  if (list)
    ++FCollisions;
  else
    list = std::make_unique<THashBuckets>(this, Slot);
  THashBucket* b = list->Add(Source);
  ++FBucketCount;
  return b;
}

THashBucket* TCustomHashTable::Add(std::u16string_view Source) {
  return AddToSlot(Source, HashOf(Source));
}

THashBucket* TCustomHashTable::Add(std::u16string_view Source, void* Data) {
  THashBucket* b = Add(Source);
  b->SetData(Data);
  return b;
}

THashBucket* TCustomHashTable::AddHashed(std::u16string_view Source, uint32_t Hash) {
  // An index past the slots would write outside the slot array.
  if (Hash >= FTableSize) return nullptr;
  // Lookup will find this bucket only if Hash equals HashOf(Source), since it searches no other
  // slot.
  return AddToSlot(Source, Hash);
}

THashBucket* TCustomHashTable::Lookup(std::u16string_view Source) const {
  const auto& list = FItems[HashOf(Source)];
  return list ? list->FindBucket(Source) : DefaultBucket();
}

bool TCustomHashTable::Delete(std::u16string_view Source) {
  THashBucket* b = Lookup(Source);
  // Comparing with the default bucket is how a miss is told from a hit; its Data alone cannot show
  // that.
  if (b == DefaultBucket()) return false;
  DeleteBucket(b);
  return true;
}

void TCustomHashTable::DeleteBucket(THashBucket* Bucket) {
  if (!Bucket || !Bucket->Owner()) return;
  const uint32_t slot = Bucket->Owner()->Slot();
  // Comparing the list itself, not just the slot number, rejects a bucket of another table. Bucket
  // must still be alive, as its owner is read.
  if (slot >= FTableSize || FItems[slot].get() != Bucket->Owner()) return;
  THashBuckets* list = FItems[slot].get();
  // The handler runs before the bucket is freed, so it can still read the key and data.
  if (FOnDelete) FOnDelete(Bucket);
  if (!list->Delete(Bucket)) return;
  --FBucketCount;
  if (list->Count() == 0)
    FItems[slot].reset();
  else
    --FCollisions;
}

bool TCustomHashTable::Rename(std::u16string_view OldName, std::u16string_view NewName) {
  THashBucket* old = Lookup(OldName);
  if (old == DefaultBucket()) return false;
  // The key may live in the bucket about to be freed.
  const std::u16string new_name(NewName);
  // Growing the list moves only its pointers, so old stays valid. Renaming a key to itself also
  // works, because the old bucket is removed by address, not by key.
  THashBucket* moved = Add(new_name, old->Data());
  moved->SetTag(old->Tag());
  // The data now belongs to the new bucket: OnDelete still sees the old one
  // but must not release what was moved.
  old->SetData(nullptr);
  DeleteBucket(old);
  return true;
}

void TCustomHashTable::Clear() {
  for (auto& list : FItems) {
    if (!list) continue;
    if (FOnDelete)
      for (int32_t i = 0; i < list->Count(); ++i) FOnDelete(list->GetItem(i));
    list.reset();
  }
  FCollisions = 0;
  FBucketCount = 0;
}

void TCustomHashTable::Assign(const TCustomHashTable& Table) {
  // Without this check, Clear would empty the source before it was copied.
  if (&Table == this) return;
  Clear();
  FTableSize = Table.FTableSize;
  FItems.clear();
  FItems.resize(FTableSize);
  // The default bucket takes new contents but keeps its address, so comparisons with DefaultBucket
  // still hold.
  FDefBucket->Assign(*Table.FDefBucket);
  FTag = Table.FTag;
  // Buckets keep their slots without rehashing, so the map that placed them must come along.
  FHashTable = Table.FHashTable;
  FCollisions = Table.FCollisions;
  FBucketCount = Table.FBucketCount;
  for (uint32_t i = 0; i < FTableSize; ++i) {
    if (!Table.FItems[i]) continue;
    // New lists name this table as owner, so later lookups use its map and default bucket.
    FItems[i] = std::make_unique<THashBuckets>(this, i);
    FItems[i]->Assign(*Table.FItems[i]);
  }
}

THashBuckets* TCustomHashTable::GetHashBuckets(uint32_t Index) const {
  // Null means either an empty slot or an index out of range.
  return Index < FTableSize ? FItems[Index].get() : nullptr;
}

}  // namespace tl

// Fixed-size slots carved from large blocks, with a free list, so that a
// parsed element or attribute costs no heap call of its own; and the arena
// that holds the document's parsed text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string_view>
#include <vector>

namespace tl {

class TXMLSlotPool {
 public:
  explicit TXMLSlotPool(size_t SlotSize) : FSlotSize((SlotSize + kAlign - 1) / kAlign * kAlign) {}
  TXMLSlotPool(const TXMLSlotPool&) = delete;
  TXMLSlotPool& operator=(const TXMLSlotPool&) = delete;

  void* Take() {
    if (FFree) {
      FreeSlot* s = FFree;
      FFree = s->Next;
      return s;
    }
    if (FUsed < FSlotsPerBlock) return FBlock + FSlotSize * FUsed++;
    return TakeFromNewBlock();
  }
  void Give(void* Slot) {
    auto* s = static_cast<FreeSlot*>(Slot);
    s->Next = FFree;
    FFree = s;
  }
  // Forgets every slot; the caller has destroyed what lived in them.
  void Reset() {
    FBlocks.clear();
    FBlock = nullptr;
    FFree = nullptr;
    FSlotsPerBlock = kSlotsPerBlockDefault;
    FUsed = FSlotsPerBlock;
  }

 private:
  struct FreeSlot {
    FreeSlot* Next;
  };
  void* TakeFromNewBlock() {
    // Blocks grow with the document, up to a limit.
    if (!FBlocks.empty() && FSlotsPerBlock < kSlotsPerBlockMax) FSlotsPerBlock *= 2;
    FBlocks.emplace_back(
        new std::max_align_t[FSlotSize * FSlotsPerBlock / sizeof(std::max_align_t) + 1]);
    FBlock = reinterpret_cast<char*>(FBlocks.back().get());
    FUsed = 1;
    return FBlock;
  }
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kSlotsPerBlockDefault = 64;
  static constexpr size_t kSlotsPerBlockMax = 4096;
  size_t FSlotSize;
  size_t FSlotsPerBlock = kSlotsPerBlockDefault;
  size_t FUsed = kSlotsPerBlockDefault;
  FreeSlot* FFree = nullptr;
  char* FBlock = nullptr;
  std::vector<std::unique_ptr<std::max_align_t[]>> FBlocks;
};

// UTF-16 text carved from large chunks and freed all at once with the
// document: parsed names, values and texts refer into it.
class TXMLTextArena {
 public:
  TXMLTextArena() = default;
  TXMLTextArena(const TXMLTextArena&) = delete;
  TXMLTextArena& operator=(const TXMLTextArena&) = delete;

  // Room for Count units, uninitialised.
  char16_t* Take(size_t Count) {
    if (Count > FLeft) {
      // A large request gets a chunk of its own and leaves the current one
      // to the small ones that follow.
      if (Count > kChunkUnits / 4) return NewChunk(Count);
      FNext = NewChunk(kChunkUnits);
      FLeft = kChunkUnits;
    }
    char16_t* p = FNext;
    FNext += Count;
    FLeft -= Count;
    return p;
  }
  std::u16string_view Copy(std::u16string_view Text) {
    if (Text.empty()) return {};
    char16_t* p = Take(Text.size());
    std::memcpy(p, Text.data(), Text.size() * sizeof(char16_t));
    return {p, Text.size()};
  }
  void Reset() {
    FChunks.clear();
    FNext = nullptr;
    FLeft = 0;
  }

 private:
  static constexpr size_t kChunkUnits = 32768;
  char16_t* NewChunk(size_t Count) {
    FChunks.emplace_back(new char16_t[Count]);
    return FChunks.back().get();
  }
  std::vector<std::unique_ptr<char16_t[]>> FChunks;
  char16_t* FNext = nullptr;
  size_t FLeft = 0;
};

}  // namespace tl

// Fixed-size slots carved from large blocks, with a free list, so that a
// parsed element or attribute costs no heap call of its own.
#pragma once

#include <cstddef>
#include <memory>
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
    if (FUsed == FSlotsPerBlock) {
      FBlocks.emplace_back(
          new std::max_align_t[FSlotSize * FSlotsPerBlock / sizeof(std::max_align_t) + 1]);
      FUsed = 0;
    }
    return reinterpret_cast<char*>(FBlocks.back().get()) + FSlotSize * FUsed++;
  }
  void Give(void* Slot) {
    auto* s = static_cast<FreeSlot*>(Slot);
    s->Next = FFree;
    FFree = s;
  }
  // Forgets every slot; the caller has destroyed what lived in them.
  void Reset() {
    FBlocks.clear();
    FFree = nullptr;
    FUsed = FSlotsPerBlock;
  }

 private:
  struct FreeSlot {
    FreeSlot* Next;
  };
  static constexpr size_t kAlign = alignof(std::max_align_t);
  static constexpr size_t kSlotsPerBlockDefault = 64;
  size_t FSlotSize;
  size_t FSlotsPerBlock = kSlotsPerBlockDefault;
  size_t FUsed = kSlotsPerBlockDefault;
  FreeSlot* FFree = nullptr;
  std::vector<std::unique_ptr<std::max_align_t[]>> FBlocks;
};

}  // namespace tl

// The card's video status getters, and the diagnostic dump they can trigger.
#include <cstdio>

#include "frame_transfer.h"
#include "kestrel_card_registers.h"

namespace pyrrhite {
namespace {

// Each getter reads one register anew and cuts its answer out of the value, so nothing is kept
// between calls. Format, reference source and genlock all come from the video status word, where
// two reference states, 0xF and 0xE, are handled apart from the rest.
constexpr std::uint32_t kNoReference = 0xF;
constexpr std::uint32_t kDumpRequested = 0xE;

// Bits 8 to 11 hold the state: a status of 0xE10 gives 0xE.
std::uint32_t ReferenceState(std::uint32_t status) {
  return (status >> 8) & 0xF;
}

}  // namespace
}  // namespace pyrrhite

using namespace pyrrhite;

extern "C" {

KESTREL_API int KESTREL_GetVidFormat(KESTREL_HANDLE device) {
  return static_cast<int>(ReadRegister(device, kestrel::REG_VIDEO_STATUS) & 0xF);
}

KESTREL_API int KESTREL_GetReferenceSource(KESTREL_HANDLE device) {
  return ReferenceState(ReadRegister(device, kestrel::REG_VIDEO_STATUS)) == kNoReference ? 0 : 1;
}

KESTREL_API int KESTREL_GetGenlockStatus(KESTREL_HANDLE device) {
  // One read serves both the reference state and bit 4, so the two belong to the same moment.
  std::uint32_t status = ReadRegister(device, kestrel::REG_VIDEO_STATUS);
  std::uint32_t reference = ReferenceState(status);
  if (reference == kNoReference) return 1;
  if (reference == kDumpRequested) {
    if (std::FILE* file = std::fopen("pyrrhite.log", "a")) {
      WriteDiagnosticDump(device, file);
      std::fclose(file);
    }
    // The answer is 1 even when the log could not be opened.
    return 1;
  }
  return static_cast<int>((status >> 4) & 1);
}

KESTREL_API int KESTREL_GetCurrentField(KESTREL_HANDLE device) {
  return static_cast<int>(ReadRegister(device, kestrel::REG_CURRENT_FIELD) & 1);
}

KESTREL_API uint32_t KESTREL_GetFrameCount(KESTREL_HANDLE device) {
  return ReadRegister(device, kestrel::REG_FRAME_COUNT);
}

}  // extern "C"

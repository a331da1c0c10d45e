// The diagnostic dump: a time line, one line per playout channel and the
// card's registers 0x0000 to 0x1CFC, each line ending in CR LF.
#include <cinttypes>
#include <ctime>

#include "frame_transfer.h"

namespace pyrrhite {

namespace {
constexpr std::uint32_t kDumpFirst = 0x0000;
constexpr std::uint32_t kDumpLast = 0x1CE0;
constexpr std::uint32_t kDumpLineBytes = 32;
}  // namespace

void WriteDiagnosticDump(HANDLE device, std::FILE* file) {
  char when[64] = "";
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local)) std::strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S", &local);
  std::fprintf(file, "%s\r\n", when);
  // The card's own playout bookkeeping; a handle this library did not
  // acquire shows the values a card starts with.
  static const SlotBook kUntouched;
  const DeviceState* s = DeviceGetState(device);
  const SlotBook& book = s ? Book(s) : kUntouched;
  for (unsigned c = 0; c < kChannels; ++c) {
    const PlayoutChannel& pc = book.playout[c];
    std::fprintf(file, "CH: %d FR %d CODE: %s NUM: 0x%08X NextSlot: %d\r\n", static_cast<int>(c),
                 static_cast<int>(pc.started.load()), pc.progress.load(),
                 static_cast<unsigned>(pc.last_queue_mask.load()),
                 static_cast<int>(pc.next_slot.load()));
  }
  for (std::uint32_t offset = kDumpFirst; offset <= kDumpLast; offset += kDumpLineBytes) {
    std::fprintf(file, "0x%08X:  ", static_cast<unsigned>(offset));
    for (std::uint32_t k = 0; k < kDumpLineBytes; k += 4)
      std::fprintf(file, "0x%08X  ", static_cast<unsigned>(ReadRegister(device, offset + k)));
    std::fprintf(file, "\r\n");
  }
}

}  // namespace pyrrhite

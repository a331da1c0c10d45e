// Colour space of the input and output channels, VANC playout and the
// enable bits of the video, VANC and audio paths. Every read-modify-write
// holds the register mutex from the read to the write.
#include "frame_transfer.h"
#include "kestrel_card_registers.h"
#include "win32_sync.h"
#include "win32_wait.h"

namespace pyrrhite {

namespace {

// The exported calls are thin wrappers that pass a Direction and their arguments to one shared
// helper. The helper checks the arguments, then works out which register and bits belong to that
// direction and channel. Setters take a RegisterLock and change just those bits through Modify,
// because several channels share one register. Getters take no lock: they read the register and
// pick out the bits.
enum class Direction { Input, Output };

// The three bits of one colour-space field, before shifting to the channel's place. kB0 marks mode
// 0, kB2 marks mode 2 and kB1 carries the flag; mode 1 has neither mode bit set.
constexpr std::uint32_t kB0 = 1, kB1 = 2, kB2 = 4;

// Holds the register mutex of an acquired card for one read-modify-write.
class RegisterLock {
 public:
  // A null mutex_ means not held, and callers must check held() before touching a register. A card
  // opened as RegisterOnly never gets a register_mutex, so on such a handle the setters return
  // kInvalid.
  explicit RegisterLock(HANDLE device) {
    DeviceState* s = device ? DeviceGetState(device) : nullptr;
    mutex_ = s ? s->register_mutex : nullptr;
    if (mutex_ && win32::WaitForSingleObject(mutex_, win32::INFINITE) != win32::WAIT_OBJECT_0)
      mutex_ = nullptr;
  }
  ~RegisterLock() {
    // Runs on every return path of a setter, after its last register write.
    if (mutex_) win32::ReleaseMutex(mutex_);
  }
  // A copy would release the same mutex a second time.
  RegisterLock(const RegisterLock&) = delete;
  RegisterLock& operator=(const RegisterLock&) = delete;
  bool held() const { return mutex_ != nullptr; }

 private:
  HANDLE mutex_;
};

// Sets or clears `mask` in a register. A failed read writes nothing back.
void Modify(HANDLE device, std::uint32_t offset, std::uint32_t mask, std::uint32_t bits) {
  // The caller must hold a RegisterLock. Otherwise another thread could write between this read
  // and the write below, and its change would be lost.
  std::uint32_t v = 0;
  if (!RegisterRead(device, offset, &v)) return;
  // Bits outside the mask keep the value just read, and stray bits outside it in `bits` are
  // dropped. With v = 0x0035, mask = 0x0070 and bits = 0x0060 the result is 0x0065.
  RegisterWrite(device, offset, (v & ~mask) | (bits & mask));
}

// Mode 2 with the flag set gives 4 | 2 = 6, and mode 0 without it gives 1. A mode other than 0 or
// 2 sets no mode bit, so it reads back as 1.
std::uint32_t Encode(const KESTREL_ColorSpace& cs) {
  return (cs.mode == 0 ? kB0 : 0) | (cs.flag != 0 ? kB1 : 0) | (cs.mode == 2 ? kB2 : 0);
}

void Decode(std::uint32_t bits, KESTREL_ColorSpace* cs) {
  // kB0 is tested first, so a field with both mode bits set reads as mode 0. The value 6 gives
  // mode 2 and flag 1; the value 0 gives mode 1 and flag 0.
  cs->mode = (bits & kB0) ? 0 : (bits & kB2) ? 2 : 1;
  cs->flag = (bits & kB1) ? 1 : 0;
}

// Register and shift of a channel's three colour-space bits.
void ColourBits(Direction d, unsigned c, std::uint32_t* offset, unsigned* shift) {
  // Each input channel has its own register with the field at bit 0. The outputs share one
  // register with four bits per channel, so output channel 3 uses shift 12 and its field is bits
  // 12-14.
  if (d == Direction::Input) {
    *offset = kestrel::REG_INPUT_COLOR_SPACE(c);
    *shift = 0;
  } else {
    *offset = kestrel::REG_OUTPUT_COLOR_SPACE;
    *shift = 4 * c;
  }
}

DWORD GetColour(HANDLE device, Direction d, std::uint32_t c, KESTREL_ColorSpace* cs) {
  // The channel check must come first, as an out-of-range channel would yield the offset or shift
  // of something else.
  if (c >= kChannels || !cs) return kInvalid;
  std::uint32_t offset = 0;
  unsigned shift = 0;
  ColourBits(d, c, &offset, &shift);
  // The mask 7 drops the neighbouring channels' fields that remain above this one after the shift.
  Decode((ReadRegister(device, offset) >> shift) & 7, cs);
  return kOk;
}

DWORD SetColour(HANDLE device, Direction d, std::uint32_t c, const KESTREL_ColorSpace* cs) {
  if (c >= kChannels || !cs) return kInvalid;
  // Taken after the argument check, so a bad call never waits. It stays held until the function
  // returns, which covers both halves of Modify.
  RegisterLock lock(device);
  if (!lock.held()) return kInvalid;
  std::uint32_t offset = 0;
  unsigned shift = 0;
  ColourBits(d, c, &offset, &shift);
  // For output channel 3 and an encoded value of 6 the mask is 0x7000 and the new bits are 0x6000;
  // the other outputs keep theirs.
  Modify(device, offset, 7u << shift, Encode(*cs) << shift);
  return kOk;
}

// The enable bits a buffer type names for a direction and channel.
struct EnableBits {
  // Both masks start at zero, and a mask left at zero tells the callers to leave that register
  // alone.
  std::uint32_t video_register = 0;  // in kestrel::REG_VIDEO_ENABLE
  std::uint32_t audio_register = 0;  // in kestrel::REG_AUDIO_ENABLE
};

bool EnableBitsOf(Direction d, unsigned c, std::uint32_t type, EnableBits* bits) {
  // The type must lie between kAreaVideo and kAreaAll. On failure `bits` is not changed.
  if (c >= kChannels || type < kAreaVideo || type > kAreaAll) return false;
  // Outputs use the low half of the video register and inputs the high half, four bits per
  // channel. Output channel 2 has video bit 9 and VANC bit 11; input channel 3 has 29 and 31.
  const unsigned video_bit = d == Direction::Output ? 4 * c + 1 : 4 * c + 17;
  const unsigned vanc_bit = video_bit + 2;
  // Two bits per channel here: output channel 2 has audio bit 5, input channel 3 has bit 15.
  const unsigned audio_bit = d == Direction::Output ? 2 * c + 1 : 2 * c + 9;
  // kAreaAll passes all three tests. For output channel 1 it gives 0xA0 in the video register and
  // 0x08 in the audio register.
  if (type == kAreaVideo || type == kAreaAll) bits->video_register |= 1u << video_bit;
  if (type == kAreaVanc || type == kAreaAll) bits->video_register |= 1u << vanc_bit;
  if (type == kAreaAudio || type == kAreaAll) bits->audio_register |= 1u << audio_bit;
  return true;
}

DWORD FrameBufferEnableDisable(HANDLE device, Direction d, std::uint32_t c, std::uint32_t type,
                               int on) {
  EnableBits bits;
  if (!EnableBitsOf(d, c, type, &bits)) return kInvalid;
  // One lock spans both registers, so two calls for kAreaAll can't interleave and leave video on
  // with audio off.
  RegisterLock lock(device);
  if (!lock.held()) return kInvalid;
  // All ones or zero is enough as the value, because Modify limits it to the mask.
  if (bits.video_register)
    Modify(device, kestrel::REG_VIDEO_ENABLE, bits.video_register, on ? 0xFFFFFFFFu : 0);
  if (bits.audio_register)
    Modify(device, kestrel::REG_AUDIO_ENABLE, bits.audio_register, on ? 0xFFFFFFFFu : 0);
  return kOk;
}

DWORD FrameBufferIsEnabled(HANDLE device, Direction d, std::uint32_t c, std::uint32_t type,
                           int* enabled) {
  EnableBits bits;
  // On an invalid argument *enabled is left as it was.
  if (!enabled || !EnableBitsOf(d, c, type, &bits)) return kInvalid;
  *enabled = 0;
  // Every bit the type names must be set. For kAreaAll a channel with video and VANC on but audio
  // off is reported as not enabled.
  bool all = true;
  if (bits.video_register)
    all = all && (ReadRegister(device, kestrel::REG_VIDEO_ENABLE) & bits.video_register) ==
                     bits.video_register;
  if (bits.audio_register)
    all = all && (ReadRegister(device, kestrel::REG_AUDIO_ENABLE) & bits.audio_register) ==
                     bits.audio_register;
  *enabled = all ? 1 : 0;
  return kOk;
}

}  // namespace

}  // namespace pyrrhite

using namespace pyrrhite;

extern "C" {

KESTREL_API KESTREL_STATUS KESTREL_GetInputFrameBufferColorSpace(KESTREL_HANDLE device,
                                                                 uint32_t channel,
                                                                 KESTREL_ColorSpace* space) {
  return GetColour(device, Direction::Input, channel, space);
}

KESTREL_API KESTREL_STATUS KESTREL_GetOutputFrameBufferColorSpace(KESTREL_HANDLE device,
                                                                  uint32_t channel,
                                                                  KESTREL_ColorSpace* space) {
  return GetColour(device, Direction::Output, channel, space);
}

KESTREL_API KESTREL_STATUS KESTREL_SetInputFrameBufferColorSpace(KESTREL_HANDLE device,
                                                                 uint32_t channel,
                                                                 const KESTREL_ColorSpace* space) {
  return SetColour(device, Direction::Input, channel, space);
}

KESTREL_API KESTREL_STATUS KESTREL_SetOutputFrameBufferColorSpace(KESTREL_HANDLE device,
                                                                  uint32_t channel,
                                                                  const KESTREL_ColorSpace* space) {
  return SetColour(device, Direction::Output, channel, space);
}

KESTREL_API KESTREL_STATUS KESTREL_GetOutputFrameBufferVancEnabled(KESTREL_HANDLE device,
                                                                   uint32_t channel, int* enabled) {
  // The channel is also the bit number in this register, so it must be below kChannels before it
  // is used as a shift.
  if (channel >= kChannels || !enabled) return kInvalid;
  *enabled =
      static_cast<int>((ReadRegister(device, kestrel::REG_OUTPUT_VANC_ENABLE) >> channel) & 1);
  return kOk;
}

KESTREL_API KESTREL_STATUS KESTREL_SetOutputFrameBufferVancEnabled(KESTREL_HANDLE device,
                                                                   uint32_t channel, int on) {
  if (channel >= kChannels) return kInvalid;
  RegisterLock lock(device);
  if (!lock.held()) return kInvalid;
  // One bit per output channel: channel 2 changes mask 0x4 alone.
  Modify(device, kestrel::REG_OUTPUT_VANC_ENABLE, 1u << channel, on ? 0xFFFFFFFFu : 0);
  return kOk;
}

KESTREL_API KESTREL_STATUS KESTREL_InputFrameBufferEnableDisable(KESTREL_HANDLE device,
                                                                 uint32_t channel, uint32_t type,
                                                                 int on) {
  return FrameBufferEnableDisable(device, Direction::Input, channel, type, on);
}

KESTREL_API KESTREL_STATUS KESTREL_OutputFrameBufferEnableDisable(KESTREL_HANDLE device,
                                                                  uint32_t channel, uint32_t type,
                                                                  int on) {
  return FrameBufferEnableDisable(device, Direction::Output, channel, type, on);
}

KESTREL_API KESTREL_STATUS KESTREL_IsInputFrameBufferEnabled(KESTREL_HANDLE device,
                                                             uint32_t channel, uint32_t type,
                                                             int* enabled) {
  return FrameBufferIsEnabled(device, Direction::Input, channel, type, enabled);
}

KESTREL_API KESTREL_STATUS KESTREL_IsOutputFrameBufferEnabled(KESTREL_HANDLE device,
                                                              uint32_t channel, uint32_t type,
                                                              int* enabled) {
  return FrameBufferIsEnabled(device, Direction::Output, channel, type, enabled);
}

}  // extern "C"

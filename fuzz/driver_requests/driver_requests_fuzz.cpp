// Arbitrary device-control requests against the video card's driver.
//
// One simulated card with a stepped clock is brought up once; every input is
// a sequence of requests on an open file of the card's interface.  Each
// request takes its code (the eleven requests and a few invalid ones), its
// input bytes and its output length from the input.  Checked: nothing
// crashes, the reported byte count never exceeds the output length, a failed
// request reports none, and the guard area after the output is untouched.
//
// Pointers and handles inside records are chosen from a small set (our own
// scratch buffer, the last page of a read-only area, null, a system-space address, our events,
// the file itself) rather than taken raw: a raw address that happened to be
// mapped would let a block read overwrite the fuzzer's own memory.  Mappings
// are undone at the end of every input and the file is reopened every few
// inputs, so nothing a request leaves behind grows across iterations.
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "io_manager.h"
#include "kestrel_ioctl.h"
#include "km_hardware.h"
#include "sim_system.h"

namespace {

constexpr uint32_t kCodes[] = {
    IOCTL_KESTREL_REGISTER_READ,
    IOCTL_KESTREL_REGISTER_WRITE,
    IOCTL_KESTREL_BLOCK_READ,
    IOCTL_KESTREL_BLOCK_WRITE,
    IOCTL_KESTREL_GET_INPUT_BUFFER_ADDRESS,
    IOCTL_KESTREL_MAP_INPUT_BUFFER,
    IOCTL_KESTREL_UNMAP_INPUT_BUFFER,
    IOCTL_KESTREL_GET_OUTPUT_BUFFER_ADDRESS,
    IOCTL_KESTREL_MAP_OUTPUT_BUFFER,
    IOCTL_KESTREL_UNMAP_OUTPUT_BUFFER,
    IOCTL_KESTREL_REGISTER_EVENT,
    // Invalid: the next function, another method, another device type, none.
    KESTREL_CTL_CODE(11),
    KESTREL_CTL_CODE(0) | 3u,
    0x00230000u,
    0xFFFFFFFFu,
    0u,
};
constexpr size_t kCodeCount = sizeof kCodes / sizeof kCodes[0];
constexpr size_t kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;
constexpr unsigned kInputsPerOpen = 16;
constexpr unsigned kEvents = 4;

// An event the driver may set from its deferred routine.
class Event : public kio::EventObject {
 public:
  void Set() override { sets_.fetch_add(1, std::memory_order_relaxed); }

 private:
  std::atomic<uint64_t> sets_{0};
};

struct State {
  kio::Handle file = 0;
  kio::Handle events[kEvents] = {};
  std::vector<uint8_t> scratch = std::vector<uint8_t>(KESTREL_BLOCK_REGION_LENGTH + kGuard);
  void* read_only = nullptr;
  unsigned inputs = 0;
};

[[noreturn]] void Fail(const char* what, uint32_t code) {
  std::fprintf(stderr, "driver_requests_fuzz: %s (code 0x%08X)\n", what, code);
  std::abort();
}

kio::Handle OpenCard() {
  kio::Guid guid;
  if (!kio::ParseGuid(KESTREL_INTERFACE_GUID_STRING, &guid)) Fail("interface class", 0);
  auto list = kio::EnumerateInterfaces(guid);
  if (list.empty()) Fail("no card interface", 0);
  kio::Handle h = 0;
  if (kio::Open(list[0].path, kio::kGenericRead | kio::kGenericWrite, 0, &h) != 0) Fail("open", 0);
  return h;
}

State& Setup() {
  static State* state = [] {
    if (videosim::SystemStart(1, videosim::ClockMode::Stepped) != 0) Fail("system start", 0);
    auto* s = new State();
    s->file = OpenCard();
    for (auto& h : s->events) {
      auto* e = new Event();
      h = kio::InsertHandle(e, kio::kAccessAll);
      e->Release();  // the table's reference keeps it
    }
    // A read-only area as long as the block region, then an inaccessible
    // page: a transfer never reaches memory of ours beyond it.
    auto* area = static_cast<uint8_t*>(mmap(nullptr, KESTREL_BLOCK_REGION_LENGTH + 4096, PROT_READ,
                                            MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (area == MAP_FAILED || mprotect(area + KESTREL_BLOCK_REGION_LENGTH, 4096, PROT_NONE) != 0)
      Fail("mmap", 0);
    s->read_only = area;
    return s;
  }();
  return *state;
}

uint64_t Address(const void* p) {
  return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p));
}

// Replaces the pointer or handle field of a record by one of a fixed set.
void ChoosePointers(State& s, uint32_t code, uint8_t selector, std::vector<uint8_t>& in) {
  if (in.size() < 16) return;
  uint64_t value;
  std::memcpy(&value, &in[8], sizeof value);
  if (code == IOCTL_KESTREL_BLOCK_READ || code == IOCTL_KESTREL_BLOCK_WRITE) {
    switch (selector & 0x7) {
      case 0:
      case 1:
      case 2:
      case 3:
        value = Address(s.scratch.data());
        break;  // the whole region fits
      case 4:
        value = Address(static_cast<uint8_t*>(s.read_only) + KESTREL_BLOCK_REGION_LENGTH - 4096);
        break;
      case 5:
        value = 0;
        break;
      case 6:
        value = 0xFFFF800000001000ull;
        break;
      default:
        value = 0x1000 | (value & 0xFFF);
        break;  // below the lowest address a mapping may take
    }
  } else if (code == IOCTL_KESTREL_REGISTER_EVENT) {
    switch (selector % 4) {
      case 0:
      case 1:
        value = s.events[value % kEvents];
        break;
      case 2:
        value = s.file;
        break;
      default:
        value &= 0xFFFF;
        break;  // small numbers: maybe a handle, maybe not
    }
  } else {
    return;
  }
  std::memcpy(&in[8], &value, sizeof value);
}

void Request(State& s, uint32_t code, const std::vector<uint8_t>& in, uint32_t out_length) {
  // A block read into the scratch buffer gets a guard after its length too.
  uint32_t block_length = 0;
  bool block_guard = false;
  if (code == IOCTL_KESTREL_BLOCK_READ && in.size() >= 16) {
    uint64_t buffer;
    std::memcpy(&block_length, &in[4], sizeof block_length);
    std::memcpy(&buffer, &in[8], sizeof buffer);
    block_guard =
        buffer == Address(s.scratch.data()) && block_length <= KESTREL_BLOCK_REGION_LENGTH;
    if (block_guard) std::memset(s.scratch.data() + block_length, kGuardByte, kGuard);
  }
  std::vector<uint8_t> out(out_length + kGuard, kGuardByte);
  uint32_t returned = 0xDEADBEEF;
  kio::Status st =
      kio::DeviceControl(s.file, code, in.empty() ? nullptr : in.data(),
                         static_cast<uint32_t>(in.size()), out.data(), out_length, &returned);
  if (returned > out_length) Fail("byte count beyond the output length", code);
  if (st != 0 && returned != 0) Fail("failed request reported bytes", code);
  for (size_t i = out_length; i < out.size(); ++i) {
    if (out[i] != kGuardByte) Fail("write past the output length", code);
  }
  for (size_t i = 0; block_guard && i < kGuard; ++i) {
    if (s.scratch[block_length + i] != kGuardByte) Fail("block read past its length", code);
  }
}

void UndoMappings(State& s) {
  Request(s, IOCTL_KESTREL_UNMAP_INPUT_BUFFER, {}, 0);
  Request(s, IOCTL_KESTREL_UNMAP_OUTPUT_BUFFER, {}, 0);
  if (kmdf::UserMappingCount(kio::CurrentProcess()) != 0) Fail("mapping left after unmap", 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  State& s = Setup();
  size_t pos = 0;
  auto take = [&](size_t n) {
    size_t k = n < size - pos ? n : size - pos;
    const uint8_t* p = data + pos;
    pos += k;
    return std::vector<uint8_t>(p, p + k);
  };
  // Each request: code, flags, output length (2 bytes), input length, input.
  while (size - pos >= 5) {
    uint32_t code = kCodes[data[pos] % kCodeCount];
    uint8_t flags = data[pos + 1];
    uint32_t out_length = (data[pos + 2] | (data[pos + 3] << 8)) % 4097u;
    uint32_t in_length = data[pos + 4] % 41u;
    pos += 5;
    std::vector<uint8_t> in = take(in_length);
    ChoosePointers(s, code, flags, in);
    Request(s, code, in, out_length);
    // Let the card run a frame now and then: ticks raise messages and the
    // deferred routine sets whatever events are registered.
    if (flags & 0x40) videosim::StepFrames(0, 1);
  }
  UndoMappings(s);
  if (!videosim::WaitInterruptsHandled(0)) Fail("interrupts not handled", 0);
  if (++s.inputs % kInputsPerOpen == 0) {
    if (kio::CloseHandle(s.file) != 0) Fail("close", 0);
    s.file = OpenCard();
  }
  return 0;
}

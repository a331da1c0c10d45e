// Bringing the simulated video system up and down, and its test controls.
#include "sim_system.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "card.h"
#include "driver.h"
#include "km_bus.h"

namespace videosim {
namespace {

// The vector may move its elements as it grows, but the unique_ptr keeps each Card at a fixed
// address, which matters because AddDevice is handed the raw pointer. The node comes from
// AddDevice and is given up through RemoveDevice.
struct SystemCard {
  std::unique_ptr<Card> card;
  kmdf::DeviceNode* node;
};

struct System {
  std::mutex mu;
  int starts = 0;
  std::vector<SystemCard> cards;
};

// Never destroyed: a library may stop the system from its own destructor.
System& Sys() {
  static auto* s = new System();
  return *s;
}

constexpr unsigned kMaxCards = 8;  // each card holds two 39.6 MB DMA buffers

// The caller holds s.mu. Clocks go to Stepped first, so that frames no longer advance by
// themselves while devices go away. Devices are then removed in reverse order, and the Card
// objects are destroyed last because the nodes were added with pointers to them.
void TearDownLocked(System& s) {
  for (SystemCard& c : s.cards) c.card->SetClockMode(ClockMode::Stepped);
  for (auto it = s.cards.rbegin(); it != s.cards.rend(); ++it) kmdf::RemoveDevice(it->node);
  kmdf::UnloadDriver();
  s.cards.clear();
}

// The lock covers only the lookup. The result points into the vector and is good until the last
// SystemStop clears it, so callers must not overlap with that stop.
SystemCard* At(unsigned card) {
  System& s = Sys();
  std::lock_guard lock(s.mu);
  return card < s.cards.size() ? &s.cards[card] : nullptr;
}

}  // namespace

kio::Status SystemStart(unsigned cards, ClockMode clock) {
  System& s = Sys();
  std::lock_guard lock(s.mu);
  if (s.starts > 0) {
    ++s.starts;
    return kio::kSuccess;
  }
  if (cards > kMaxCards) return STATUS_INVALID_PARAMETER;
  NTSTATUS st = kmdf::LoadDriver(DriverEntry);
  if (!NT_SUCCESS(st)) return st;
  for (unsigned i = 0; i < cards; ++i) {
    SystemCard c{std::make_unique<Card>(i), nullptr};
    st = kmdf::AddDevice(c.card.get(), &c.node);
    if (NT_SUCCESS(st)) {
      st = kmdf::StartDevice(c.node);
      // This card is not yet in s.cards, so TearDownLocked below would not reach its node; it has
      // to be removed here. If AddDevice itself failed, there is no node to remove.
      if (!NT_SUCCESS(st)) kmdf::RemoveDevice(c.node);
    }
    if (!NT_SUCCESS(st)) {
      TearDownLocked(s);
      return st;
    }
    s.cards.push_back(std::move(c));
  }
  // Clocks start once every device is up. The count is set last, so a failed start leaves it at 0
  // and the next one begins afresh.
  for (SystemCard& c : s.cards) c.card->SetClockMode(clock);
  s.starts = 1;
  return kio::kSuccess;
}

unsigned CardsFromSetting(const char* text, bool* valid) {
  *valid = true;
  if (!text) return 1;
  // Only plain decimal digits: strtoul alone would take "-1" as a huge count
  // (8 cards, some 630 MB of buffers) and "abc" as no count at all.
  unsigned long n = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; ++p) {
    n = n * 10 + static_cast<unsigned long>(*p - '0');
    // Past the limit, n is pinned at 9: a further digit makes it at most 99, and it drops back to
    // 9.
    if (n > kMaxCards) n = kMaxCards + 1;  // no overflow on long strings
  }
  // The first test catches an empty text or a leading non-digit, the second a tail such as the x
  // in "2x".
  if (p == text || *p != '\0') {
    *valid = false;
    return 1;
  }
  if (n > kMaxCards) {
    *valid = false;
    return kMaxCards;
  }
  return static_cast<unsigned>(n);
}

std::string QuotedSetting(const char* text) {
  std::string out;
  for (const char* p = text; *p; ++p) {
    // Unsigned, so that bytes from 0x80 up do not compare as below 0x20; they are passed through
    // unchanged.
    const unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '"':
      case '\\':
        out += '\\';
        out += static_cast<char>(c);
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out;
}

kio::Status SystemStartFromEnvironment() {
  const char* text = std::getenv("PYRRHITE_SIM_CARDS");
  bool valid = true;
  const unsigned cards = CardsFromSetting(text, &valid);
  // An unset variable counts as valid, so QuotedSetting is not reached with null.
  if (!valid)
    std::fprintf(stderr, "PYRRHITE_SIM_CARDS=\"%s\" is not a card count (0 to %u): using %u\n",
                 QuotedSetting(text).c_str(), kMaxCards, cards);
  return SystemStart(cards, ClockMode::RealTime);
}

void SystemStop() {
  System& s = Sys();
  std::lock_guard lock(s.mu);
  if (s.starts == 0 || --s.starts > 0) return;
  TearDownLocked(s);
}

bool SystemRunning() {
  System& s = Sys();
  std::lock_guard lock(s.mu);
  return s.starts > 0;
}

unsigned CardCount() {
  System& s = Sys();
  std::lock_guard lock(s.mu);
  return static_cast<unsigned>(s.cards.size());
}

Card* GetCard(unsigned card) {
  SystemCard* c = At(card);
  return c ? c->card.get() : nullptr;
}

void SetClockMode(unsigned card, ClockMode mode) {
  if (Card* c = GetCard(card)) c->SetClockMode(mode);
}

void StepFrames(unsigned card, unsigned frames) {
  if (Card* c = GetCard(card)) c->StepFrames(frames);
}

void RaiseMessage(unsigned card, unsigned message) {
  if (Card* c = GetCard(card)) c->RaiseMessage(message);
}

void SignalStatusChange(unsigned card, uint32_t status_bits) {
  if (Card* c = GetCard(card)) c->SignalStatusChange(status_bits);
}

// A bad index gives false, just as a time-out does.
bool WaitInterruptsHandled(unsigned card, unsigned timeout_ms) {
  SystemCard* c = At(card);
  return c && kmdf::WaitInterruptsIdle(c->node, timeout_ms);
}

kio::Status RestartDevice(unsigned card) {
  SystemCard* c = At(card);
  if (!c) return STATUS_NO_SUCH_DEVICE;
  kmdf::StopDevice(c->node);
  return kmdf::StartDevice(c->node);
}

}  // namespace videosim

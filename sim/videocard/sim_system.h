// The simulated video system: the kernel layer, the card's driver and N
// simulated PCI Express cards, brought up inside the current Linux process.
//
// The user-mode library calls SystemStartFromEnvironment() when it loads and
// SystemStop() when it unloads.  Tests use the control functions below to step
// a card's clock, raise interrupt messages and restart devices; failures are
// injected with kio::InjectFailure (platform/kmdf/io_manager.h).
#pragma once

#include <cstdint>
#include <string>

#include "io_manager.h"

namespace videosim {

class Card;

enum class ClockMode {
  Stepped,   // frames advance only through StepFrames (tests)
  RealTime,  // frames advance at the video format's frame rate
  OnDemand,  // a frame advances whenever the host polls the card's slot status (benchmarks)
};

// Brings the system up with `cards` cards, each added, started and its clock in
// `clock` mode.  Counted: every start needs its stop; a start while running
// keeps the running system (and its cards) and only counts.
kio::Status SystemStart(unsigned cards, ClockMode clock = ClockMode::RealTime);
// PYRRHITE_SIM_CARDS cards (default 1; 0 allowed), real-time clocks. A value
// that is not a card count gets one line on standard error naming the setting
// (as QuotedSetting shows it) and the count used.
kio::Status SystemStartFromEnvironment();
// A setting's text as it goes between double quotes in a one-line message:
// line breaks, tabs and other control characters, double quotes and
// backslashes are written as C escapes (\n, \r, \t, \xHH, \", \\).
std::string QuotedSetting(const char* text);
// The card count a PYRRHITE_SIM_CARDS value asks for: unset gives 1; a value
// other than 0 to 8 in decimal digits sets *valid false and gives 1, or 8
// for a larger number.
unsigned CardsFromSetting(const char* text, bool* valid);
// Removes the devices (their open files are closed first) and the cards when
// the last start is matched.
void SystemStop();
bool SystemRunning();

unsigned CardCount();
// The card object for checks beyond the functions below; null for a bad index.
Card* GetCard(unsigned card);

// Test control of card `card` (index in enumeration order).
void SetClockMode(unsigned card, ClockMode mode);
void StepFrames(unsigned card, unsigned frames);
// Raises one interrupt message (0 to 6) as the card would.
void RaiseMessage(unsigned card, unsigned message);
// Sets bits of the card's interrupt status register and raises the status
// change message.
void SignalStatusChange(unsigned card, uint32_t status_bits);
// Waits until every interrupt the card has raised so far has been handled by
// the driver (its deferred routine has run).  False on time-out; the default
// is generous (slow builds, busy machines) and costs nothing when it is met.
bool WaitInterruptsHandled(unsigned card, unsigned timeout_ms = 180000);
// Stops and starts the card's device as a resource rebalance would: the
// hardware is released and prepared again.
kio::Status RestartDevice(unsigned card);

}  // namespace videosim

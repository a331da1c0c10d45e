// Signals of the daemon: a closed pipe makes the write fail instead of ending
// the process, and a stop (SIGTERM, SIGINT) ends the event loop so that the
// loop's own exit path saves what is pending.
#pragma once

struct eventloop;

namespace panelhost {

// The loop's exit code after a stop signal; main turns it into status 0.
constexpr int kStoppedBySignal = -15;

// Installs the handlers. Call first thing: a stop that comes before the loop
// runs waits in the pipe until the loop's first pass.
void install_signal_handlers();
// Registers the pipe that the stop handlers write to on the loop.
void watch_stop_signals(eventloop* loop);

}  // namespace panelhost

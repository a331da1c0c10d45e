// Injectable clock: every deadline, countdown and timed value of the framework
// reads the time through here, so tests step time instead of sleeping.
#pragma once
#include <sys/time.h>

#include <ctime>

typedef void (*bay_clock_fn)(struct timeval* now);

// Current time (wall clock by default, else the installed source).
void bay_clock_now(struct timeval* now);
// Current time in whole seconds.
time_t bay_clock_seconds(void);
// Installs a time source; null restores the system clock.
void bay_clock_set_source(bay_clock_fn fn);

// Ready-made fake for tests: once enabled, time stands still at the given
// value and moves only through bay_clock_fake_advance.
void bay_clock_fake_enable(time_t sec, long usec);
// Moves the fake clock forward by the given microseconds.
void bay_clock_fake_advance(long long usec);
// Returns to the system clock.
void bay_clock_fake_disable(void);

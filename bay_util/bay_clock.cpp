/*
 * Routes time reads through one replaceable function pointer, where null means gettimeofday.
 * Enabling the fake stores its start value and installs it in that same slot, so the source set
 * last wins.
 */
#include "bay_clock.h"

#include <sys/time.h>

namespace {
bay_clock_fn g_source = nullptr;
struct timeval g_fake;

void fake_source(struct timeval* now) {
  *now = g_fake;
}
}  // namespace

void bay_clock_now(struct timeval* now) {
  if (g_source)
    g_source(now);
  else
    gettimeofday(now, nullptr);
}

time_t bay_clock_seconds(void) {
  struct timeval now;
  bay_clock_now(&now);
  return now.tv_sec;
}

void bay_clock_set_source(bay_clock_fn fn) {
  g_source = fn;
}

void bay_clock_fake_enable(time_t sec, long usec) {
  g_fake.tv_sec = sec;
  g_fake.tv_usec = usec;
  g_source = fake_source;
}

void bay_clock_fake_advance(long long usec) {
  long long total = (long long)g_fake.tv_usec + usec;
  g_fake.tv_sec += (time_t)(total / 1000000);
  g_fake.tv_usec = (long)(total % 1000000);
  // The remainder keeps the sign: 5 s 200000 us moved by -300000 gives -100000, which becomes 4 s
  // 900000 us.
  if (g_fake.tv_usec < 0) {
    g_fake.tv_usec += 1000000;
    g_fake.tv_sec -= 1;
  }
}

void bay_clock_fake_disable(void) {
  g_source = nullptr;
}

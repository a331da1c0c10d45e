// Time-value arithmetic for the event loop. All arguments must be non-null.
#pragma once
#include <sys/time.h>

// 1 when x is later than y, -1 when earlier, 0 when equal.
int timeval_compare(const struct timeval* x, const struct timeval* y);
// result = x + y, one carry of a second when microseconds exceed 999999.
void timeval_add(struct timeval* result, const struct timeval* x, const struct timeval* y);
// result = x - y with microseconds in 0..999999 (y unchanged);
// returns timeval_compare(x, y), so below 1 means x is not later than y.
int timeval_subtract(struct timeval* result, const struct timeval* x, const struct timeval* y);

/*
 * Does carry and borrow arithmetic on pairs of seconds and microseconds; the comparison decides on
 * seconds first and also supplies the result of the subtraction.
 */
#include "timeval.h"

#include "bay_assert.h"

int timeval_compare(const struct timeval* x, const struct timeval* y) {
  BAY_ASSERT(x);
  BAY_ASSERT(y);
  if (x->tv_sec != y->tv_sec) return x->tv_sec > y->tv_sec ? 1 : -1;
  if (x->tv_usec != y->tv_usec) return x->tv_usec > y->tv_usec ? 1 : -1;
  return 0;
}

void timeval_add(struct timeval* result, const struct timeval* x, const struct timeval* y) {
  BAY_ASSERT(result);
  BAY_ASSERT(x);
  BAY_ASSERT(y);
  result->tv_sec = x->tv_sec + y->tv_sec;
  result->tv_usec = x->tv_usec + y->tv_usec;
  if (result->tv_usec > 999999) {
    result->tv_sec += 1;
    result->tv_usec -= 1000000;
  }
}

int timeval_subtract(struct timeval* result, const struct timeval* x, const struct timeval* y) {
  BAY_ASSERT(result);
  BAY_ASSERT(x);
  BAY_ASSERT(y);
  // Work on a copy of y so the caller's value stays as it was.
  struct timeval b = *y;
  // Borrows whole seconds from x by shifting b. For 5.000100 - 3.900000, nsec is 1 and b becomes 4
  // s and -100000 us, which gives 1 s and 100100 us.
  if (x->tv_usec < b.tv_usec) {
    long nsec = (b.tv_usec - x->tv_usec) / 1000000 + 1;
    b.tv_usec -= 1000000 * nsec;
    b.tv_sec += nsec;
  }
  if (x->tv_usec - b.tv_usec > 1000000) {
    long nsec = (x->tv_usec - b.tv_usec) / 1000000;
    b.tv_usec += 1000000 * nsec;
    b.tv_sec -= nsec;
  }
  // Compared before result is written, so result may point at x or y.
  int cmp = timeval_compare(x, y);
  result->tv_sec = x->tv_sec - b.tv_sec;
  result->tv_usec = x->tv_usec - b.tv_usec;
  return cmp;
}

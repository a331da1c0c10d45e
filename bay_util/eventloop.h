// Single-threaded select loop with read callbacks and one time-out callback.
#pragma once
#include <sys/time.h>

// Read callback: returns 0 to keep the descriptor, anything else drops it
// (its shutdown callback runs first).
typedef int (*eventloop_read_fn)(int fd, void* data);
// Shutdown callback: runs when an entry is dropped by its read result or by
// the bad-descriptor sweep.
typedef void (*eventloop_shutdown_fn)(int fd, void* data);
// Write-ready callback (output queues waiting for a slow peer).
typedef void (*eventloop_write_fn)(int fd, void* data);
// Time-out / interval callback.
typedef void (*eventloop_timeout_fn)(void* data);
// End-of-pass callback: runs after the I/O and time-out callbacks of every
// pass, before the loop waits again (output gathered during the pass leaves here).
typedef void (*eventloop_pass_end_fn)(void* data);

struct eventloop_pass_hook {
  eventloop_pass_end_fn fn;
  void* data;
};

struct eventloop_entry {
  int fd;
  eventloop_read_fn read;
  eventloop_shutdown_fn shutdown;  // eventloop_close_fd unless replaced
  void* data;
  eventloop_write_fn write;  // null: not watched for writing
};

struct eventloop {
  int exitcode;            // 0 while running
  struct timeval timeout;  // idle time-out; the period in interval mode
  eventloop_timeout_fn callback;
  void* callback_data;
  int interval;             // time-out repeats on a deadline
  struct timeval deadline;  // next time the interval callback is due
  unsigned count;
  struct eventloop_entry* events;  // count entries, registration order
  int in_pass;                     // the callbacks of a pass are running
  unsigned hook_count;
  struct eventloop_pass_hook* hooks;  // end-of-pass callbacks, registration order
};

// New loop with all fields zero; also holds descriptors 0..2 open.
struct eventloop* eventloop_alloc(void);
// Frees table and loop; closes nothing.
void eventloop_free(struct eventloop* ev);
// Default shutdown callback: closes the descriptor.
void eventloop_close_fd(int fd, void* data);
// Appends an entry; asserts the descriptor is not yet present; returns 0,
// or -1 (reported) for a descriptor outside 0..1023 that select cannot watch.
int eventloop_fd(struct eventloop* ev, int fd, eventloop_read_fn read, void* data);
// Removes the entry, keeping the order of the others; calls nothing, closes
// nothing; returns 0, or 1 when not registered.
int eventloop_fd_remove(struct eventloop* ev, int fd);
// Replaces the entry's shutdown callback (asserts non-null); 0, or 1 when not registered.
int eventloop_fd_shutdown_handler(struct eventloop* ev, int fd, eventloop_shutdown_fn shutdown);
// Sets (or with null clears) the entry's write-ready callback; 0, or 1 when not registered.
int eventloop_fd_write_handler(struct eventloop* ev, int fd, eventloop_write_fn write);
// Stores time-out, callback and data; asserts no callback is already set
// unless clearing with a null callback; returns 0.
int eventloop_timeout(struct eventloop* ev, long sec, long usec, eventloop_timeout_fn callback,
                      void* data);
// Interval mode: asserts a callback; deadline = now, so the first call falls
// due in the first idle pass; returns 0.
int eventloop_set_interval(struct eventloop* ev);
// Adds an end-of-pass callback (the same callback and data twice count once);
// returns 0.
int eventloop_pass_end(struct eventloop* ev, eventloop_pass_end_fn fn, void* data);
// Whether the callbacks of a pass are running (output may wait for the pass's end).
int eventloop_in_pass(const struct eventloop* ev);
// One pass: select over all entries; the time-out callback runs when
// nothing is ready, and in interval mode also after the I/O of a pass in
// which it has fallen due, so busy descriptors cannot starve it. In interval
// mode the next deadline counts from the end of the call. The end-of-pass
// callbacks run last. Returns 0, or -1 when select failed.
int eventloop_run_once(struct eventloop* ev);
// Runs passes while exitcode is 0; returns exitcode.
int eventloop_run(struct eventloop* ev);
// Sets exitcode (asserts non-zero).
void eventloop_stop(struct eventloop* ev, int exitcode);

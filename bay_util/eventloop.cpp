#include "eventloop.h"

#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bay_assert.h"
#include "bay_clock.h"
#include "fdutil.h"
#include "timeval.h"

struct eventloop* eventloop_alloc(void) {
  bay_std_fds_hold();
  struct eventloop* ev = static_cast<struct eventloop*>(calloc(1, sizeof(*ev)));
  BAY_ASSERT(ev);
  return ev;
}

void eventloop_free(struct eventloop* ev) {
  if (!ev) return;
  free(ev->events);
  free(ev->hooks);
  free(ev);
}

void eventloop_close_fd(int fd, void* data) {
  (void)data;
  close(fd);
}

static int eventloop_find(const struct eventloop* ev, int fd) {
  for (unsigned i = 0; i < ev->count; i++)
    if (ev->events[i].fd == fd) return static_cast<int>(i);
  return -1;
}

int eventloop_fd(struct eventloop* ev, int fd, eventloop_read_fn read, void* data) {
  BAY_ASSERT(ev);
  BAY_ASSERT(read);
  if (fd < 0 || fd >= BAY_FD_SETSIZE) {
    // select cannot watch it; the caller keeps ownership of the descriptor.
    fprintf(stderr, "eventloop_fd: descriptor %d out of range\n", fd);
    return -1;
  }
  for (unsigned i = 0; i < ev->count; i++) BAY_ASSERT(ev->events[i].fd != fd);
  struct eventloop_entry* table =
      static_cast<struct eventloop_entry*>(realloc(ev->events, (ev->count + 1) * sizeof(*table)));
  BAY_ASSERT(table);
  ev->events = table;
  struct eventloop_entry* e = &ev->events[ev->count++];
  e->fd = fd;
  e->read = read;
  e->shutdown = eventloop_close_fd;
  e->data = data;
  e->write = nullptr;
  return 0;
}

int eventloop_fd_remove(struct eventloop* ev, int fd) {
  BAY_ASSERT(ev);
  int i = eventloop_find(ev, fd);
  if (i < 0) return 1;
  memmove(&ev->events[i], &ev->events[i + 1],
          (ev->count - static_cast<unsigned>(i) - 1) * sizeof(ev->events[0]));
  ev->count--;
  if (ev->count == 0) {
    free(ev->events);
    ev->events = nullptr;
  } else {
    struct eventloop_entry* table =
        static_cast<struct eventloop_entry*>(realloc(ev->events, ev->count * sizeof(*table)));
    if (table) ev->events = table;
  }
  return 0;
}

int eventloop_fd_shutdown_handler(struct eventloop* ev, int fd, eventloop_shutdown_fn shutdown) {
  BAY_ASSERT(ev);
  BAY_ASSERT(shutdown);
  int i = eventloop_find(ev, fd);
  if (i < 0) return 1;
  ev->events[i].shutdown = shutdown;
  return 0;
}

int eventloop_fd_write_handler(struct eventloop* ev, int fd, eventloop_write_fn write) {
  BAY_ASSERT(ev);
  int i = eventloop_find(ev, fd);
  if (i < 0) return 1;
  ev->events[i].write = write;
  return 0;
}

int eventloop_timeout(struct eventloop* ev, long sec, long usec, eventloop_timeout_fn callback,
                      void* data) {
  BAY_ASSERT(ev);
  if (callback) BAY_ASSERT(!ev->callback);
  ev->timeout.tv_sec = sec;
  ev->timeout.tv_usec = usec;
  ev->callback = callback;
  ev->callback_data = data;
  if (!callback) ev->interval = 0;
  return 0;
}

int eventloop_pass_end(struct eventloop* ev, eventloop_pass_end_fn fn, void* data) {
  BAY_ASSERT(ev);
  BAY_ASSERT(fn);
  for (unsigned i = 0; i < ev->hook_count; i++)
    if (ev->hooks[i].fn == fn && ev->hooks[i].data == data) return 0;
  struct eventloop_pass_hook* hooks = static_cast<struct eventloop_pass_hook*>(
      realloc(ev->hooks, (ev->hook_count + 1) * sizeof(*hooks)));
  BAY_ASSERT(hooks);
  ev->hooks = hooks;
  ev->hooks[ev->hook_count].fn = fn;
  ev->hooks[ev->hook_count].data = data;
  ev->hook_count++;
  return 0;
}

int eventloop_in_pass(const struct eventloop* ev) {
  return ev && ev->in_pass;
}

int eventloop_set_interval(struct eventloop* ev) {
  BAY_ASSERT(ev);
  BAY_ASSERT(ev->callback);
  bay_clock_now(&ev->deadline);
  ev->interval = 1;
  return 0;
}

void eventloop_stop(struct eventloop* ev, int exitcode) {
  BAY_ASSERT(ev);
  BAY_ASSERT(exitcode);
  ev->exitcode = exitcode;
}

// Drops entry i after its read callback asked for it or its descriptor went bad.
static void eventloop_drop(struct eventloop* ev, unsigned i) {
  struct eventloop_entry e = ev->events[i];
  if (e.fd == 0) eventloop_stop(ev, 1);
  e.shutdown(e.fd, e.data);
  // The shutdown callback may already have removed it; remove by descriptor.
  eventloop_fd_remove(ev, e.fd);
}

static void eventloop_sweep(struct eventloop* ev) {
  for (unsigned i = 0; i < ev->count; i++) {
    struct stat st;
    if (fstat(ev->events[i].fd, &st) < 0) {
      fprintf(stderr, "eventloop.c: %s fd=%d\n", strerror(errno), ev->events[i].fd);
      eventloop_drop(ev, i);
      i--;
    }
  }
}

// Runs the time-out callback; in interval mode the next deadline counts
// from the end of the call.
static void eventloop_run_callback(struct eventloop* ev) {
  ev->callback(ev->callback_data);
  // The callback may have cleared itself.
  if (ev->callback && ev->interval) {
    struct timeval now;
    bay_clock_now(&now);
    timeval_add(&ev->deadline, &now, &ev->timeout);
  }
}

// Whether the interval callback is due (its deadline has passed).
static int eventloop_interval_due(const struct eventloop* ev) {
  if (!ev->callback || !ev->interval) return 0;
  struct timeval now, left;
  bay_clock_now(&now);
  return timeval_subtract(&left, &ev->deadline, &now) < 1;
}

// Select and the callbacks of one pass.
static int eventloop_pass(struct eventloop* ev) {
  fd_set rset, wset;
  FD_ZERO(&rset);
  FD_ZERO(&wset);
  // Only up to the highest descriptor: the kernel copies and scans that many
  // bits, and small sets stay off its heap.
  int nfds = 0;
  for (unsigned i = 0; i < ev->count; i++) {
    if (ev->events[i].fd >= nfds) nfds = ev->events[i].fd + 1;
    FD_SET(ev->events[i].fd, &rset);
    if (ev->events[i].write) FD_SET(ev->events[i].fd, &wset);
  }

  struct timeval wait;
  struct timeval* waitp = nullptr;
  if (ev->callback) {
    if (ev->interval) {
      struct timeval now;
      bay_clock_now(&now);
      if (timeval_subtract(&wait, &ev->deadline, &now) < 1) {
        wait.tv_sec = 0;
        wait.tv_usec = 0;
      }
    } else {
      wait = ev->timeout;
    }
    waitp = &wait;
  }

  int n = select(nfds, &rset, &wset, nullptr, waitp);
  if (n < 0) {
    if (errno == EBADF)
      eventloop_sweep(ev);
    else
      fprintf(stderr, "eventloop.c: %s on select\n", strerror(errno));
    return -1;
  }
  if (n == 0) {
    if (ev->callback) eventloop_run_callback(ev);
    return 0;
  }
  // Entries added by callbacks wait for the next pass: they are not in the sets.
  for (unsigned i = 0; i < ev->count; i++) {
    struct eventloop_entry* e = &ev->events[i];
    int fd = e->fd;
    if (FD_ISSET(fd, &wset)) {
      FD_CLR(fd, &wset);
      if (e->write) {
        e->write(fd, e->data);
        // The callback may have changed the table.
        int j = eventloop_find(ev, fd);
        if (j < 0) {
          FD_CLR(fd, &rset);
          i--;
          continue;
        }
        i = static_cast<unsigned>(j);
        e = &ev->events[i];
      }
    }
    if (FD_ISSET(fd, &rset)) {
      FD_CLR(fd, &rset);
      if (e->read(fd, e->data) != 0) {
        int j = eventloop_find(ev, fd);
        if (j >= 0) eventloop_drop(ev, static_cast<unsigned>(j));
        i--;
      }
    }
  }
  // Busy descriptors must not starve the interval: once due it runs after
  // the I/O of this pass, at most once per period.
  if (eventloop_interval_due(ev)) eventloop_run_callback(ev);
  return 0;
}

int eventloop_run_once(struct eventloop* ev) {
  BAY_ASSERT(ev);
  int outer = ev->in_pass;
  ev->in_pass = 1;
  int rc = eventloop_pass(ev);
  ev->in_pass = outer;
  // What the pass gathered leaves before the loop sleeps; the callbacks run
  // outside the pass, so anything they send goes out at once.
  if (!outer)
    for (unsigned i = 0; i < ev->hook_count; i++) ev->hooks[i].fn(ev->hooks[i].data);
  return rc;
}

int eventloop_run(struct eventloop* ev) {
  BAY_ASSERT(ev);
  while (ev->exitcode == 0) eventloop_run_once(ev);
  return ev->exitcode;
}

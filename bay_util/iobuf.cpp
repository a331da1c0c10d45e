/*
 * Collects bytes from a non-blocking descriptor in a growing buffer and passes each line to a
 * callback. A read call does at most one read, appends at fill, and moves an unfinished tail to
 * the front for the next call. An over-long line either ends the reading or starts a skipping
 * state that lasts across calls until its newline arrives.
 */
#include "iobuf.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "bay_assert.h"
#include "fdutil.h"

struct iobuf* iobuf_alloc(int fd, iobuf_line_fn line_cb) {
  bay_fd_nonblock(fd);
  struct iobuf* iob = static_cast<struct iobuf*>(calloc(1, sizeof(*iob)));
  BAY_ASSERT(iob);
  iob->fd = fd;
  iob->capacity = 256;
  iob->buf = static_cast<char*>(malloc(iob->capacity));
  if (!iob->buf) {
    perror("malloc");
    free(iob);
    return nullptr;
  }
  iob->line_cb = line_cb;
  return iob;
}

void iobuf_free(struct iobuf* iob) {
  if (!iob) return;
  free(iob->buf);
  free(iob);
}

int iobuf_read_lines(int fd, void* data) {
  struct iobuf* iob = static_cast<struct iobuf*>(data);
  BAY_ASSERT(iob);
  // Capacity doubles from 256 and lands exactly on 65536 after eight steps, so this is a full
  // buffer at the limit.
  if (iob->fill == iob->capacity && iob->capacity >= IOBUF_LINE_MAX) {
    // A peer that never sends a newline must not grow us without bound.
    if (!iob->skip_long_lines) {
      fprintf(stderr, "Line too long on fd %d\n", fd);
      return 1;
    }
    fprintf(stderr, "Line too long on fd %d, skipped\n", fd);
    iob->skipping = 1;
    iob->fill = 0;
  }
  // Without free space read would be asked for 0 bytes, and its result 0 would pass for end of
  // file.
  if (iob->fill == iob->capacity) {
    unsigned cap = iob->capacity * 2;
    char* buf = static_cast<char*>(realloc(iob->buf, cap));
    if (!buf) {
      perror("realloc");
      return 1;
    }
    iob->buf = buf;
    iob->capacity = cap;
  }
  ssize_t n = read(fd, iob->buf + iob->fill, iob->capacity - iob->fill);
  if (n < 0) {
    if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return 0;
    perror("read");
    return 1;
  }
  if (n == 0) {
    if (iob->last_line_at_eof && iob->fill > 0 && !iob->skipping) {
      // Room for the terminating NUL: the read above saw free space.
      iob->buf[iob->fill] = '\0';
      if (iob->line_cb) iob->line_cb(iob, iob->buf, static_cast<int>(iob->fill));
      iob->fill = 0;
    }
    printf("EOF on fd %d\n", fd);
    fflush(stdout);
    return 1;
  }
  unsigned start = iob->fill;  // bytes before it hold no newline
  iob->fill += static_cast<unsigned>(n);
  if (iob->skipping) {
    // The rest of an over-long line goes, up to and with its newline.
    char* nl = static_cast<char*>(memchr(iob->buf, '\n', iob->fill));
    if (!nl) {
      iob->fill = 0;
      return 0;
    }
    // With "abc\nde" fill is 6 and the newline is at 3, so rest is 2 and "de" begins the next
    // line.
    unsigned rest = iob->fill - static_cast<unsigned>(nl + 1 - iob->buf);
    memmove(iob->buf, nl + 1, rest);
    iob->fill = rest;
    iob->skipping = 0;
    // The kept bytes have not been scanned yet and may hold whole lines.
    start = 0;
  }
  unsigned line = 0;
  for (unsigned i = start; i < iob->fill; i++) {
    if (iob->buf[i] != '\n') continue;
    iob->buf[i] = '\0';
    // The line points into buf and is overwritten by later reads, so a callback must copy what it
    // keeps.
    if (iob->line_cb) iob->line_cb(iob, iob->buf + line, static_cast<int>(i - line));
    line = i + 1;
  }
  if (line > 0) {
    memmove(iob->buf, iob->buf + line, iob->fill - line);
    iob->fill -= line;
  }
  return 0;
}

int iobuf_write(struct iobuf* iob, const void* bytes, size_t n) {
  BAY_ASSERT(iob);
  if (write(iob->fd, bytes, n) < 0) perror("write");
  return 0;
}

// Non-blocking line reader on a descriptor registered with the event loop.
#pragma once
#include <cstddef>

// A line without newline longer than this closes the descriptor, or, for a
// reader that skips long lines, is dropped up to its newline.
#define IOBUF_LINE_MAX (64 * 1024)

struct iobuf;
// Called with each complete line (NUL in place of the newline; a carriage
// return before it stays); result unused.
typedef int (*iobuf_line_fn)(struct iobuf* iob, char* line, int len);

struct iobuf {
  int fd;
  char* buf;          // owned
  unsigned capacity;  // 256 at first, doubles as long lines need
  unsigned fill;      // bytes received and not yet handed on
  iobuf_line_fn line_cb;
  int skip_long_lines;   // set by the owner: drop an over-long line, keep reading
  int skipping;          // inside an over-long line, waiting for its newline
  int last_line_at_eof;  // set by the owner: end of file also ends a last line without newline
};

// Sets fd non-blocking and allocates the reader; null (reported) on failure.
struct iobuf* iobuf_alloc(int fd, iobuf_line_fn line_cb);
// Frees buffer and record; closes nothing.
void iobuf_free(struct iobuf* iob);
// Read callback for eventloop_fd with the iobuf as data: reads what is there
// and hands on complete lines. Returns 1 (drop) on end of file, a read error
// other than EAGAIN/EINTR, or a line over IOBUF_LINE_MAX unless long lines
// are skipped; else 0. At end of file a partial line is handed on first when
// last_line_at_eof is set, else dropped.
int iobuf_read_lines(int fd, void* iob);
// One write to the iobuf's descriptor; failure reported as "write"; returns 0.
int iobuf_write(struct iobuf* iob, const void* bytes, size_t n);

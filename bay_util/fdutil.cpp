/*
 * Adds single flags to a descriptor by reading its current set and writing it back with one more
 * bit, and fills closed standard descriptors with /dev/null.
 */
#include "fdutil.h"

#include <fcntl.h>
#include <unistd.h>

int bay_fd_cloexec(int fd) {
  int flags = fcntl(fd, F_GETFD);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFD, flags | FD_CLOEXEC) < 0 ? -1 : 0;
}

int bay_fd_nonblock(int fd) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0) return -1;
  return fcntl(fd, F_SETFL, flags | O_NONBLOCK) < 0 ? -1 : 0;
}

void bay_std_fds_hold(void) {
  // Ascending order matters: with the lower numbers taken, fd is the lowest free one.
  for (int fd = 0; fd < 3; fd++) {
    if (fcntl(fd, F_GETFD) >= 0) continue;
    // open() returns the lowest free number, which is this one.
    int n = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (n >= 0 && n != fd) close(n);
  }
}

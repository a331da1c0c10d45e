/*
 * Starts a shell command on a pipe and returns the parent's end as a plain descriptor. A table
 * indexed by that descriptor keeps the child's pid, which is how the two closing calls recognise a
 * pipe and find its child. pclose_prio waits for the child, while popen_prio_release leaves the
 * reaping to the caller.
 */
#include "popen_prio.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "fdutil.h"

namespace {
pid_t* g_children = nullptr;  // child pid by parent descriptor
long g_max_fd = 0;
}  // namespace

int popen_prio(const char* command, const char* mode) {
  if (!mode || (strcmp(mode, "r") != 0 && strcmp(mode, "w") != 0)) {
    errno = EINVAL;
    return -1;
  }
  int reading = mode[0] == 'r';
  if (!g_children) {
    // sysconf returns -1 for an error and for no limit alike; errno tells them apart.
    errno = 0;
    long max = sysconf(_SC_OPEN_MAX);
    if (max < 0) {
      if (errno != 0) {
        fprintf(stderr, "sysconf error for _SC_OPEN_MAX: %s\n", strerror(errno));
        return -1;
      }
      max = 256;
    }
    g_children = static_cast<pid_t*>(calloc(static_cast<size_t>(max), sizeof(pid_t)));
    if (!g_children) return -1;
    g_max_fd = max;
  }
  bay_std_fds_hold();
  int fds[2];
  // Both ends close-on-exec: the child's own end loses the flag when it is
  // moved onto 0 or 1, so no other program inherits either end.
  if (pipe2(fds, O_CLOEXEC) < 0) return -1;
  int parent_end = reading ? fds[0] : fds[1];
  int child_end = reading ? fds[1] : fds[0];
  int target = reading ? 1 : 0;
  if (parent_end >= g_max_fd) {
    close(fds[0]);
    close(fds[1]);
    errno = EMFILE;
    return -1;
  }
  pid_t pid = fork();
  if (pid < 0) {
    close(fds[0]);
    close(fds[1]);
    return -1;
  }
  if (pid == 0) {
    close(parent_end);
    if (child_end != target) {
      dup2(child_end, target);
      close(child_end);
    } else {
      // dup2 onto the same number changes nothing, so the flag has to be cleared by hand.
      int flags = fcntl(child_end, F_GETFD);
      fcntl(child_end, F_SETFD, flags & ~FD_CLOEXEC);
    }
    for (long fd = 0; fd < g_max_fd; fd++)
      if (g_children[fd] > 0 && fd != target) close(static_cast<int>(fd));
    execl("/bin/sh", "sh", "-c", command, static_cast<char*>(nullptr));
    // _exit leaves the stdio buffers copied from the parent unflushed, so no output appears twice.
    _exit(127);
  }
  close(child_end);
  g_children[parent_end] = pid;
  return parent_end;
}

int pclose_prio(int fd) {
  if (!g_children || fd < 0 || fd >= g_max_fd || g_children[fd] <= 0) return -1;
  pid_t pid = g_children[fd];
  g_children[fd] = 0;
  // Closed before the wait: a child reading its stdin may need the end of input to finish.
  if (close(fd) < 0) return -1;
  int status = 0;
  pid_t r;
  do {
    r = waitpid(pid, &status, 0);
  } while (r < 0 && errno == EINTR);
  return r < 0 ? -1 : status;
}

int popen_prio_release(int fd) {
  if (!g_children || fd < 0 || fd >= g_max_fd || g_children[fd] <= 0) return -1;
  pid_t pid = g_children[fd];
  g_children[fd] = 0;
  close(fd);
  return static_cast<int>(pid);
}

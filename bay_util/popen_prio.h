// Shell pipe that hands back a plain descriptor.
#pragma once

// Runs the command through "/bin/sh -c"; returns the parent's end of the pipe
// (close-on-exec): mode "r" reads the child's stdout, "w" writes its stdin.
// Any other mode fails with EINVAL; failures return -1.
int popen_prio(const char* command, const char* mode);
// Closes a descriptor from popen_prio and waits for the child; returns its
// wait status, or -1 when fd is not such a pipe (nothing closed), or the
// close or wait fails.
int pclose_prio(int fd);
// Closes a descriptor from popen_prio without waiting and returns the child's
// pid, which the caller must reap (waitpid with WNOHANG keeps a loop from
// blocking on a child that lingers); -1 when fd is not such a pipe.
int popen_prio_release(int fd);

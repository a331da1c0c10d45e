// Descriptor hygiene shared by every module that opens descriptors.
#pragma once

// Largest descriptor + 1 that the select loop can watch.
#define BAY_FD_SETSIZE 1024

// Sets FD_CLOEXEC on fd; returns 0 or -1.
int bay_fd_cloexec(int fd);
// Sets O_NONBLOCK on fd; returns 0 or -1.
int bay_fd_nonblock(int fd);
// Keeps descriptors 0, 1 and 2 open (on /dev/null when closed), so that no
// socket or file ever becomes one of them. Idempotent.
void bay_std_fds_hold(void);

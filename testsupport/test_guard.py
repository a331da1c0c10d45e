"""Programs a python test starts end with the test, however it ends.

Each program is started through the test's guard (the tl_test_guard program
of this folder, built with the tests; its path in TL_TEST_GUARD), so it is
the guard's child, and whatever it leaves behind (a daemon after -d, the
commands a killed daemon was running) is re-parented to the guard. When the
test process ends, even by KILL, the guard kills and reaps all of it and
removes the test's temporary folder (see test_guard.cpp).

    proc = test_guard.start([program, ...], env=env, stdout=log)   # a Popen-like handle
    out = test_guard.run([program, ...], capture_output=True, text=True, timeout=180)
    folder = test_guard.temp_dir("board_")   # removed with the test, or by the next run

Standard library only.
"""
import ctypes
import os
import resource
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time

KIND_HELLO, KIND_SPAWN, KIND_POLL = 1, 2, 3
NEW_SESSION = 1
LIMIT_COUNT = 16
ENDED, UNKNOWN = 1, -1      # poll states; 0 is still running
MAX_MESSAGE = 128 * 1024

_SPAWN_HEAD = struct.Struct("=6I%dq" % (2 * LIMIT_COUNT))   # the guard's SpawnRequest
_POLL = struct.Struct("=Ii")
_POLL_REPLY = struct.Struct("=ii")
_SPAWN_REPLY = struct.Struct("=i")


class _Link:
    """This process's guard, started on first use. A forked child (a
    multiprocessing worker) drops its parent's link at once, so the guard sees
    the socket close when the test ends, not when its last worker does."""

    def __init__(self):
        binary = os.environ.get("TL_TEST_GUARD")
        if not binary:
            raise RuntimeError("TL_TEST_GUARD is not set: give it the path of the built "
                               "tl_test_guard (build/release/testsupport/tl_test_guard)")
        ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_SEQPACKET)
        # The guard's end is handed over under another number, which makes the
        # copy inheritable in the guard alone; every other descriptor of ours
        # stays close-on-exec.
        given = 3 if theirs.fileno() != 3 else 4
        self.pid = os.posix_spawn(binary, [binary, str(given), str(os.getpid())], os.environ,
                                  file_actions=[(os.POSIX_SPAWN_DUP2, theirs.fileno(), given)])
        theirs.close()
        hello = ours.recv(MAX_MESSAGE)
        if len(hello) < 4 or struct.unpack("=I", hello[:4])[0] != KIND_HELLO:
            ours.close()
            os.waitpid(self.pid, 0)
            raise RuntimeError("tl_test_guard did not start")
        self.sock = ours
        self.folder = hello[4:].decode()
        self.lock = threading.Lock()

    def exchange(self, request, reply_size, fds=()):
        with self.lock:
            if fds:
                socket.send_fds(self.sock, [request], list(fds))
            else:
                self.sock.send(request)
            reply = self.sock.recv(reply_size)
        if len(reply) != reply_size:
            raise OSError("the test's guard has gone")
        return reply


_link = None
_link_lock = threading.Lock()


def _guard():
    global _link
    with _link_lock:
        if _link is None:
            _link = _Link()
        return _link


def _forget_after_fork():
    global _link, _link_lock
    if _link is not None:
        _link.sock.close()
    _link = None
    _link_lock = threading.Lock()


os.register_at_fork(after_in_child=_forget_after_fork)


def end_with_parent(parent):
    """For a process the test forks to run python code of its own (a
    multiprocessing worker), which no guard starts: the kernel kills it when
    the test, whose pid is parent, goes."""
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
    if os.getppid() != parent:
        os._exit(1)


def temp_dir(prefix):
    """A fresh folder under the test's own temporary folder."""
    return tempfile.mkdtemp(prefix=prefix, dir=_guard().folder)


def _fd_of(target, default, opened):
    if target is None:
        try:
            os.fstat(default)       # the test's own, as a child of the test would have it
            return default
        except OSError:
            target = subprocess.DEVNULL
    if target == subprocess.DEVNULL:
        fd = os.open(os.devnull, os.O_RDWR)
        opened.append(fd)
        return fd
    if isinstance(target, int):
        return target
    return target.fileno()


class GuardedProcess:
    """The part of subprocess.Popen the tests use, for a program that is the
    guard's child: pid, returncode, poll, wait, send_signal, kill."""

    def __init__(self, args, env=None, cwd=None, stdin=None, stdout=None, stderr=None,
                 start_new_session=False):
        self.args = args
        self.returncode = None
        self.stdin = self.stdout = self.stderr = None
        opened, ours = [], []
        try:
            fds = [_fd_of(stdin, 0, opened), None, None]
            if stdout == subprocess.PIPE:
                r, w = os.pipe()
                ours.append(r)
                opened.append(w)
                fds[1] = w
            else:
                fds[1] = _fd_of(stdout, 1, opened)
            if stderr == subprocess.STDOUT:
                fds[2] = fds[1]
            elif stderr == subprocess.PIPE:
                r, w = os.pipe()
                ours.append(r)
                opened.append(w)
                fds[2] = w
            else:
                fds[2] = _fd_of(stderr, 2, opened)
            self.pid = _spawn(args, env, cwd, fds, start_new_session)
        except BaseException:
            for fd in ours:
                os.close(fd)
            raise
        finally:
            for fd in opened:
                os.close(fd)
        if stdout == subprocess.PIPE:
            self.stdout = os.fdopen(ours.pop(0), "rb")
        if stderr == subprocess.PIPE:
            self.stderr = os.fdopen(ours.pop(0), "rb")

    def poll(self):
        if self.returncode is None:
            state, status = _POLL_REPLY.unpack(_guard().exchange(_POLL.pack(KIND_POLL, self.pid),
                                                                 _POLL_REPLY.size))
            if state == ENDED:
                self.returncode = os.waitstatus_to_exitcode(status)
            elif state == UNKNOWN:
                raise OSError("pid %d is no program of this test's guard" % self.pid)
        return self.returncode

    def wait(self, timeout=None):
        deadline = None if timeout is None else time.monotonic() + timeout
        pause = 0.0001
        while self.poll() is None:
            if deadline is not None and time.monotonic() > deadline:
                raise subprocess.TimeoutExpired(self.args, timeout)
            time.sleep(pause)
            pause = min(pause * 2, 0.005)
        return self.returncode

    def send_signal(self, sig):
        # The guard keeps an ended program's pid until a poll collects it, so
        # a signal before that cannot reach another process.
        if self.poll() is None:
            os.kill(self.pid, sig)

    def terminate(self):
        self.send_signal(signal.SIGTERM)

    def kill(self):
        self.send_signal(signal.SIGKILL)


def _spawn(args, env, cwd, fds, new_session):
    args = [os.fsencode(a) for a in args]
    env = os.environ if env is None else env
    entries = [os.fsencode(k) + b"=" + os.fsencode(v) for k, v in env.items()]
    limits = []
    for r in range(LIMIT_COUNT):
        try:
            limits += list(resource.getrlimit(r))
        except (ValueError, OSError):
            limits += [-1, -1]
    mask = os.umask(0)
    os.umask(mask)
    head = _SPAWN_HEAD.pack(KIND_SPAWN, NEW_SESSION if new_session else 0, len(args), len(entries),
                            mask, 0, *limits)
    strings = [os.fsencode(os.path.abspath(cwd) if cwd else os.getcwd())] + args + entries
    request = head + b"".join(s + b"\0" for s in strings)
    if len(request) > MAX_MESSAGE:
        raise OSError("arguments and environment too long for the guard")
    (pid,) = _SPAWN_REPLY.unpack(_guard().exchange(request, _SPAWN_REPLY.size, fds))
    if pid < 0:
        raise OSError(-pid, "%s: %s" % (os.strerror(-pid), os.fsdecode(args[0])))
    return pid


def start(args, **kwargs):
    """Starts a program as the guard's child; a Popen-like handle."""
    return GuardedProcess(args, **kwargs)


def run(args, capture_output=False, text=False, timeout=None, env=None, cwd=None, stdin=None,
        stdout=None, stderr=None):
    """subprocess.run for a program that is the guard's child. A program
    still running at the time-out is killed."""
    if capture_output:
        stdout = stderr = subprocess.PIPE
    proc = GuardedProcess(args, env=env, cwd=cwd, stdin=stdin, stdout=stdout, stderr=stderr)
    outputs = {}

    def drain(name, f):
        with f:
            outputs[name] = f.read()
    readers = [threading.Thread(target=drain, args=(n, f), daemon=True)
               for n, f in (("out", proc.stdout), ("err", proc.stderr)) if f is not None]
    for t in readers:
        t.start()
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise
    finally:
        for t in readers:
            t.join()
    out, err = outputs.get("out"), outputs.get("err")
    if text:
        out = out.decode() if out is not None else None
        err = err.decode() if err is not None else None
    return subprocess.CompletedProcess(args, proc.returncode, out, err)

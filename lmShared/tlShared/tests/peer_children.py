"""The programs a peer script starts: each in a session of its own, killed
with the script even when the script is killed without a chance to clean up,
and killed and reaped after every check, pass or fail."""

import ctypes
import resource
import os
import signal
import subprocess
import sys

PR_SET_PDEATHSIG = 1
LIBC = ctypes.CDLL(None, use_errno=True)

# The programs this run started and has not seen end.
RUNNING = []


def start(args, nofile=None):
    def prepare():
        LIBC.prctl(PR_SET_PDEATHSIG, signal.SIGKILL)
        if nofile:
            resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))

    proc = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                            preexec_fn=prepare, start_new_session=True)
    RUNNING.append(proc)
    return proc


def end_all():
    """Kills and reaps every program still running (after a failed check)."""
    while RUNNING:
        proc = RUNNING.pop()
        if proc.poll() is None:
            try:
                os.killpg(proc.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
        proc.wait()


def _stop_on_signal(signum, _frame):
    sys.exit(128 + signum)  # through the finally in run_checks


def run_checks(checks):
    """Runs each check, ending its programs whatever its outcome."""
    signal.signal(signal.SIGTERM, _stop_on_signal)
    signal.signal(signal.SIGINT, _stop_on_signal)
    for check in checks:
        try:
            check()
        finally:
            end_all()
        print("ok", check.__name__, flush=True)

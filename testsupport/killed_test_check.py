#!/usr/bin/env python3
"""Kills a test while the programs it started run, and checks that nothing of
it is left: no process, and no temporary folder that the next run does not
clear.

Usage: killed_test_check.py [--point REGEX]... [--ways TERM,KILL,TREE] -- COMMAND [ARG...]

COMMAND is the test (a python3 test script and its arguments, a benchmark).
It runs with a marker of its own in its environment, which every process
it starts inherits, and with TMPDIR set to a fresh folder. Once a process of
its other than the test itself runs whose command line matches each
--point, every marked process is stopped, the point is checked again, and
the test process is killed one of three ways:

  TERM   SIGTERM to the test process alone
  KILL   SIGKILL to the test process alone
  TREE   SIGKILL to the test process and every process under it, as a
         CTest time-out does

Then the others go on. Within the shared deadline no marked process may be
left (a leftover is reported and killed: the check ends only what it
started), and once a next run has started and ended, the temporary folder
may hold nothing. A test that ended before its point was caught is run
again, a few times at most. Standard library only; TL_TEST_GUARD as for
test_guard.py.
"""
import os
import re
import signal
import subprocess
import sys
import time
import uuid

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import test_guard  # noqa: E402

WAIT = 180.0          # the shared deadline of every wait
ATTEMPTS = 5          # runs in which the point may slip by before the check gives up
MARKER = "TL_KILL_CHECK_RUN"


def marked(marker):
    """Live processes whose environment holds marker: pid -> (ppid, state, command line)."""
    out = {}
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if marker not in f.read().split(b"\0"):
                    continue
            with open("/proc/%s/stat" % name) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            with open("/proc/%s/cmdline" % name, "rb") as f:
                cmdline = f.read().replace(b"\0", b" ").decode(errors="replace").strip()
        except OSError:
            continue
        if fields[0] != "Z":
            out[int(name)] = (int(fields[1]), fields[0], cmdline)
    return out


def wait_for(cond, timeout=WAIT, pause=0.005, longest=0.1):
    """Each look reads every process's environment: the pause between looks
    grows to longest, so a long wait costs little CPU."""
    deadline = time.monotonic() + timeout
    while True:
        v = cond()
        if v or time.monotonic() > deadline:
            return v
        time.sleep(pause)
        pause = min(pause * 1.5, longest)


def signal_all(pids, sig):
    for pid in pids:
        try:
            os.kill(pid, sig)
        except ProcessLookupError:
            pass


def freeze(marker):
    """Stops every marked process, those forked meanwhile included; returns them."""
    stopped = set()
    while True:
        fresh = [p for p in marked(marker) if p not in stopped]
        if not fresh:
            break
        signal_all(fresh, signal.SIGSTOP)
        stopped.update(fresh)
    wait_for(lambda: all(state in "tT" for _, state, _ in marked(marker).values()))
    return stopped


def points_reached(marker, test_pid, points):
    others = [cmd for pid, (_, _, cmd) in marked(marker).items() if pid != test_pid]
    return all(any(re.search(p, cmd) for cmd in others) for p in points)


def tree_of(root, procs):
    out, todo = [], [root]
    while todo:
        p = todo.pop()
        out.append(p)
        todo += [c for c, (ppid, _, _) in procs.items() if ppid == p]
    return out


def next_run(env):
    """A later test run: starting its guard clears folders whose owners are
    gone. Returns the run's own folder, which its guard removes as it ends,
    a moment after the run itself."""
    code = ("import os, sys; sys.path.insert(0, %r); import test_guard; "
            "print(os.path.dirname(test_guard.temp_dir('next_run_')))"
            % os.path.dirname(os.path.abspath(__file__)))
    out = test_guard.run([sys.executable, "-c", code], env=env, capture_output=True, text=True,
                         timeout=WAIT)
    return out.stdout.strip()


def leftovers(tmp, ignored):
    """What is left in the test's temporary folder: its entries and those of
    the guards' per-user folder, but for ignored."""
    out = []
    for name in sorted(os.listdir(tmp)):
        path = os.path.join(tmp, name)
        if re.fullmatch(r"tl-tests-\d+", name) and os.path.isdir(path):
            out += [os.path.join(name, n) for n in sorted(os.listdir(path))
                    if os.path.join(path, n) != ignored]
        else:
            out.append(name)
    return out


def tail(path, lines=15):
    with open(path, errors="replace") as f:
        return "".join(f.readlines()[-lines:])


def check_once(command, way, points):
    """One kill; returns (None, the test's output) when the point slipped by,
    else (a list of faults, the test's output)."""
    run_id = uuid.uuid4().hex
    marker = ("%s=%s" % (MARKER, run_id)).encode()
    tmp = test_guard.temp_dir("killed_test_tmp_")
    env = dict(os.environ, **{MARKER: run_id, "TMPDIR": tmp})
    log_path = os.path.join(test_guard.temp_dir("killed_test_log_"), "test.log")
    with open(log_path, "wb") as log:
        test = test_guard.start(command, env=env, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True)
    try:
        # Looked for often: the point may pass in a fraction of a second.
        wait_for(lambda: test.poll() is not None or points_reached(marker, test.pid, points),
                 longest=0.005)
        if test.poll() is not None:
            return None, tail(log_path)
        frozen = freeze(marker)
        if not points_reached(marker, test.pid, points):
            signal_all(frozen, signal.SIGCONT)
            test.wait(WAIT)
            return None, tail(log_path)
        if way == "TREE":
            signal_all(tree_of(test.pid, marked(marker)), signal.SIGKILL)
        else:
            os.kill(test.pid, signal.SIGTERM if way == "TERM" else signal.SIGKILL)
        signal_all(frozen, signal.SIGCONT)
        test.wait(WAIT)
        faults = []
        if not wait_for(lambda: not marked(marker)):
            left = marked(marker)
            faults.append("processes left %.0f s after the test was killed:\n  %s" % (
                WAIT, "\n  ".join("%d %s" % (p, cmd) for p, (_, _, cmd) in sorted(left.items()))))
            signal_all(left, signal.SIGKILL)
        files = leftovers(tmp, next_run(env))
        if files:
            faults.append("left in the temporary folder after the next run:\n  " +
                          "\n  ".join(files[:20]))
        return faults, tail(log_path)
    finally:
        # Whatever happened, nothing the check started outlives it.
        signal_all(marked(marker), signal.SIGCONT)
        signal_all(marked(marker), signal.SIGKILL)
        if test.poll() is None:
            test.wait(WAIT)


def main(argv):
    points, ways = [], ["TERM", "KILL", "TREE"]
    while argv and argv[0] != "--":
        if argv[0] == "--point" and len(argv) > 1:
            points.append(argv[1])
            argv = argv[2:]
        elif argv[0] == "--ways" and len(argv) > 1:
            ways = argv[1].split(",")
            argv = argv[2:]
        else:
            sys.exit("usage: killed_test_check.py [--point REGEX]... [--ways TERM,KILL,TREE] -- "
                     "COMMAND [ARG...]")
    command = argv[1:]
    if not command or not points or any(w not in ("TERM", "KILL", "TREE") for w in ways):
        sys.exit("usage: killed_test_check.py [--point REGEX]... [--ways TERM,KILL,TREE] -- "
                 "COMMAND [ARG...]")
    if os.path.basename(command[0]) == "python3":
        command[0] = sys.executable
    failed = False
    for way in ways:
        for attempt in range(1, ATTEMPTS + 1):
            faults, output = check_once(command, way, points)
            if faults is not None:
                break
            print("%s: the test ended before its point; again" % way, flush=True)
        if faults is None:
            print("%s: FAIL: the point was never caught in %d runs; the last run's output ends:\n%s"
                  % (way, ATTEMPTS, output), flush=True)
            failed = True
        elif faults:
            print("%s: FAIL\n%s" % (way, "\n".join(faults)), flush=True)
            failed = True
        else:
            print("%s: nothing left" % way, flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

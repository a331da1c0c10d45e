#!/usr/bin/env python3
"""The panelhost daemon under overload, through its real boundaries.

Runs the real binary on a fresh copy of the simulated board root (the
helpers of panelhost_e2e_test.py) and checks that it keeps its tick, its CPU
and its descriptors under descriptor exhaustion and busy clients, that a
save which fails for a full disk is made later, and that an over-long line
in the configuration file costs only that line. Standard library only.

Usage: panelhost_overload_test.py DAEMON BOARD_TEMPLATE [unittest args...]
"""
import ctypes
import multiprocessing
import os
import re
import resource
import shutil
import socket
import struct
import subprocess
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panelhost_e2e_test as e2e  # noqa: E402
from panelhost_e2e_test import test_guard  # noqa: E402

TICK_MS = 50
REPORT_EVERY = 4          # the product report goes out on every fourth tick
FD_LIMIT = 64
CONFIG_DIR = "/tavener/etc"
CONFIG_FILE = CONFIG_DIR + "/panelhost.conf"


def fd_count(pid):
    return len(os.listdir("/proc/%d/fd" % pid))


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


class TickProbe(threading.Thread):
    """Reads every frame on its own connection and stamps the product
    reports, which the daemon's tick sends on every fourth tick."""

    def __init__(self, port):
        super().__init__(daemon=True)
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=e2e.WAIT)
        self.sock.settimeout(0.5)
        self.stamps = []
        self.running = True
        self.start()

    # Head of a product report: magic, from the card to the host, type 0x10.
    REPORT = e2e.MAGIC + bytes((e2e.CARD, e2e.HOST, 0x10))

    def run(self):
        # Every reply to every client passes here too; a search for the
        # report's head keeps up where parsing each frame would fall behind
        # (and make the daemon drop frames for this slow reader).
        tail = b""
        while self.running:
            try:
                data = self.sock.recv(1 << 20)
            except socket.timeout:
                continue
            except OSError:
                return
            if not data:
                return
            now = time.monotonic()
            chunk = tail + data
            at = chunk.find(self.REPORT)
            while at >= 0:
                # A head wholly in the kept tail was counted with the last chunk.
                new = at + len(self.REPORT) > len(tail)
                if new and chunk[at + 9 + 1:at + 9 + 3] in (b"\x01\x05", b""):
                    self.stamps.append(now)
                at = chunk.find(self.REPORT, at + 1)
            tail = chunk[-(len(self.REPORT) + 5):]

    def stop(self):
        self.running = False
        self.join(5)
        self.sock.close()


class Measure:
    """CPU share of the daemon over a stretch of wall time."""

    def __init__(self, pid):
        self.pid = pid
        self.t0, self.c0 = time.monotonic(), cpu_seconds(pid)

    def share(self):
        return (cpu_seconds(self.pid) - self.c0) / (time.monotonic() - self.t0)


def start_daemon(prepare=None, fd_limit=None):
    old = resource.getrlimit(resource.RLIMIT_NOFILE)
    if fd_limit:
        # Children inherit the limit; this process gets its own back at once.
        resource.setrlimit(resource.RLIMIT_NOFILE, (fd_limit, old[1]))
    try:
        return e2e.Daemon({"PANELHOST_TEST_TICK_MS": str(TICK_MS)}, prepare)
    finally:
        resource.setrlimit(resource.RLIMIT_NOFILE, old)


class OverloadCase(unittest.TestCase):
    def check_tick(self, probe, load_on, reports=3):
        """The tick keeps running under the load: product reports keep
        coming while load_on() holds. How often they come is the machine's
        business, not the test's; a starved tick sends none."""
        seen = len(probe.stamps)
        e2e.wait_for(lambda: len(probe.stamps) >= seen + reports or not load_on(),
                     "%d product reports under load" % reports)
        self.assertTrue(load_on(), "the load ended before %d product reports came" % reports)


class DescriptorExhaustionTest(OverloadCase):
    def test_listener_at_the_descriptor_limit(self):
        d = start_daemon(fd_limit=FD_LIMIT)
        self.addCleanup(d.stop)
        probe = TickProbe(d.sbp_port)
        self.addCleanup(probe.stop)
        e2e.wait_for(lambda: len(probe.stamps) >= 2, "first product reports")
        pid = d.proc.pid
        start_fds = fd_count(pid)

        conns = []
        self.addCleanup(lambda: [c.close() for c in conns])
        first_message = time.monotonic()
        cpu = Measure(pid)
        # More clients than descriptors: the last ones are taken and closed.
        for _ in range(FD_LIMIT + 10):
            conns.append(socket.create_connection(("127.0.0.1", d.sbp_port), timeout=e2e.WAIT))
        e2e.wait_for(lambda: "Too many open files" in d.output(), "the daemon at its descriptor limit")
        first_seen = time.monotonic()
        # Still at the limit (every descriptor held): the tick runs on.
        self.check_tick(probe, lambda: True)
        # One more after the message's interval (a second) has passed for
        # certain: its message carries the count held back.
        time.sleep(max(0.0, first_seen + 1.2 - time.monotonic()))
        conns.append(socket.create_connection(("127.0.0.1", d.sbp_port), timeout=e2e.WAIT))
        e2e.wait_for(lambda: re.search(r"^sbp accept: .*\(repeated \d+ times\)$", d.output(), re.M),
                     "a later accept failure with the count held back")
        # A busy machine only lowers the share; a listener that spins at the
        # limit takes a whole core.
        self.assertLess(cpu.share(), 0.5, "daemon spins while out of descriptors")

        refused = 0
        for c in conns:
            c.settimeout(0.2)
            try:
                if c.recv(1) == b"":
                    refused += 1
            except socket.timeout:
                pass
            except ConnectionResetError:
                refused += 1
        self.assertGreater(refused, 0, "no connection was refused")
        out = d.output()
        seconds = time.monotonic() - first_message
        lines = [l for l in out.splitlines() if l.startswith("sbp accept:")]
        self.assertTrue(lines and "Too many open files" in lines[0], out[-2000:])
        # At most one message a second (connections beyond the backlog come
        # in as their SYNs are sent again), the later ones with the count
        # held back.
        self.assertLessEqual(len(lines), int(seconds) + 1, lines)
        self.assertTrue(any(re.search(r"\(repeated \d+ times\)$", l) for l in lines), lines)

        for c in conns:
            c.close()
        conns.clear()
        e2e.wait_for(lambda: fd_count(pid) == start_fds, "descriptors back to %d" % start_fds)
        # Still serving.
        c = e2e.Consolo(d.sbp_port)
        self.addCleanup(c.close)
        self.assertEqual(c.text(0x0110)[:14], "TessaritePanel")


class BusyClientsTest(OverloadCase):
    def test_pollers_and_a_streaming_client_leave_the_tick_its_turn(self):
        d = start_daemon()
        self.addCleanup(d.stop)
        probe = TickProbe(d.sbp_port)
        self.addCleanup(probe.stop)
        e2e.wait_for(lambda: len(probe.stamps) >= 2, "first product reports")
        pid = d.proc.pid
        start_fds = fd_count(pid)

        # Pollers and the streamer run as processes of their own, so that
        # this process only stamps the reports.
        polls = multiprocessing.Value("l", 0)
        sent = multiprocessing.Value("q", 0)
        stop = multiprocessing.Event()
        pollers = [multiprocessing.Process(target=poll_loop, args=(os.getpid(), d.sbp_port, stop, polls))
                   for _ in range(10)]
        streamer = multiprocessing.Process(target=stream_loop, args=(os.getpid(), d.sbp_port, stop, sent))
        workers = pollers + [streamer]
        self.addCleanup(end_workers, stop, workers)
        for w in pollers:
            w.start()
        e2e.wait_for(lambda: polls.value >= 100, "pollers served")
        # The pollers alone: each asks every 10 ms and waits for its reply,
        # so a daemon that keeps up has time to spare in every build; a whole
        # core would mean it spins or can no longer keep up. A busy machine
        # only lowers the share.
        cpu = Measure(pid)
        time.sleep(1.5)
        share = cpu.share()
        # Then a client that streams requests without reading: it can keep
        # the daemon busy all the time, and the tick and the pollers must
        # still get their turn while it streams.
        streamer.start()
        e2e.wait_for(lambda: sent.value >= 100000, "the streamer under way")
        streaming = lambda: streamer.is_alive() and not stop.is_set()
        self.check_tick(probe, streaming)
        served = polls.value
        e2e.wait_for(lambda: polls.value >= served + 100 or not streaming(), "pollers served beside the streamer")
        self.assertTrue(streaming(), "the streamer ended early")
        stop.set()
        end_workers(stop, workers)
        self.assertLess(share, 0.9)

        e2e.wait_for(lambda: fd_count(pid) == start_fds, "descriptors back to %d" % start_fds)


def end_workers(stop, workers):
    """Stops the helper processes; one that does not end is killed, so none
    outlives the test."""
    stop.set()
    for w in workers:
        if w.pid is None:
            continue
        w.join(e2e.WAIT)
        if w.is_alive():
            w.kill()
            w.join()


def poll_loop(test, port, stop, polls):
    """A client asking for the panel name every 10 ms, reply after reply."""
    test_guard.end_with_parent(test)
    c = e2e.Consolo(port)
    while not stop.is_set():
        c.send(0x49, [0, 0x01, 0x10])
        c.expect(lambda f: f.type == 0xC9 and f.oid() == 0x0110, "poll reply")
        c.seen.clear()
        with polls.get_lock():
            polls.value += 1
        stop.wait(0.01)
    c.close()


def stream_loop(test, port, stop, sent):
    """A client sending requests as fast as it can, never reading a reply."""
    test_guard.end_with_parent(test)
    request = e2e.MAGIC + struct.pack(">BBBH", e2e.HOST, e2e.CARD, 0x49, 3) + b"\x00\x01\x10"
    burst = request * 200
    s = socket.create_connection(("127.0.0.1", port))
    s.setblocking(False)
    rest = burst
    while not stop.is_set():
        try:
            # A burst the socket took only part of is finished before the
            # next begins: a new one in its place would tear a request.
            n = s.send(rest)
            sent.value += n
            rest = rest[n:] or burst
        except BlockingIOError:
            time.sleep(0.001)
    s.close()


CLONE_NEWNS = 0x00020000


def private_mounts():
    """Moves this process (and the daemon it starts) to a mount namespace of
    its own, so a mount left behind by a killed test goes with it."""
    libc = ctypes.CDLL(None, use_errno=True)
    if libc.unshare(CLONE_NEWNS) != 0:
        return False
    return test_guard.run(["mount", "--make-rprivate", "/"], stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, timeout=e2e.WAIT).returncode == 0


def mount_tmpfs(path, size):
    """A small tmpfs over path holding what was there; False where mounting
    is not possible here."""
    private_mounts()  # where it fails, the cleanup's umount still runs
    keep = test_guard.temp_dir("panelhost_keep_")
    shutil.rmtree(keep)
    shutil.copytree(path, keep, symlinks=True)
    r = test_guard.run(["mount", "-t", "tmpfs", "-o", "size=%d" % size, "tmpfs", path],
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=e2e.WAIT)
    if r.returncode != 0:
        shutil.rmtree(keep, ignore_errors=True)
        return False
    for name in os.listdir(keep):
        src = os.path.join(keep, name)
        if os.path.isdir(src) and not os.path.islink(src):
            shutil.copytree(src, os.path.join(path, name), symlinks=True)
        else:
            shutil.copy2(src, os.path.join(path, name), follow_symlinks=False)
    shutil.rmtree(keep, ignore_errors=True)
    return True


def fill(path):
    """Fills the file system of path; returns the filler's name."""
    filler = os.path.join(path, "filler")
    with open(filler, "wb", buffering=0) as f:
        try:
            while True:
                f.write(b"\0" * 4096)
        except OSError:
            pass
    return filler


class FullDiskTest(unittest.TestCase):
    def setUp(self):
        self.mounted = None

        def prepare(board):
            folder = os.path.join(board, CONFIG_DIR.lstrip("/"))
            if mount_tmpfs(folder, 256 * 1024):
                self.mounted = folder

        self.d = start_daemon(prepare)
        # Cleanups run last-in first-out: unmount before the board goes.
        self.addCleanup(self.d.stop)
        self.addCleanup(lambda: self.mounted and test_guard.run(["umount", self.mounted], timeout=e2e.WAIT))
        if not self.mounted:
            self.skipTest("tmpfs cannot be mounted here")
        self.bus = e2e.Bus(self.d.bus_port)
        self.addCleanup(self.bus.close)
        self.conf = self.d.path(CONFIG_FILE)

    def saved(self, line):
        try:
            with open(self.conf) as f:
                return line + "\n" in f.read()
        except FileNotFoundError:
            return False

    def test_failed_autosave_is_made_once_space_is_back(self):
        filler = fill(self.mounted)
        self.bus.send("slot0_pers.readonly=1")
        self.bus.wait_line("slot0_pers.readonly=1")
        e2e.wait_for(lambda: "No space left on device" in self.d.output(), "failed save")
        self.assertFalse(self.saved("slot0_pers.readonly=1"))
        os.unlink(filler)
        e2e.wait_for(lambda: self.saved("slot0_pers.readonly=1"), "the save made again")

    def test_quit_tries_the_exit_save_twice_and_keeps_the_old_file(self):
        self.bus.send("slot0_pers.readonly=1")
        e2e.wait_for(lambda: self.saved("slot0_pers.readonly=1"), "first save")
        with open(self.conf) as f:
            before = f.read()
        fill(self.mounted)
        # The change and the quit in one write: the quit comes a tick or two
        # after the change, the autosave 30 ticks after it, so the only
        # saves tried are the two on the way out however slow the machine.
        self.bus.send("slot0_pers.readonly=0\nslot0_quit=1")
        self.assertEqual(self.d.wait_exit(), 3)
        out = self.d.output()
        self.assertEqual(out.count("Configuration not saved"), 2, out[-2000:])
        with open(self.conf) as f:
            self.assertEqual(f.read(), before)
        self.assertFalse(os.path.exists(self.conf + "-"))


class LongConfigLineTest(unittest.TestCase):
    def test_over_long_line_is_skipped_and_reading_goes_on(self):
        def prepare(board):
            with open(os.path.join(board, CONFIG_FILE.lstrip("/")), "w") as f:
                f.write("slot0_id.panel_name=Loaded Name\n")
                f.write("slot0_pers.ps1_volt_alarm=" + "7" * (200 * 1024) + "\n")
                f.write("slot0_pers.readonly=1\n")
                f.write("slot0_pers.fan_alarm=0\n")

        d = start_daemon(prepare)
        self.addCleanup(d.stop)
        c = e2e.Consolo(d.sbp_port)
        self.addCleanup(c.close)
        bus = e2e.Bus(d.bus_port)
        self.addCleanup(bus.close)
        self.assertEqual(c.text(0x0110), "Loaded Name")
        self.assertEqual(e2e.bus_value(bus, "slot0_pers.readonly"), "1")
        self.assertEqual(e2e.bus_value(bus, "slot0_pers.fan_alarm"), "0")
        self.assertEqual(e2e.bus_value(bus, "slot0_pers.ps1_volt_alarm"), "1")
        self.assertEqual(d.output().count("Line too long"), 1, d.output()[-2000:])


class ConnectionStormTest(unittest.TestCase):
    """With the client table full, a storm of connections is refused one by
    one; the refusal message comes at most once per report interval (the
    tick: 200 ms here, a second on the board) with the count held back."""

    TICK_MS = 200
    TABLE = 199
    STORM = 300
    REFUSED = re.compile(r"^sbp\.c: too many clients, closing \d+(?: \(repeated (\d+) times\))?$", re.M)

    def test_refusal_message_is_throttled_and_counts_every_refusal(self):
        d = e2e.Daemon({"PANELHOST_TEST_TICK_MS": str(self.TICK_MS)})
        self.addCleanup(d.stop)
        held = []
        self.addCleanup(lambda: [s.close() for s in held])
        for _ in range(self.TABLE):
            held.append(socket.create_connection(("127.0.0.1", d.sbp_port), timeout=e2e.WAIT))
        e2e.wait_for(lambda: d.output().count("accepted new TCP connection") >= self.TABLE + 1,
                     "full client table")    # and the start-up's own probe connection
        self.assertEqual(self.REFUSED.findall(d.output()), [])
        accepted = lambda: d.output().count("accepted new TCP connection")
        start = time.monotonic()
        for i in range(self.STORM):
            socket.create_connection(("127.0.0.1", d.sbp_port), timeout=e2e.WAIT).close()
            # The listener queues five: past that the kernel drops handshakes
            # and the client retries after 1, 2, 4... s, so a daemon slowed
            # by a sanitizer build would turn the storm into minutes.
            if i % 4 == 3:
                e2e.wait_for(lambda: accepted() >= self.TABLE + 1 + i + 1, "storm kept up with")
        storm = time.monotonic() - start
        e2e.wait_for(lambda: accepted() >= self.TABLE + 1 + self.STORM, "storm accepted")
        # One more after a quiet interval: its line carries the count held back.
        time.sleep(1.5 * self.TICK_MS / 1000.0)
        socket.create_connection(("127.0.0.1", d.sbp_port), timeout=e2e.WAIT).close()
        e2e.wait_for(lambda: sum(1 + int(m or 0) for m in self.REFUSED.findall(d.output())) >= self.STORM + 1,
                     "every refusal counted")
        counts = self.REFUSED.findall(d.output())
        self.assertEqual(sum(1 + int(m or 0) for m in counts), self.STORM + 1)
        self.assertLessEqual(len(counts), storm / (self.TICK_MS / 1000.0) + 3, "%d lines in %.2f s" % (len(counts), storm))
        # A client that was in the table all along is still served.
        c = e2e.Consolo.__new__(e2e.Consolo)
        c.sock, c.buf, c.seen = held[0], b"", []
        self.assertEqual(c.text(0x0105), "TessaritePanel")


if __name__ == "__main__":
    multiprocessing.set_start_method("fork")
    e2e.DAEMON, e2e.TEMPLATE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)

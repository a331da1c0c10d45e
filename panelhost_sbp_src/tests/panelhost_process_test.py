#!/usr/bin/env python3
"""The panelhost daemon run as a user runs it: output into a pipe that closes,
settings that are wrong, a relative board root with -d, a stop by signal,
hand-edited configuration files and a FIFO in place of one.

Each test starts the real binary on a fresh copy of the simulated board root
(the helpers of panelhost_e2e_test.py) and looks at it from outside: its
exit status and output, its sockets, its files and its CPU time.
Standard library only.

Usage: panelhost_process_test.py DAEMON BOARD_TEMPLATE [unittest args...]
"""
import os
import shutil
import signal
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panelhost_e2e_test as e2e  # noqa: E402
from panelhost_e2e_test import test_guard  # noqa: E402

CONFIG_FILE = "/tavener/etc/panelhost.conf"
PRODUCT_NAME_OID = 0x0105
PANEL_NAME_OID = 0x0110
READ_ONLY_OID = 0x0601


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def fresh_board():
    root = test_guard.temp_dir("panelhost_proc_")
    board = os.path.join(root, "board")
    shutil.copytree(e2e.TEMPLATE, board, symlinks=True)
    return root, board


def daemon_env(board, **extra):
    env = dict(os.environ)
    env.pop("SERIAL", None)
    env.update({"BOARD_ROOT": board, "PANELHOST_SBP_PORT": str(e2e.free_port()),
                "PANELHOST_BUS_PORT": str(e2e.free_port()), "PANELHOST_TEST_TICK_MS": str(e2e.TICK_MS)})
    env.update(extra)
    return env


def listening(port):
    try:
        e2e.socket.create_connection(("127.0.0.1", port), timeout=1).close()
        return True
    except OSError:
        return False


def our_daemons(marker):
    """Pids of panelhost processes whose environment holds marker (a port
    setting unique to one test): a detached daemon is no child of ours."""
    pids = []
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/environ" % name, "rb") as f:
                if marker.encode() in f.read().split(b"\0"):
                    pids.append(int(name))
        except OSError:
            pass
    return pids


class ClosedOutputPipeTest(unittest.TestCase):
    def test_daemon_serves_and_stays_idle_after_its_reader_goes(self):
        root, board = fresh_board()
        self.addCleanup(shutil.rmtree, root, True)
        env = daemon_env(board)
        r, w = os.pipe()
        proc = e2e.start_owned([e2e.DAEMON], env=env, stdout=w, stderr=w)
        os.close(w)
        self.addCleanup(e2e.stop_owned, proc)
        with os.fdopen(r, "rb") as out:
            out.readline()                      # `panelhost | head -1`
        port, bus_port = int(env["PANELHOST_SBP_PORT"]), int(env["PANELHOST_BUS_PORT"])
        e2e.wait_for(lambda: proc.poll() is not None or listening(port), "card-protocol port")
        self.assertIsNone(proc.poll(), "daemon ended")
        c = e2e.Consolo(port)                   # each client writes log lines into the closed pipe
        self.addCleanup(c.close)
        self.assertEqual(c.text(PRODUCT_NAME_OID), "TessaritePanel")
        bus = e2e.Bus(bus_port)
        self.addCleanup(bus.close)
        self.assertEqual(e2e.bus_value(bus, "slot0_pers.readonly"), "0")
        # Idle: a 20 ms tick costs a few percent of a core; a signal loop costs all of it.
        t0, c0 = time.monotonic(), cpu_seconds(proc.pid)
        time.sleep(0.5)
        share = (cpu_seconds(proc.pid) - c0) / (time.monotonic() - t0)
        self.assertLess(share, 0.3)
        self.assertEqual(c.text(PRODUCT_NAME_OID), "TessaritePanel")


class SettingsTest(unittest.TestCase):
    def setUp(self):
        self.root, self.board = fresh_board()
        self.addCleanup(shutil.rmtree, self.root, True)

    def refused(self, env, args=()):
        # Through the guard: the daemon that -d detaches, and the logger it
        # starts, end with the test however it ends.
        return test_guard.run([e2e.DAEMON] + list(args), env=env, capture_output=True, text=True,
                              timeout=e2e.WAIT, cwd=self.root)

    def test_bad_settings_are_refused_before_anything_starts(self):
        cases = [
            ("PANELHOST_SBP_PORT", "abc"), ("PANELHOST_SBP_PORT", "0"), ("PANELHOST_SBP_PORT", "-5"),
            ("PANELHOST_SBP_PORT", "99999"), ("PANELHOST_SBP_PORT", ""), ("PANELHOST_SBP_PORT", "52x"),
            ("PANELHOST_BUS_PORT", "abc"), ("PANELHOST_BUS_PORT", "65536"),
            ("BOARD_ROOT", "no/such/board"), ("BOARD_ROOT", "/nonexistent-board-root"),
        ]
        for name, value in cases:
            with self.subTest(name=name, value=value):
                out = self.refused(daemon_env(self.board, **{name: value}))
                self.assertNotEqual(out.returncode, 0)
                lines = out.stderr.splitlines()
                self.assertEqual(len(lines), 1, out.stderr)
                self.assertIn(name, lines[0])
                self.assertEqual(out.stdout, "")
                self.assertFalse(os.path.exists(os.path.join(self.board, "var/log/commands.log")))

    def test_relative_board_root_with_detach(self):
        env = daemon_env("board")                # relative to the working folder
        marker = "PANELHOST_SBP_PORT=" + env["PANELHOST_SBP_PORT"]
        self.addCleanup(lambda: [os.kill(p, signal.SIGKILL) for p in our_daemons(marker)])
        out = self.refused(env, ["-d"])
        self.assertEqual(out.returncode, 0, out.stderr)
        port, bus_port = int(env["PANELHOST_SBP_PORT"]), int(env["PANELHOST_BUS_PORT"])
        e2e.wait_for(lambda: listening(port), "detached daemon's card-protocol port")
        c = e2e.Consolo(port)
        self.addCleanup(c.close)
        self.assertEqual(c.text(PRODUCT_NAME_OID), "TessaritePanel")
        # Its board commands ran under the board root: the logger got its output.
        def logged():
            try:
                with open(os.path.join(self.board, "var/log/messages"), "rb") as f:
                    return b"Read config file" in f.read()
            except FileNotFoundError:
                return False
        e2e.wait_for(logged, "daemon output in the board's system log")
        bus = e2e.Bus(bus_port)
        self.addCleanup(bus.close)
        bus.send("slot0_quit=1")
        e2e.wait_for(lambda: not our_daemons(marker), "detached daemon to end")


class StopSignalTest(unittest.TestCase):
    def test_stop_signal_saves_pending_change_and_does_not_reboot(self):
        for sig in (signal.SIGTERM, signal.SIGINT):
            with self.subTest(signal=sig.name):
                # The longest tick the daemon takes (a second): the 30-tick
                # autosave countdown is 30 s out, far beyond the stop.
                d = e2e.Daemon({"PANELHOST_TEST_TICK_MS": "1000"})
                self.addCleanup(d.stop)
                bus = e2e.Bus(d.bus_port)
                self.addCleanup(bus.close)
                bus.send("slot0_id.panel_name=Stopped Studio")
                bus.wait_line("slot0_id.panel_name=Stopped Studio")
                self.assertFalse(os.path.exists(d.path(CONFIG_FILE)))
                d.proc.send_signal(sig)
                self.assertEqual(d.wait_exit(), 0, d.output())
                self.assertIn(b"slot0_id.panel_name=Stopped Studio\n", d.read(CONFIG_FILE))
                names = [c[0] for c in d.commands()]
                self.assertIn("S00eeprom", names)
                self.assertNotIn("reboot", names)

    def test_stop_with_nothing_pending_writes_nothing(self):
        d = e2e.Daemon()
        self.addCleanup(d.stop)
        d.proc.send_signal(signal.SIGTERM)
        self.assertEqual(d.wait_exit(), 0)
        self.assertFalse(os.path.exists(d.path(CONFIG_FILE)))
        self.assertNotIn("reboot", [c[0] for c in d.commands()])


class HandEditedConfigTest(unittest.TestCase):
    def start(self, prepare):
        d = e2e.Daemon(prepare=prepare)
        self.addCleanup(d.stop)
        c = e2e.Consolo(d.sbp_port)
        self.addCleanup(c.close)
        return d, c

    def test_every_setting_of_an_edited_file_is_read(self):
        cases = {
            "crlf lines, last line without newline": b"slot0_id.panel_name=Edited Name\r\nslot0_pers.readonly=1",
            # The mark must not become part of the first setting's name.
            "utf-8 byte-order mark": b"\xef\xbb\xbfslot0_id.panel_name=Edited Name\nslot0_pers.readonly=1\n",
        }
        for name, content in cases.items():
            with self.subTest(name):
                def prepare(board):
                    with open(os.path.join(board, CONFIG_FILE.lstrip("/")), "wb") as f:
                        f.write(content)
                d, c = self.start(prepare)
                self.assertEqual(c.text(PANEL_NAME_OID), "Edited Name")
                self.assertEqual(c.int16(READ_ONLY_OID), 1)

    def test_fifo_at_the_config_path_is_not_read(self):
        def prepare(board):
            os.mkfifo(os.path.join(board, CONFIG_FILE.lstrip("/")))
        d, c = self.start(prepare)        # started: the card-protocol server listens
        self.assertEqual(c.text(PANEL_NAME_OID), "TessaritePanel 00:0A:35:00:1E:53")
        self.assertEqual(c.int16(READ_ONLY_OID), 0)
        self.assertIn("read config file: not a regular file", d.output())


if __name__ == "__main__":
    e2e.DAEMON, e2e.TEMPLATE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)

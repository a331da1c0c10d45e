#!/usr/bin/env python3
"""End-to-end tests of the panelhost daemon.

Starts the real binary on a fresh copy of the simulated board root and talks
to it as Consolo does (card-protocol frames on TCP) and as a local program
does (text lines on the event bus). Standard library only.

Usage: panelhost_e2e_test.py DAEMON BOARD_TEMPLATE [unittest args...]
"""
import os
import re
import shutil
import socket
import struct
import subprocess
import sys
import time
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "testsupport"))
import test_guard  # noqa: E402  (programs and temporary folders that end with the test)

DAEMON = None
TEMPLATE = None
TICK_MS = 20          # test-only shortened tick (PANELHOST_TEST_TICK_MS)
# Seconds any one condition may take at most: generous, so that a busy
# machine or a sanitizer build only makes a wait longer, never fails it.
WAIT = 180.0

MAGIC = bytes((0xBA, 0xD2, 0xAC, 0xE5))
CARD = 16             # slot 0
HOST = 2


def free_port():
    s = socket.socket()
    s.bind(("127.0.0.1", 0))
    port = s.getsockname()[1]
    s.close()
    return port


def start_owned(args, **kwargs):
    """A program started through the test's guard, so that it and whatever it
    starts end with the test however the test ends; in a process group of
    its own, so that stop_owned also ends whatever it started (board
    commands, the upgrade program) while the test goes on."""
    return test_guard.start(args, start_new_session=True, **kwargs)


def stop_owned(proc):
    """Kills the child's whole process group, even after the child itself
    has ended, and collects the child."""
    try:
        os.killpg(proc.pid, 9)
    except (ProcessLookupError, PermissionError):
        pass
    proc.wait()


def wait_for(cond, what, timeout=WAIT):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        v = cond()
        if v:
            return v
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


class Frame:
    def __init__(self, src, dst, typ, payload):
        self.src, self.dst, self.type, self.payload = src, dst, typ, payload

    def oid(self):
        return struct.unpack(">H", self.payload[1:3])[0] if len(self.payload) >= 3 else None

    def __repr__(self):
        return "Frame(%d,%d,0x%02x,%s)" % (self.src, self.dst, self.type, self.payload.hex())


class Consolo:
    """A card-protocol client written from the frame layout."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.buf = b""
        self.seen = []   # every frame received, in order

    def close(self):
        self.sock.close()

    def send(self, typ, payload, dst=CARD):
        self.sock.sendall(MAGIC + struct.pack(">BBBH", HOST, dst, typ, len(payload)) + bytes(payload))

    def _read_frame(self, deadline):
        while True:
            if len(self.buf) >= 9:
                assert self.buf[:4] == MAGIC, "bad magic %r" % self.buf[:9]
                src, dst, typ, n = struct.unpack(">BBBH", self.buf[4:9])
                assert n <= 260
                if len(self.buf) >= 9 + n:
                    f = Frame(src, dst, typ, self.buf[9:9 + n])
                    f.at = time.monotonic()
                    self.buf = self.buf[9 + n:]
                    self.seen.append(f)
                    return f
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                data = self.sock.recv(65536)
            except socket.timeout:
                return None
            if not data:
                raise AssertionError("card-protocol connection closed")
            self.buf += data

    def expect(self, pred, what, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while True:
            f = self._read_frame(deadline)
            if f is None:
                raise AssertionError("no frame: " + what)
            if pred(f):
                return f

    def request(self, typ, payload, match_oid=True):
        self.send(typ, payload)
        want_oid = struct.unpack(">H", bytes(payload[1:3]))[0] if match_oid and len(payload) >= 3 else None
        return self.expect(lambda f: f.type == (typ | 0x80) and f.dst == HOST and f.src == CARD and
                           (want_oid is None or f.oid() == want_oid), "reply to 0x%02x" % typ)

    # Requests, each returning the reply payload.
    def count(self):
        p = self.request(0x45, [0], match_oid=False).payload
        return struct.unpack(">H", p[1:3])[0]

    def oids(self):
        out, first = [], 0
        while True:
            p = self.request(0x46, [0] + list(struct.pack(">H", first)), match_oid=False).payload
            n = p[3]
            out += [struct.unpack(">H", p[4 + 2 * i:6 + 2 * i])[0] for i in range(n)]
            if n == 0 or n < 128:
                return out
            first += n

    def descriptor(self, oid):
        p = self.request(0x47, [0] + list(struct.pack(">H", oid))).payload
        assert p[0] == 0, "descriptor status %d" % p[0]
        name_len = p[10]
        return {"type": p[5], "size": p[6], "access": p[7], "widget": p[9],
                "name": p[11:11 + name_len - 1].decode("latin-1"), "constraint": p[11 + name_len:]}

    def value(self, oid):
        p = self.request(0x49, [0] + list(struct.pack(">H", oid))).payload
        assert p[0] == 0, "value status %d" % p[0]
        return p[4:4 + p[3]]

    def text(self, oid):
        return self.value(oid).rstrip(b"\0").decode("latin-1")

    def int16(self, oid):
        return struct.unpack(">h", self.value(oid)[:2])[0]

    def set_int16(self, oid, v):
        return self.request(0x4A, [0] + list(struct.pack(">HBh", oid, 2, v))).payload[0]

    def set_int32(self, oid, v):
        return self.request(0x4A, [0] + list(struct.pack(">HBi", oid, 4, v))).payload[0]

    def set_text(self, oid, text):
        data = text.encode("latin-1") + b"\0"
        return self.request(0x4A, [0] + list(struct.pack(">HB", oid, len(data))) + list(data)).payload[0]

    def menu_count(self, group):
        return self.request(0x51, [0, group], match_oid=False).payload[2]

    def menu(self, group, number):
        p = self.request(0x52, [0, group, number], match_oid=False).payload
        n = p[3]
        name = p[4:4 + n - 1].decode()
        menu_id = struct.unpack(">H", p[4 + n:6 + n])[0]
        q = self.request(0x53, [0, group, number], match_oid=False).payload
        oids = [struct.unpack(">H", q[4 + 2 * i:6 + 2 * i])[0] for i in range(q[3])]
        return name, menu_id, oids


class Bus:
    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.buf = b""
        self.lines = []
        self.history = []   # every line received, never cleared

    def close(self):
        self.sock.close()

    def send(self, line):
        self.sock.sendall(line.encode("latin-1") + b"\n")

    def _pump(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0:
            return False
        self.sock.settimeout(left)
        try:
            data = self.sock.recv(65536)
        except socket.timeout:
            return False
        if not data:
            raise AssertionError("bus connection closed")
        self.buf += data
        while b"\n" in self.buf:
            line, self.buf = self.buf.split(b"\n", 1)
            self.lines.append(line.decode("latin-1"))
            self.history.append(self.lines[-1])
        return True

    def wait_line(self, line, timeout=WAIT):
        deadline = time.monotonic() + timeout
        while line not in self.lines:
            if not self._pump(deadline):
                raise AssertionError("bus line %r not seen; got %r" % (line, self.lines[-20:]))
        return self.lines.index(line)


def bus_value(bus, name):
    """Asks the bus for a parameter's current value (the bare name). Lines
    received before are cleared first: only the answer, which comes once the
    lines sent before the query on this connection have been handled, ends
    the wait."""
    bus.lines.clear()
    bus.send(name)
    prefix = name + "="
    deadline = time.monotonic() + WAIT
    while True:
        for line in reversed(bus.lines):
            if line.startswith(prefix):
                bus.lines.clear()
                return line[len(prefix):]
        if not bus._pump(deadline):
            raise AssertionError("no value for " + name)


class Daemon:
    """One panelhost process on its own board root."""

    def __init__(self, extra_env=None, prepare=None, args=()):
        self.root = test_guard.temp_dir("panelhost_e2e_")
        self.board = os.path.join(self.root, "board")
        shutil.copytree(TEMPLATE, self.board, symlinks=True)
        if prepare:
            prepare(self.board)
        self.sbp_port = free_port()
        self.bus_port = free_port()
        while self.bus_port == self.sbp_port:
            self.bus_port = free_port()
        env = dict(os.environ)
        env.pop("SERIAL", None)
        env.update({"BOARD_ROOT": self.board, "PANELHOST_SBP_PORT": str(self.sbp_port),
                    "PANELHOST_BUS_PORT": str(self.bus_port), "PANELHOST_TEST_TICK_MS": str(TICK_MS)})
        env.update(extra_env or {})
        # Appending: the daemon's writes always land at the end, and the test
        # reads through a file object of its own, since a seek on this one
        # would move the offset the daemon writes at (overwriting lines).
        self.log_path = os.path.join(self.root, "daemon.log")
        self.log = open(self.log_path, "a")
        self.proc = start_owned([DAEMON] + list(args), env=env, stdout=self.log, stderr=subprocess.STDOUT)
        try:
            wait_for(self._listening, "card-protocol port")
        except BaseException:
            self.stop()     # no caller holds it yet to stop it
            raise

    def _listening(self):
        if self.proc.poll() is not None:
            raise AssertionError("daemon ended early: %s" % self.output())
        try:
            socket.create_connection(("127.0.0.1", self.sbp_port), timeout=1).close()
            return True
        except OSError:
            return False

    def path(self, board_path):
        return os.path.join(self.board, board_path.lstrip("/"))

    def read(self, board_path):
        with open(self.path(board_path), "rb") as f:
            return f.read()

    def write(self, board_path, text):
        with open(self.path(board_path), "w") as f:
            f.write(text)

    def commands(self):
        try:
            with open(self.path("/var/log/commands.log")) as f:
                return [line.rstrip("\n").split("\t") for line in f]
        except FileNotFoundError:
            return []

    def output(self):
        with open(self.log_path, errors="replace") as f:
            return f.read()

    def wait_exit(self, timeout=WAIT):
        return self.proc.wait(timeout)

    def stop(self):
        stop_owned(self.proc)
        self.log.close()
        shutil.rmtree(self.root, ignore_errors=True)


class DaemonCase(unittest.TestCase):
    env = None
    prepare = None

    def setUp(self):
        self.d = Daemon(self.env, type(self).prepare)
        self.addCleanup(self.d.stop)
        self.c = Consolo(self.d.sbp_port)
        self.addCleanup(self.c.close)
        self.bus = Bus(self.d.bus_port)
        self.addCleanup(self.bus.close)


HARDWARE = [0x0202, 0x0210, 0x0211, 0x0205, 0x0208, 0x0206, 0x0209, 0x020A]
PRODUCT = [0x0110, 0x0105, 0x0102, 0x0108, 0x0106, 0x010B, 0x010D]
ETHERNET = [0xF001, 0xF002, 0x1506, 0x1520, 0x1500, 0x1501, 0x1502, 0x1503,
            0x7000, 0x7004, 0x7002, 0x7003, 0x7001, 0x1504, 0x1505]


class TreeTest(DaemonCase):
    env = {"SERIAL": "SN%s%n-7"}

    def test_tree_menus_and_constants(self):
        c = self.c
        self.assertEqual(c.count(), 45)
        oids = c.oids()
        self.assertEqual(len(oids), 45)
        self.assertEqual(len(set(oids)), 45)
        for o in HARDWARE + PRODUCT + ETHERNET + [0x0201, 0xFF02, 0xFF0B, 0xFE06, 0x1700, 0x0601]:
            self.assertIn(o, oids)
        self.assertEqual([o for o in oids if o >= 0xF000 and o < 0xF100], [o for o in oids if 0xF001 <= o <= 0xF008])
        self.assertEqual(c.menu_count(0), 2)
        self.assertEqual(c.menu_count(1), 5)
        self.assertEqual(c.menu(0, 0), ("Hardware", 0, HARDWARE))
        self.assertEqual(c.menu(0, 1), ("Product", 1, PRODUCT))
        self.assertEqual(c.menu(1, 0), ("Config", 256, []))
        self.assertEqual(c.menu(1, 1), ("Ethernet", 257, ETHERNET))
        self.assertEqual(c.menu(1, 2), ("Panel Name, Permission", 258, [0xF003, 0x0110, 0xF004, 0xF005, 0x0601]))
        self.assertEqual(c.menu(1, 3), ("Alarm Enables", 259, [0xF006, 0x1600, 0x1601, 0x1603]))
        self.assertEqual(c.menu(1, 4), ("Load/Save", 260, [0xF007, 0xF008, 0x1700]))

        self.assertEqual(c.text(0x0102), "Tavener Labs Ltd.")
        self.assertEqual(c.text(0x010B), "1.5 build 530")
        self.assertEqual(c.text(0x0106), "SN%s%n-7")           # taken literally
        self.assertEqual(c.text(0xF002), "00:0A:35:00:1E:53")  # MAC Address
        self.assertEqual(c.text(0xF001), "Ethernet 1")
        self.assertEqual(c.text(0x0105), "TessaritePanel")
        self.assertEqual(c.text(0x0110), "TessaritePanel 00:0A:35:00:1E:53")
        self.assertEqual(c.text(0x0108), "1A")
        self.assertEqual(c.int16(0x7003), 0)
        self.assertEqual(list(c.value(0xFF0B)), [0, 0, 0, 1])
        self.assertEqual(c.value(0xFE06), b"\x00\x01")
        d = c.descriptor(0x1500)
        self.assertEqual((d["name"], d["type"], d["access"], d["widget"]), ("Method", 2, 1, 9))
        # Alarm table of "Panel Status": kind 10, five bits with severities 2, 2, 2, 1, 0.
        con = c.descriptor(0x0202)["constraint"]
        self.assertEqual((con[0], con[2]), (10, 5))
        pos, sev = 3, []
        for bit in range(5):
            self.assertEqual(con[pos], bit)
            sev.append(con[pos + 1])
            pos += 3 + con[pos + 2]
        self.assertEqual(sev, [2, 2, 2, 1, 0])

    def test_frame_icon_image_object(self):
        c = self.c
        p = c.request(0x4E, [0], match_oid=False).payload
        self.assertEqual(struct.unpack(">H", p[1:3])[0], 1)
        data, index = b"", 0
        while True:
            f = c.request(0x59, [0, 0, 1] + list(struct.pack(">H", index))).payload
            self.assertEqual(f[0], 0)
            self.assertEqual(struct.unpack(">H", f[3:5])[0], index)
            data += f[8:8 + f[7]]
            index = struct.unpack(">H", f[5:7])[0]
            if index == 0:
                break
        icon = self.d.read("/www/media/tavener/t-logo.png")
        self.assertEqual(data[:6], bytes((0, 3, 0, 2, 0, 0)))
        self.assertEqual(data[6:], icon)

    def test_sensors_status_and_suppression(self):
        c = self.c
        wait_for(lambda: c.text(0x0210) == "12.9", "PSU1 12.9")
        self.assertEqual(c.text(0x0211), "10.9")
        self.assertEqual(c.text(0x0206), "30 C / 86 F")
        self.assertEqual(c.int16(0x0205), 1200)
        self.assertEqual(c.text(0x0208), "14.5")
        self.assertRegex(c.text(0x020A), r"^\d+ / \d+ MB$")
        self.assertEqual(c.int16(0x0202), 4)      # PSU2 out of range
        self.assertEqual(c.text(0x010D), "1.5")
        # Disabling the PSU2 alarm from Consolo turns bit 2 into "suppressed".
        self.assertEqual(c.set_int16(0x1601, 0), 0)
        wait_for(lambda: c.int16(0x0202) == 16, "status 16")
        # A newer required revision (with its newline) raises bit 3.
        self.d.write("/tmp/sw-req", "1.6\n")
        wait_for(lambda: c.int16(0x0202) == 16 | 8, "status 24")
        self.assertEqual(c.text(0x010D), "1.6")
        os.unlink(self.d.path("/tmp/sw-req"))
        wait_for(lambda: c.text(0x010D) == "1.5" and c.int16(0x0202) == 16, "revision back to 1.5")

    def test_panel_name_reaches_bus_report_and_slp(self):
        c, bus = self.c, self.bus
        name = 'Desk (A)=<1>&$(touch x)`y`"'
        self.assertEqual(c.set_text(0x0110, name), 0)
        bus.wait_line("slot0_id.panel_name=" + name)
        rep = c.expect(lambda f: f.type == 0x10 and f.oid() == 0x0110, "value report of Panel Name")
        self.assertEqual(rep.payload[4:4 + rep.payload[3]], name.encode() + b"\0")
        escaped = 'Desk \\28A\\29\\3D&lt;1&gt;&amp;$\\28touch x\\29`y`"'
        url = "service:broadcast-equipment:slotbay://192.168.1.50:%d" % self.d.sbp_port
        reg = ["slptool", "register", url,
               "(node-id=00:0A:35:00:1E:53),(node-name=%s),(node-category=panelhost)" % escaped]
        wait_for(lambda: reg in self.d.commands(), "slptool register with the new name")
        cmds = self.d.commands()
        self.assertEqual(cmds[cmds.index(reg) - 1], ["slptool", "deregister", url])
        xml = self.d.read("/tmp/slp.xml").decode()
        self.assertIn('   <entry key="node-name">Desk (A)=&lt;1&gt;&amp;$(touch x)`y`"</entry>\n', xml)
        self.assertFalse(os.path.exists(self.d.path("/x")))
        # The same name again writes nothing and runs no slptool. The query's
        # answer comes once the lines before it on this connection have been
        # handled; the name's earlier lines are cleared so that only that
        # answer ends the wait.
        before = len(self.d.commands())
        bus.lines.clear()
        bus.send("slot0_id.panel_name=" + name)
        bus.send("slot0_#=probe")
        bus.send("slot0_id.panel_name")
        bus.wait_line("slot0_id.panel_name=" + name)
        self.assertEqual(len([l for l in self.d.commands()[before:] if l[0] == "slptool"]), 0)

    def test_panel_name_with_control_characters_keeps_slp_xml_well_formed(self):
        # Control characters, a carriage return and a byte that is not UTF-8.
        name = "Desk\x01\x1f\x0b\r\xe9<A>&B\t\x7f"
        self.assertEqual(self.c.set_text(0x0110, name), 0)
        url = "service:broadcast-equipment:slotbay://192.168.1.50:%d" % self.d.sbp_port

        def registration():
            for cmd in self.d.commands():
                if cmd[:3] == ["slptool", "register", url] and "node-name=Desk" in cmd[3]:
                    return cmd[3]
            return None
        attrs = wait_for(registration, "slptool register with the new name")
        path = self.d.path("/tmp/slp.xml")
        lint = test_guard.run(["xmllint", "--noout", path], capture_output=True, text=True, timeout=WAIT)
        self.assertEqual(lint.returncode, 0, lint.stderr)
        entries = {e.get("key"): e.text for e in ET.parse(path).getroot().iter("entry")}
        self.assertEqual(entries["node-name"], "Desk\\01\\1F\\0B\\0D\\E9<A>&B\t\x7f")
        # The registration carries the same text, under the SLP escapes.
        registered = attrs.split("(node-name=", 1)[1].split("),", 1)[0]
        unescaped = re.sub(r"\\([0-9A-F]{2})", lambda m: chr(int(m.group(1), 16)), registered)
        unescaped = unescaped.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&")
        self.assertEqual(unescaped, entries["node-name"])

    def test_product_report_every_fourth_tick(self):
        rep = self.c.expect(lambda f: f.type == 0x10 and f.oid() == 0x0105, "Product report")
        self.assertEqual((rep.src, rep.dst), (CARD, HOST))
        self.assertEqual(rep.payload[4:], b"TessaritePanel\0")


class NoIconTest(DaemonCase):
    @staticmethod
    def prepare(board):
        with open(os.path.join(board, "www/media/tavener/t-logo.png"), "wb") as f:
            f.write(b"\x89PNG" + b"\0" * 1020)   # exactly 1024 bytes: too large

    def test_no_icon_parameter_or_image(self):
        self.assertEqual(self.c.count(), 44)
        self.assertNotIn(0xFE06, self.c.oids())
        p = self.c.request(0x4E, [0], match_oid=False).payload
        self.assertEqual(struct.unpack(">H", p[1:3])[0], 0)


class SaveTest(DaemonCase):
    def test_autosave_thirty_ticks_after_last_change(self):
        conf = self.d.path("/tavener/etc/panelhost.conf")
        self.assertFalse(os.path.exists(conf))
        start = time.monotonic()
        self.bus.send("slot0_pers.readonly=1")
        self.bus.wait_line("slot0_pers.readonly=1")
        wait_for(lambda: os.path.exists(conf), "configuration file")
        elapsed = time.monotonic() - start
        self.assertGreaterEqual(elapsed, 25 * TICK_MS / 1000.0)
        with open(conf) as f:
            text = f.read()
        self.assertIn("slot0_pers.readonly=1\n", text)
        self.assertIn("slot0_id.panel_name=TessaritePanel 00:0A:35:00:1E:53\n", text)
        self.assertNotIn("net0", text)
        wait_for(lambda: ["S00eeprom", "save"] in self.d.commands(), "EEPROM save")

    def test_factory_defaults_in_order(self):
        bus = self.bus
        bus.send("slot0_pers.ps1_volt_alarm=0")
        bus.send("slot0_pers.readonly=1")
        bus.send("slot0_id.panel_name=Studio B")
        bus.wait_line("slot0_id.panel_name=Studio B")
        bus.send("slot0_config.default=1")
        i = bus.wait_line("debug Factory defaults loaded.")
        tail = bus.lines[bus.lines.index("loading_factory_defaults=1"):i + 1]
        self.assertEqual(tail, ["loading_factory_defaults=1",
                                "slot0_id.panel_name=TessaritePanel 00:0A:35:00:1E:53",
                                "slot0_pers.ps1_volt_alarm=1",
                                "slot0_pers.readonly=0",
                                "loading_factory_defaults=0",
                                "debug Factory defaults loaded."])

    def test_quit_saves_pending_then_reboots_with_status_3(self):
        self.bus.send("slot0_pers.readonly=1")
        self.bus.wait_line("slot0_pers.readonly=1")
        self.bus.send("slot0_quit=1")
        self.assertEqual(self.d.wait_exit(), 3)
        cmds = [c[0] for c in self.d.commands()]
        self.assertIn("reboot", cmds)
        self.assertLess(cmds.index("S00eeprom"), cmds.index("reboot"))
        self.assertIn(b"slot0_pers.readonly=1\n", self.d.read("/tavener/etc/panelhost.conf"))

    def test_delayed_quit_and_refused_counts(self):
        self.bus.send("slot0_+=4294967299 slot0_quit=1")   # outside 32 bits: refused, not 3
        self.bus.send("slot0_+=0 slot0_quit=1")
        self.bus.send("slot0_mdelay=-3")                    # refused, not 60 s of standing still
        # Handled once a query sent behind them on the same connection is
        # answered. The tick's reports are counted on a connection made after
        # that: reports already waiting on an older one may have been sent
        # before the lines were handled.
        bus_value(self.bus, "slot0_pers.readonly")
        later = Consolo(self.d.sbp_port)
        self.addCleanup(later.close)
        for _ in range(5):                                  # 16 ticks and more
            later.expect(lambda f: f.type == 0x10 and f.oid() == 0x0105, "Product report")
        self.assertIsNone(self.d.proc.poll())
        lines = ["slot0_+=4 slot0_quit=1"]
        # The rest of the queue filled up and one more: the quit's second step
        # must not need a free entry.
        lines += ["slot0_+=100000 slot0_#=%d" % i for i in range(20)]
        # The entries put 100000 ticks out never come due within the wait.
        self.bus.send("\n".join(lines))
        self.assertEqual(self.d.wait_exit(), 3)
        self.assertIn("no free slots in delay queue, dropping: <slot0_#=19>", self.d.output())
        self.assertIn("no free slots in delay queue", self.d.output())


class NetworkTest(DaemonCase):
    def test_dip_switch_changes_mode_and_access(self):
        c, bus = self.c, self.bus
        self.assertEqual(c.descriptor(0x1500)["access"], 1)
        self.assertEqual(c.int16(0x1520), 0)
        self.assertEqual(c.set_int16(0x1500, 0), 0)            # Static
        bus.wait_line("slot0_net0.mode=0")
        self.d.write("/sys/class/gpio/gpio49/value", "0\n")   # active low: DHCP
        bus.wait_line("slot0_id.dip_switch=1")
        bus.wait_line("slot0_net0.mode=1")
        wait_for(lambda: c.int16(0x1520) == 1, "DIP switch 1 in Consolo")
        wait_for(lambda: c.descriptor(0x1500)["access"] == 0, "Method read-only")
        for oid in (0x1501, 0x1502, 0x1503):
            self.assertEqual(c.descriptor(oid)["access"], 0)
        self.assertEqual(c.descriptor(0x1504)["access"], 1)   # Apply enabled
        self.assertEqual(c.set_int16(0x1500, 0), 19)

    def test_apply_writes_eth0_and_reboots(self):
        c, bus = self.c, self.bus
        self.assertEqual(c.descriptor(0x1504)["access"], 0)
        self.assertEqual(c.set_int16(0x1500, 0), 0)            # Static
        bus.wait_line("slot0_net0.mode=0")
        wait_for(lambda: c.descriptor(0x1501)["access"] == 1, "address writable")
        self.assertEqual(c.descriptor(0x1504)["access"], 1)
        self.assertEqual(c.descriptor(0x1505)["access"], 1)
        ip = struct.unpack(">i", socket.inet_aton("10.0.0.5"))[0]
        mask = struct.unpack(">i", socket.inet_aton("255.255.255.0"))[0]
        gw = struct.unpack(">i", socket.inet_aton("10.0.0.1"))[0]
        self.assertEqual(c.set_int32(0x1501, ip), 0)
        self.assertEqual(c.set_int32(0x1502, mask), 0)
        self.assertEqual(c.set_int32(0x1503, gw), 0)
        bus.wait_line("slot0_net0.gateway=%d" % gw)
        self.assertEqual(c.set_int16(0x1504, 0), 0)            # Apply
        self.assertEqual(self.d.wait_exit(), 3)
        self.assertEqual(self.d.read("/tavener/etc/eth0.conf").decode(),
                         "NET_ID=eth0\nENABLE_IF=1\nSTATIC_MODE=1\nIP_ADDRESS=10.0.0.5\n"
                         "SUBNET_MASK=255.255.255.0\nGATEWAY=10.0.0.1\n")
        cmds = self.d.commands()
        names = [x[0] for x in cmds]
        stop = cmds.index(["netifctrl", "eth0", "stop"])
        self.assertEqual(cmds[stop + 1:stop + 3], [["sync"], ["S00eeprom", "save"]])
        self.assertGreater(names.index("reboot"), stop)

    def test_live_addresses_status_and_upgrade_address(self):
        c = self.c

        def addr(text):
            return struct.unpack(">i", socket.inet_aton(text))[0]

        def i32(oid):
            return struct.unpack(">i", c.value(oid))[0]

        self.assertEqual(i32(0x1501), addr("192.168.1.50"))
        self.assertEqual(i32(0x1502), addr("255.255.255.0"))
        self.assertEqual(i32(0x1503), addr("192.168.1.1"))
        self.assertEqual(c.int16(0x1506), 1)
        self.assertEqual(c.text(0xFF02), "http://192.168.1.50/cgi-bin/upgrade")
        # A default gateway outside the interface's subnet shows as 0.
        self.d.write("/sim/route", self.d.read("/sim/route").decode().replace("192.168.1.1 ", "10.9.9.9    "))
        self.bus.send("slot0_net0.cancel=1")
        self.bus.wait_line("slot0_net0.gateway=0")
        self.assertEqual(i32(0x1501), addr("192.168.1.50"))
        # No usable address: status 2, no SLP announcement.
        ifc = self.d.read("/sim/ifconfig-eth0").decode().replace("inet addr:192.168.1.50", "inet addr:0.0.0.0")
        self.d.write("/sim/ifconfig-eth0", ifc)
        slp_runs = len([x for x in self.d.commands() if x[0] == "slptool"])
        self.bus.send("slot0_net0.cancel=1")
        self.bus.wait_line("slot0_net0.status=2")
        self.assertEqual(c.int16(0x1506), 2)
        self.assertEqual(c.text(0xFF02), "http://0.0.0.0/cgi-bin/upgrade")
        self.assertEqual(i32(0x1501), 0)
        self.assertEqual(i32(0x1503), 0)
        self.assertEqual(len([x for x in self.d.commands() if x[0] == "slptool"]), slp_runs)

    def test_cancel_disables_buttons_and_reloads(self):
        c, bus = self.c, self.bus
        self.assertEqual(c.set_int16(0x7001, 2), 0)            # Panel ID "Sat. 2"
        bus.wait_line("slot0_tessaNET.panelSlot=2")
        wait_for(lambda: c.descriptor(0x1505)["access"] == 1, "Cancel enabled")
        self.assertEqual(c.set_int16(0x1505, 0), 0)            # Cancel
        bus.wait_line("slot0_tessaNET.panelSlot=0")
        self.assertEqual(c.descriptor(0x1504)["access"], 0)
        self.assertEqual(c.descriptor(0x1505)["access"], 0)


class FactoryDipTest(DaemonCase):
    """Board started with the DIP switch at "Factory 1" and its own files."""

    @staticmethod
    def prepare(board):
        with open(os.path.join(board, "sys/class/gpio/gpio48/value"), "w") as f:
            f.write("0\n")
        with open(os.path.join(board, "root/tessaNET.cfg"), "w") as f:
            f.write("TESSARITE_IP=10.9.9.9\nTESSARITE_FTP_PORT=8821\nTESSARITE_SEND_LOGS=0\nTESSARITE_SLOT=2\n")
        with open(os.path.join(board, "tavener/etc/eth1.conf"), "w") as f:
            f.write("NET_ID=eth1\nENABLE_IF=1\nSTATIC_MODE=1\nIP_ADDRESS=10.1.1.1\n"
                    "SUBNET_MASK=255.0.0.0\nGATEWAY=10.0.0.1\n")

    def test_factory_switcher_link_keeps_slot_and_logs(self):
        self.assertEqual(self.d.read("/root/tessaNET.cfg").decode(),
                         "TESSARITE_IP=192.168.0.123\nTESSARITE_FTP_PORT=21\n"
                         "TESSARITE_SEND_LOGS=0\nTESSARITE_SLOT=2\n")
        self.assertEqual(bus_value(self.bus, "slot0_tessaNET.panelSlot"), "2")
        self.assertEqual(self.c.int16(0x7001), 2)
        self.assertEqual(self.c.int16(0x7002), 21)
        wait_for(lambda: self.c.int16(0x1520) == 2, "DIP switch read by the poll")
        self.assertEqual(self.c.int16(0x1500), 0)                # factory settings are static
        wait_for(lambda: self.c.descriptor(0x1500)["access"] == 0, "Method read-only")
        self.assertFalse(os.path.exists(self.d.path("/tavener/etc/syslog.conf")))
        cmds = self.d.commands()
        rw = cmds.index(["mount", "-o", "remount,rw", "/"])
        self.assertEqual(cmds[rw + 1:rw + 3], [["mount", "-o", "remount,ro", "/"], ["sync"]])

    def test_eth1_enabled_by_its_file(self):
        # Enable and mode answer no bare-name query, and their changes are
        # published once, at the poll that first reads eth1's file, which on
        # a slow machine may come before this test's bus link exists. The
        # poll refreshes eth1's status only once eth1 is enabled (it starts
        # disabled), and the status answers a query whenever it is asked.
        wait_for(lambda: bus_value(self.bus, "slot0_net1.status") == "2",
                 "eth1 enabled and its status refreshed")


class ConfigFileTest(DaemonCase):
    @staticmethod
    def prepare(board):
        with open(os.path.join(board, "tavener/etc/panelhost.conf"), "w") as f:
            f.write("slot0_id.panel_name=Loaded Name\nslot0_pers.readonly=1\nslot0_net0.mode=0\n")
        with open(os.path.join(board, "tavener/etc/eth0.conf"), "w") as f:
            f.write("NET_ID=eth0\nENABLE_IF=1\nSTATIC_MODE=0\nIP_ADDRESS=10.0.0.5\n"
                    "SUBNET_MASK=255.0.0.0\nGATEWAY=10.0.0.1\n")

    def test_saved_parameters_load_and_volatile_lines_are_ignored(self):
        self.assertEqual(self.c.text(0x0110), "Loaded Name")
        self.assertEqual(self.c.int16(0x0601), 1)
        self.assertEqual(self.c.int16(0x1500), 1)

    def test_method_static_takes_addresses_from_the_file(self):
        ip = struct.unpack(">i", socket.inet_aton("10.0.0.5"))[0]
        self.assertEqual(self.c.set_int16(0x1500, 0), 0)      # Static
        self.bus.wait_line("slot0_net0.ipaddr=%d" % ip)
        wait_for(lambda: "net 0 ip %d" % ip in self.d.output(), "net 0 ip line")
        self.bus.lines.clear()                                # only the change below ends the wait
        self.assertEqual(self.c.set_int16(0x1500, 1), 0)      # DHCP
        self.bus.wait_line("slot0_net0.ipaddr=0")

    def test_default_command_restores_and_saves(self):
        self.bus.send("slot0_default=1")
        self.bus.wait_line("debug Configuration saved to flash.")
        text = self.d.read("/tavener/etc/panelhost.conf").decode()
        self.assertIn("slot0_id.panel_name=TessaritePanel 00:0A:35:00:1E:53\n", text)
        self.assertIn("slot0_pers.readonly=0\n", text)
        self.assertIn(["S00eeprom", "save"], self.d.commands())



class DumpTest(unittest.TestCase):
    def test_log_option_sends_output_to_logger(self):
        d = Daemon(args=("-l", "-c", "ignored.conf"))
        self.addCleanup(d.stop)
        wait_for(lambda: os.path.exists(d.path("/var/log/messages")) and
                 b"Read config file" in d.read("/var/log/messages"), "daemon output in the system log")
        self.assertIn(["logger", "-t", "panelhost"], d.commands())

    def test_dump_prints_table_without_detaching(self):
        root = test_guard.temp_dir("panelhost_dump_")
        self.addCleanup(shutil.rmtree, root, True)
        board = os.path.join(root, "board")
        shutil.copytree(TEMPLATE, board, symlinks=True)
        env = dict(os.environ, BOARD_ROOT=board, PANELHOST_SBP_PORT=str(free_port()),
                   PANELHOST_BUS_PORT=str(free_port()))
        out = test_guard.run([DAEMON, "-dump", "1"], env=env, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, timeout=WAIT)
        self.assertEqual(out.returncode, 0)
        text = out.stdout.decode()
        self.assertIn("#define NUM_PARAM 45", text)
        self.assertIn('{ 0x0110, "Panel Name" },', text)
        self.assertTrue(text.rstrip().endswith("};"))
        self.assertFalse(os.path.exists(os.path.join(board, "var/log/messages")))


if __name__ == "__main__":
    DAEMON, TEMPLATE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)

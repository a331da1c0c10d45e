#!/usr/bin/env python3
"""Software upload to the running panelhost daemon, end to end.

A card-protocol client written from the upload's byte layouts (40-byte
header, 256-byte numbered blocks, finish and poll) drives the real daemon on
a fresh copy of the simulated board root, whose stand-in upgrade program
records its arguments and the SHA-256 of the package it was given.
Standard library only.

Usage: upload_e2e_test.py DAEMON BOARD_TEMPLATE [unittest args...]
"""
import hashlib
import os
import random
import re
import socket
import struct
import sys
import threading
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import panelhost_e2e_test as e2e  # noqa: E402  (daemon start-up and framing)

PRODUCT = b"TessaritePanel"
UPLOAD_FILE = "/tmp/uploaded_file.bin"
STORED_FILE = "/tavener/upload/package-11.bin"
BEGIN, DATA, FINISH = 0x40, 0x41, 0x42
OK, LINE, WRONG_PRODUCT, BAD_LOAD_TYPE, NOT_POSSIBLE, BUSY, BEYOND, CRC_BAD, TOO_LARGE = (
    0, 3, 17, 18, 19, 20, 21, 22, 23)
POLL_LIMIT = 150


def crc16_kermit(data):
    """CRC-16/KERMIT: reflected polynomial 0x1021 (0x8408), initial 0, no final XOR."""
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def header(size, crc, load_type=0, product=PRODUCT):
    h = bytearray(40)
    h[0:len(product)] = product
    h[16] = load_type
    h[17:28] = b"\xAA" * 11        # not examined
    struct.pack_into(">I", h, 28, size)
    h[32:36] = b"\x55" * 4         # not examined
    struct.pack_into(">H", h, 36, crc)
    return bytes(h)


def block(number, package, load_type=0):
    chunk = package[number * 256:(number + 1) * 256]
    return bytes([0, load_type]) + struct.pack(">H", number) + chunk + bytes(256 - len(chunk))


class Uploader(e2e.Consolo):
    def begin(self, hdr):
        return self.request(BEGIN, hdr, match_oid=False).payload

    def data(self, number, package, load_type=0, raw=None):
        return self.request(DATA, raw if raw is not None else block(number, package, load_type),
                            match_oid=False).payload

    def finish(self, load_type=0):
        return self.request(FINISH, [0, load_type], match_oid=False).payload

    def send_package(self, package, load_type=0, skip=()):
        for n in reversed(range((len(package) + 255) // 256)):   # any order will do
            if n not in skip:
                p = self.data(n, package, load_type)
                assert p == bytes([OK, load_type]) + struct.pack(">H", n), p

    def answer(self, load_type=0):
        """Finishes and polls until the answer is other than busy; returns it."""
        for _ in range(POLL_LIMIT + 1):
            p = self.finish(load_type)
            if p[0] != BUSY:
                return p
            assert p == bytes([BUSY, load_type, 0x07, 0xD0]), p
            # The 151st busy answer in a row ends the upload: paced so that
            # it takes half a minute without a line, which no step of the
            # stand-in comes near however busy the machine.
            time.sleep(0.2)
        raise AssertionError("still busy after %d polls" % (POLL_LIMIT + 1))

    def run_to_end(self, load_type=0, limit=100000):
        """Finishes and polls until 0 or 19; returns (final status, relayed lines)."""
        lines = []
        for _ in range(limit):
            p = self.answer(load_type)
            if p[0] == LINE:
                assert p[1] == load_type and p[-1] == 0, p
                lines.append(p[2:-1].decode("latin-1"))
            else:
                assert len(p) == 2 and p[1] == load_type, p
                return p[0], lines
        raise AssertionError("no final status after %d lines" % limit)


class UploadCase(unittest.TestCase):
    scenario = None
    env = None

    def setUp(self):
        def prepare(board):
            if self.scenario:
                with open(os.path.join(board, "sim/upgrade_scenario"), "w") as f:
                    f.write(self.scenario + "\n")
        self.d = e2e.Daemon(self.env, prepare=prepare)
        self.addCleanup(self.d.stop)
        # A waiting stand-in ends as soon as the test is over.
        self.addCleanup(self.release)
        self.c = Uploader(self.d.sbp_port)
        self.addCleanup(self.c.close)

    def release(self):
        open(self.d.path("/sim/upgrade_release"), "w").close()

    def program_running(self):
        """Whether an upgrade program of this test's board still runs (its
        package file lies under this board root)."""
        board = self.d.board.encode()
        for pid in os.listdir("/proc"):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    args = f.read().split(b"\0")
            except OSError:
                continue
            if any(a.endswith(b"upgrade_action_sim") for a in args) and \
                    any(a.startswith(board) and b"uploaded_file.bin" in a for a in args):
                return True
        return False

    def assert_printed_as_relayed(self, lines):
        """The daemon prints "Resp: LINE" for each line it relays, in order,
        and for no other: a line a slow poll passed over is in neither."""
        self.assertEqual(re.findall(r"^Resp: (.*)$", self.d.output(), re.M), lines)

    def upgrade_records(self):
        return [c[1:] for c in self.d.commands() if c[0] == "upgrade_action_sim"]

    def upload(self, package, load_type=0, skip=()):
        p = self.c.begin(header(len(package), crc16_kermit(package), load_type))
        self.assertEqual(p[0], OK, p)
        self.c.send_package(package, load_type, skip)


def package_of(size, seed):
    rnd = random.Random(seed)
    return bytes(rnd.getrandbits(8) for _ in range(size))


class HeaderAndBlockTest(UploadCase):
    def test_refusals_keep_the_payload_and_limits_hold(self):
        c = self.c
        self.assertEqual(c.text(0x0105), PRODUCT.decode())
        self.assertEqual(crc16_kermit(b"123456789"), 0x2189)
        cases = [
            ("too large", header(8000001, 0), TOO_LARGE),
            ("wrong product", header(100, 0, product=b"OtherPanel"), WRONG_PRODUCT),
            ("product prefix only", header(100, 0, product=PRODUCT[:-1]), WRONG_PRODUCT),
            ("bad load type", header(100, 0, load_type=5), BAD_LOAD_TYPE),
        ]
        for what, hdr, status in cases:
            with self.subTest(what):
                p = c.begin(hdr)
                self.assertEqual(len(p), 260)
                self.assertEqual(p[0], status)
                self.assertEqual(p[1:40], hdr[1:])
        # No upload being received yet: data and finish are not possible.
        self.assertEqual(c.data(0, b"x")[0], NOT_POSSIBLE)
        self.assertEqual(c.finish(), bytes([NOT_POSSIBLE, 0]))

        hdr = header(8000000, 0)
        self.assertEqual(c.begin(hdr), bytes([OK]) + hdr[1:3])
        self.assertEqual(os.path.getsize(self.d.path(UPLOAD_FILE)), 8000000)
        self.assertEqual(c.data(31249, b"", raw=block(31249, b""))[:4], bytes([OK, 0, 0x7A, 0x11]))
        p = c.data(31250, b"", raw=block(31250, b""))   # offset 8,000,000: the size itself
        self.assertEqual((len(p), p[0]), (260, BEYOND))
        p = c.data(0, b"", raw=bytes([0, 7, 0, 0]) + bytes(256))
        self.assertEqual((len(p), p[0]), (260, BAD_LOAD_TYPE))
        self.assertEqual(c.finish(load_type=9)[0], BAD_LOAD_TYPE)

    def test_block_beyond_a_small_size_and_last_partial_block(self):
        package = package_of(300, 1)
        self.upload(package)
        self.assertEqual(self.c.data(2, package)[0], BEYOND)
        # The last block carried 212 bytes of padding that must not reach the file.
        self.assertEqual(self.d.read(UPLOAD_FILE), package)


class SuccessTest(UploadCase):
    def test_lines_relayed_and_package_handed_over(self):
        # Block 2 is all zeros and never sent: the file is as long as announced.
        package = package_of(256 * 2, 2) + bytes(256) + package_of(700, 3)
        self.upload(package, skip=(2,))
        status, lines = self.c.run_to_end()
        self.assertEqual(status, OK, lines)
        # The stand-in paces its lines; a poll held up longer than that may
        # find a later line in place of an earlier one, never a new order.
        # Any of the lines before the status may be passed over that way
        # (a lone progress line is relayed for certain in NoStatusTest).
        everything = ["Percent: 40", "Percent: 100", "Report: 1 image written", "Status: OK Upgrade complete"]
        self.assertEqual(lines, [l for l in everything if l in lines])
        self.assertEqual(lines[-1], everything[-1])
        [(path, word, digest)] = self.upgrade_records()
        self.assertRegex(path, "^" + re.escape(self.d.path(UPLOAD_FILE)) + r"\.\d+$")
        self.assertEqual((word, digest), ("sbp", hashlib.sha256(package).hexdigest()))
        self.assert_printed_as_relayed(lines)
        # Done: the next finish finds nothing running.
        self.assertEqual(self.c.finish(), bytes([NOT_POSSIBLE, 0]))

    def test_crc_mismatch_then_corrected_block(self):
        package = package_of(1000, 4)
        self.upload(package)
        bad = bytearray(package)
        bad[300] ^= 0xFF
        self.assertEqual(self.c.data(1, bytes(bad))[0], OK)
        self.assertEqual(self.c.finish(), bytes([CRC_BAD, 0]))
        expected = "Upload: CRC %04x, expected %04x" % (crc16_kermit(bytes(bad)), crc16_kermit(package))
        e2e.wait_for(lambda: expected in self.d.output(), "CRC message")
        self.assertEqual(self.upgrade_records(), [])
        self.assertEqual(self.c.data(1, package)[0], OK)
        self.assertEqual(self.c.run_to_end()[0], OK)
        self.assertEqual(self.upgrade_records()[0][2], hashlib.sha256(package).hexdigest())

    def test_planted_link_is_replaced_not_followed(self):
        target = os.path.join(self.d.root, "precious")
        with open(target, "wb") as f:
            f.write(b"keep me")
        os.symlink(target, self.d.path(UPLOAD_FILE))
        package = package_of(600, 5)
        self.upload(package)
        self.assertEqual(self.c.run_to_end()[0], OK)
        with open(target, "rb") as f:
            self.assertEqual(f.read(), b"keep me")
        path, _, digest = self.upgrade_records()[0]
        self.assertFalse(os.path.islink(path))
        self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
        self.assertEqual(digest, hashlib.sha256(package).hexdigest())

    def test_load_type_11_is_stored_without_the_program(self):
        package = package_of(1500, 6)
        self.upload(package, load_type=11)
        self.assertEqual(self.c.finish(load_type=11), bytes([OK, 11]))
        self.assertEqual(self.d.read(STORED_FILE), package)
        self.assertEqual(os.listdir(os.path.dirname(self.d.path(STORED_FILE))), ["package-11.bin"])
        self.assertFalse(os.path.exists(self.d.path(UPLOAD_FILE)))
        self.assertEqual(self.upgrade_records(), [])
        self.assertEqual(self.c.finish(load_type=11), bytes([NOT_POSSIBLE, 11]))


class ErrorTest(UploadCase):
    scenario = "error"

    def test_error_line_then_19(self):
        self.upload(package_of(256, 7))
        status, lines = self.c.run_to_end()
        self.assertEqual(status, NOT_POSSIBLE)
        self.assertIn(lines, (["Percent: 10", "Status: ERROR Package rejected"], ["Status: ERROR Package rejected"]))
        self.assert_printed_as_relayed(lines)


class NoStatusTest(UploadCase):
    scenario = "nostatus"

    def test_end_without_status_line_fails_after_last_line(self):
        self.upload(package_of(256, 8))
        self.assertEqual(self.c.run_to_end(), (NOT_POSSIBLE, ["Percent: 50"]))
        self.assert_printed_as_relayed(["Percent: 50"])


class SilentTest(UploadCase):
    scenario = "silent"

    def test_151st_poll_answers_19(self):
        self.upload(package_of(256, 9))
        for i in range(POLL_LIMIT):
            self.assertEqual(self.c.finish(), bytes([BUSY, 0, 0x07, 0xD0]), "poll %d" % (i + 1))
        self.assertEqual(self.c.finish(), bytes([NOT_POSSIBLE, 0]))
        self.assertEqual(self.c.finish(), bytes([NOT_POSSIBLE, 0]))   # idle now


class LingerTest(UploadCase):
    scenario = "linger"

    def test_closed_output_does_not_hold_up_other_clients(self):
        self.upload(package_of(256, 10))
        other = e2e.Consolo(self.d.sbp_port)
        self.addCleanup(other.close)
        self.assertEqual(self.c.run_to_end(), (NOT_POSSIBLE, []))
        e2e.wait_for(self.upgrade_records, "stand-in started")
        # The program keeps running until the release file appears, yet the
        # upload has ended and another client's reads are answered: neither
        # waited for the program.
        for _ in range(10):
            self.assertEqual(other.text(0x0105), PRODUCT.decode())
        self.assertTrue(self.program_running(), "the answers waited for the program's end")
        self.assertFalse(os.path.exists(self.d.path("/sim/upgrade_release")))
        # A new upload still works while the old program lingers.
        self.assertEqual(self.c.begin(header(10, crc16_kermit(bytes(10))))[0], OK)


class FloodTest(UploadCase):
    scenario = "flood"

    def test_flood_of_lines_ends_in_success(self):
        self.upload(package_of(256, 11))
        status, lines = self.c.run_to_end()
        self.assertEqual(status, OK)
        self.assertTrue(all(l.startswith("Percent: ") for l in lines[:-1]), lines[:5])
        self.assertEqual(lines[-1], "Status: OK Upgrade complete")
        # Each poll takes the latest line; those passed over are not printed.
        self.assert_printed_as_relayed(lines)
        self.assertEqual(self.c.text(0x0105), PRODUCT.decode())


class BeginDuringRunTest(UploadCase):
    scenario = "hold"

    def test_running_program_keeps_its_own_file(self):
        first = package_of(1024, 12)
        self.upload(first)
        self.assertEqual(self.c.finish(), bytes([BUSY, 0, 0x07, 0xD0]))
        # Polled at the pace that keeps the busy answers under the limit.
        self.assertEqual(self.c.answer(), bytes([LINE, 0]) + b"Percent: 0\0")
        second = package_of(1024, 13)
        self.upload(second)   # restarts the upload while the first program runs
        self.assertEqual(self.d.read(UPLOAD_FILE), second)
        self.release()
        e2e.wait_for(self.upgrade_records, "first program's record")
        self.assertEqual(self.upgrade_records()[0][2], hashlib.sha256(first).hexdigest())
        # The old program's "Status: OK" does not end the new upload.
        time.sleep(0.3)
        self.assertEqual(self.c.run_to_end()[0], OK)
        records = self.upgrade_records()
        self.assertEqual(len(records), 2)
        self.assertEqual(records[1][2], hashlib.sha256(second).hexdigest())


class BeginRightAfterFinishTest(UploadCase):
    def test_program_gets_the_checked_package(self):
        other = Uploader(self.d.sbp_port)
        self.addCleanup(other.close)
        for run in range(5):
            package = package_of(2048, 100 + run)
            self.upload(package)
            # Another client's begin right behind the finish that starts the
            # program: sent as soon as the finish's reply (which goes to every
            # client) arrives, well before the program can open its file.
            self.c.send(FINISH, [0, 0])
            other.expect(lambda f: f.type == FINISH | 0x80, "finish reply")
            other.send(BEGIN, header(4096, 0))
            # Requests on two connections have no order between them: the
            # next run's begin goes only once this begin has been answered,
            # or the daemon may take the two in either order and this one
            # would replace the next run's upload. Its reply goes to both
            # clients; the first takes it out of its way too.
            for client in (other, self.c):
                client.expect(lambda f: f.type == BEGIN | 0x80, "the other client's begin answered")
            e2e.wait_for(lambda: len(self.upgrade_records()) > run, "record of run %d" % run)
            path, _, digest = self.upgrade_records()[run]
            self.assertEqual(digest, hashlib.sha256(package).hexdigest(), "run %d" % run)
        # Packages of programs that have ended go with a later upload; the
        # upload file itself is the last begin's.
        # A fresh client: the replies to the requests above are no longer in its way.
        late = Uploader(self.d.sbp_port)
        self.addCleanup(late.close)
        folder = os.path.dirname(self.d.path(UPLOAD_FILE))
        e2e.wait_for(lambda: late.begin(header(10, 0))[0] == OK and
                     not [f for f in os.listdir(folder) if f.startswith("uploaded_file.bin.")],
                     "ended programs' packages removed")
        self.assertEqual(os.path.getsize(self.d.path(UPLOAD_FILE)), 10)


class FinishFloodTest(UploadCase):
    """A client streams finishes at an upload of the largest size whose CRC
    does not match, while another client reads values and the tick runs."""

    FINISHES = 460          # ten reads' worth of 46 finishes
    REFERENCE = 5           # finishes that each must read the whole package
    # A one-second tick: the daemon's CPU time over the stream is the
    # finishes', not that of ticks a busy machine would stretch it over.
    env = {"PANELHOST_TEST_TICK_MS": "1000"}

    def test_other_clients_and_the_tick_keep_their_pace(self):
        self.assertEqual(self.c.begin(header(8000000, 0x1234))[0], OK)
        reader = e2e.Consolo(self.d.sbp_port)
        self.addCleanup(reader.close)
        self.assertEqual(reader.text(0x0105), PRODUCT.decode())
        # The daemon's CPU time for finishes that each follow a block, so
        # each reads the whole 8 MB package: the yardstick for the stream.
        cpu = cpu_seconds(self.d.proc.pid)
        for _ in range(self.REFERENCE):
            self.assertEqual(self.c.data(0, bytes(256))[0], OK)
            self.assertEqual(self.c.finish(), bytes([CRC_BAD, 0]))
        reference = cpu_seconds(self.d.proc.pid) - cpu

        flood = socket.create_connection(("127.0.0.1", self.d.sbp_port), timeout=e2e.WAIT)
        self.addCleanup(flood.close)
        replies = []
        read_answered_at = []      # finish replies sent before the read's reply

        def drain():
            # Every reply goes to every client, in the order the daemon sent them.
            buf, seen = b"", 0
            while seen < self.FINISHES:
                try:
                    data = flood.recv(1 << 16)
                except OSError:
                    return
                if not data:
                    return
                buf += data
                while len(buf) >= 9 and len(buf) >= 9 + struct.unpack(">H", buf[7:9])[0]:
                    n = struct.unpack(">H", buf[7:9])[0]
                    if buf[6] == FINISH | 0x80:
                        replies.append(buf[9:9 + n])
                        seen += 1
                    elif buf[6] == 0xC9 and buf[10:12] == b"\x01\x05":
                        read_answered_at.append(seen)
                    buf = buf[9 + n:]
        t = threading.Thread(target=drain, daemon=True)
        t.start()
        frame = e2e.MAGIC + struct.pack(">BBBH", e2e.HOST, e2e.CARD, FINISH, 2) + bytes([0, 0])
        half = self.FINISHES // 2
        cpu = cpu_seconds(self.d.proc.pid)
        # The read is in the daemon's socket before the second half of the
        # finishes is sent; those take a loop pass each, so a daemon that
        # serves every client each pass answers the read before the last.
        flood.sendall(frame * half)
        reader.send(0x49, [0, 0x01, 0x05])
        flood.sendall(frame * (self.FINISHES - half))
        t.join(e2e.WAIT)
        flood_cpu = cpu_seconds(self.d.proc.pid) - cpu
        self.assertEqual(len(replies), self.FINISHES)
        self.assertTrue(all(r == bytes([CRC_BAD, 0]) for r in replies), replies[:3])
        self.assertEqual(len(read_answered_at), 1)
        self.assertLess(read_answered_at[0], self.FINISHES, "the read waited behind every finish")
        # The whole package is read once, not once per finish: the stream of
        # 460 costs less than twice the five finishes that each read it.
        self.assertLess(flood_cpu, 2 * reference + 0.05,
                        "%.2f s for the stream, %.2f s for %d whole reads" % (flood_cpu, reference, self.REFERENCE))
        # The tick still runs: its product report (every fourth tick) comes.
        reader.expect(lambda f: f.type == 0xC9 and f.oid() == 0x0105, "the read's reply")
        reader.expect(lambda f: f.type == 0x10 and f.oid() == 0x0105, "a product report after the read")
        self.assertEqual(self.d.output().count("Upload: CRC 0000, expected 1234"),
                         self.REFERENCE + self.FINISHES)


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


if __name__ == "__main__":
    e2e.DAEMON, e2e.TEMPLATE = sys.argv[1], sys.argv[2]
    unittest.main(argv=[sys.argv[0]] + sys.argv[3:], verbosity=2)

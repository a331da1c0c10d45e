#!/usr/bin/env python3
"""The plug-in's memory after one large WebSocket message, standard library only.

Plays the Stream Deck application with a WebSocket server written from
RFC 6455 (no extension accepted), runs the real program, sends it a 16 MB
text message of each of two kinds (a long caption the plug-in keeps, many
small values), and reads the program's resident size from /proc/PID/status:
buffers that grew for a message must shrink back, so the resident size
returns to within a quarter of the message's size of where it started.

--no-rss: handle the same messages without the memory bound (sanitizer
builds keep freed memory on purpose).
"""
import base64
import hashlib
import json
import os
import shutil
import signal
import socket
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testsupport"))
import test_guard  # noqa: E402  (programs and temporary folders that end with the test)

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# Bound of one socket operation: a 16 MB message of many values takes the
# program a while to parse under a sanitizer on a busy machine.
TIMEOUT = 300
MESSAGE_BYTES = 16 * 1024 * 1024
# What the program may keep above its resident size before the message.
ALLOWED_GROWTH_KB = MESSAGE_BYTES // 4 // 1024
# Answers up to this size are read in full; larger ones (the long caption's
# title) are only counted through, never unmasked or decoded.
DECODE_LIMIT = 64 * 1024


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


class Reader:
    """Frames from the program's side, read into one reused buffer."""

    def __init__(self, sock):
        self.sock = sock
        self.buf = bytearray(1 << 20)

    def exact(self, n):
        view = memoryview(self.buf)[:n] if n <= len(self.buf) else memoryview(bytearray(n))
        got = 0
        while got < n:
            k = self.sock.recv_into(view[got:], n - got)
            if k == 0:
                fail("connection closed while reading a frame")
            got += k
        return view

    def skip(self, n):
        while n > 0:
            n -= len(self.exact(min(n, len(self.buf))))

    def text(self):
        """One text message, its fragments joined; None for one too large to read."""
        parts, total = [], 0
        while True:
            b0, b1 = bytes(self.exact(2))
            length = b1 & 0x7F
            if length == 126:
                length = struct.unpack("!H", self.exact(2))[0]
            elif length == 127:
                length = struct.unpack("!Q", self.exact(8))[0]
            mask = bytes(self.exact(4)) if b1 & 0x80 else b"\0\0\0\0"
            opcode = b0 & 0x0F
            total += length
            if parts is None or total > DECODE_LIMIT:
                parts = None
                self.skip(length)
            else:
                payload = bytes(self.exact(length))
                key = (mask * (length // 4 + 1))[:length]
                n = int.from_bytes(payload, "big") ^ int.from_bytes(key, "big")
                parts.append(n.to_bytes(length, "big"))
            if opcode in (0, 1) and b0 & 0x80:
                return None if parts is None else b"".join(parts).decode("utf-8")


def send_text(sock, data):
    if len(data) < 126:
        header = bytes([0x81, len(data)])
    elif len(data) < 65536:
        header = bytes([0x81, 126]) + struct.pack("!H", len(data))
    else:
        header = bytes([0x81, 127]) + struct.pack("!Q", len(data))
    sock.sendall(header)
    sock.sendall(data)


def status_kb(pid, field):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    fail("no %s for %d" % (field, pid))


def accept_websocket(deck):
    ws, _ = deck.accept()
    ws.settimeout(TIMEOUT)
    request = b""
    while b"\r\n\r\n" not in request:
        chunk = ws.recv(4096)
        if not chunk:
            fail("handshake cut short")
        request += chunk
    key = ""
    for line in request.decode("latin-1").split("\r\n")[1:]:
        if line.lower().startswith("sec-websocket-key:"):
            key = line.split(":", 1)[1].strip()
    accept = base64.b64encode(hashlib.sha1((key + GUID).encode()).digest()).decode()
    ws.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                "Sec-WebSocket-Accept: " + accept + "\r\n\r\n").encode())
    return ws


def check(exe, tmp, measure):
    deck = socket.socket()
    deck.bind(("127.0.0.1", 0))
    deck.listen(1)
    deck.settimeout(TIMEOUT)
    proc = test_guard.start(
        [exe, "-port", str(deck.getsockname()[1]), "-pluginUUID", "UUID-RSS", "-registerEvent",
         "registerPlugin", "-info", "{}"],
        env=dict(os.environ, XDG_DATA_HOME=tmp))
    try:
        ws = accept_websocket(deck)
        reader = Reader(ws)
        reader.text()  # the registration
        action = "com.tavenerlabs.tallyline-streamdeck.tallyline"
        small = {"event": "didReceiveSettings", "action": action, "context": "key-rss",
                 "payload": {"settings": {"Command": "GO 1", "PresetCaption": "Small"}}}
        small_frame = json.dumps(small).encode()

        def round_trip():
            # Messages are handled in order: the small one's title shows that
            # all before it are done, and puts the path back to its ordinary size.
            send_text(ws, small_frame)
            while True:
                answer = reader.text()
                if answer is not None and json.loads(answer).get("payload", {}).get("title") == "Small":
                    return

        # One small event first, so that the start figure includes a message's path.
        round_trip()
        before = status_kb(proc.pid, "VmRSS")

        # A caption the plug-in keeps: one long text in the settings.
        head = json.dumps(dict(small, payload={"settings": {"Command": "GO 1", "PresetCaption": ""}}))
        head = head.encode().replace(b'"PresetCaption": ""}}}', b'"PresetCaption": "')
        tail = b'"}}}'
        caption = head + b"x" * (MESSAGE_BYTES - len(head) - len(tail)) + tail
        # An event of many small values: a large parsed document.
        head = b'{"event":"keyUp","context":"key-rss","payload":{"values":['
        values = head + b"1," * ((MESSAGE_BYTES - len(head)) // 2 - 3) + b"1]}}"
        for name, frame in (("caption", caption), ("values", values)):
            send_text(ws, frame)
            round_trip()
            if not measure:
                print("handled one %d-byte message (%s)" % (len(frame), name))
                continue
            # The message did pass through: the peak shows it held.
            peak = status_kb(proc.pid, "VmHWM")
            if peak - before < MESSAGE_BYTES // 2 // 1024:
                fail("peak %d kB against %d kB before: the message never held" % (peak, before))
            # Freed memory may go back to the system a little after the
            # answer; more round trips until the bound holds, or it never does.
            after = status_kb(proc.pid, "VmRSS")
            for _ in range(200):
                if after - before <= ALLOWED_GROWTH_KB:
                    break
                round_trip()
                time.sleep(0.05)
                after = status_kb(proc.pid, "VmRSS")
            print("resident size: %d kB before, %d kB after one %d-byte message (%s), peak %d kB"
                  % (before, after, len(frame), name, peak))
            if after - before > ALLOWED_GROWTH_KB:
                fail("resident size grew by %d kB and stayed" % (after - before))

        proc.send_signal(signal.SIGTERM)
        if proc.wait(timeout=TIMEOUT) != 0:
            fail("exit status %d" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def main():
    args = sys.argv[1:]
    measure = "--no-rss" not in args
    exe = [a for a in args if a != "--no-rss"][0]
    # ctest ends a test that overruns with SIGTERM or SIGKILL; the finally
    # clauses run on the former.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    # Under the test's own folder: removed with the test even when it is
    # killed, else by the next run.
    tmp = test_guard.temp_dir("deckrss-")
    try:
        check(exe, tmp, measure)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("OK")


if __name__ == "__main__":
    main()

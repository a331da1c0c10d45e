#!/usr/bin/env python3
"""The plug-in's memory after one large WebSocket message, standard library only.

Plays the Stream Deck application with a WebSocket server written from
RFC 6455 (no extension accepted), runs the real program, sends it a 16 MB
text message of each of two kinds (a long caption the plug-in keeps, many
small values), and reads the program's resident size from /proc/PID/status
before and after: buffers that grew for a message must shrink back, so the
resident size returns near where it started.
"""
import base64
import hashlib
import json
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
TIMEOUT = 30
MESSAGE_BYTES = 16 * 1024 * 1024
# What the program may keep above its resident size before the message.
ALLOWED_GROWTH_KB = 4 * 1024


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def read_exact(sock, n):
    data = bytearray()
    while len(data) < n:
        chunk = sock.recv(min(n - len(data), 1 << 20))
        if not chunk:
            fail("connection closed while reading a frame")
        data += chunk
    return bytes(data)


def unmask(payload, mask):
    if not payload:
        return payload
    key = (mask * (len(payload) // 4 + 1))[:len(payload)]
    n = int.from_bytes(payload, "big") ^ int.from_bytes(key, "big")
    return n.to_bytes(len(payload), "big")


def read_text(sock):
    """One text message, its fragments joined."""
    parts = []
    while True:
        b0, b1 = read_exact(sock, 2)
        length = b1 & 0x7F
        if length == 126:
            length = struct.unpack("!H", read_exact(sock, 2))[0]
        elif length == 127:
            length = struct.unpack("!Q", read_exact(sock, 8))[0]
        mask = read_exact(sock, 4) if b1 & 0x80 else b"\0\0\0\0"
        payload = unmask(read_exact(sock, length), mask)
        opcode = b0 & 0x0F
        if opcode == 1 or (opcode == 0 and parts):
            parts.append(payload)
            if b0 & 0x80:
                return b"".join(parts).decode("utf-8")


def send_text(sock, data):
    header = bytes([0x81])
    if len(data) < 126:
        header += bytes([len(data)])
    elif len(data) < 65536:
        header += bytes([126]) + struct.pack("!H", len(data))
    else:
        header += bytes([127]) + struct.pack("!Q", len(data))
    sock.sendall(header + data)


def rss_kb(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    fail("no VmRSS for %d" % pid)


def settled_rss_kb(pid, seconds=1.0):
    """The resident size once it has stopped changing."""
    last = rss_kb(pid)
    deadline = time.monotonic() + TIMEOUT
    while time.monotonic() < deadline:
        time.sleep(seconds)
        now = rss_kb(pid)
        if abs(now - last) < 256:
            return now
        last = now
    return last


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


def check(exe, tmp):
    deck = socket.socket()
    deck.bind(("127.0.0.1", 0))
    deck.listen(1)
    deck.settimeout(TIMEOUT)
    proc = subprocess.Popen(
        [exe, "-port", str(deck.getsockname()[1]), "-pluginUUID", "UUID-RSS", "-registerEvent",
         "registerPlugin", "-info", "{}"],
        env=dict(os.environ, XDG_DATA_HOME=tmp))
    try:
        ws = accept_websocket(deck)
        read_text(ws)  # the registration
        # One small event first, so that the start figure includes a message's path.
        action = "com.tavenerlabs.tallyline-streamdeck.tallyline"
        small = {"event": "didReceiveSettings", "action": action, "context": "key-rss",
                 "payload": {"settings": {"Command": "GO 1", "PresetCaption": "Small"}}}
        send_text(ws, json.dumps(small).encode())
        read_text(ws)  # its setTitle
        before = settled_rss_kb(proc.pid)

        # A caption the plug-in keeps: one long text in the settings.
        big = dict(small)
        big["payload"] = {"settings": {"Command": "GO 1", "PresetCaption": ""}}
        caption = json.dumps(big).encode()
        filler = b"x" * (MESSAGE_BYTES - len(caption))
        caption = caption.replace(b'"PresetCaption": ""', b'"PresetCaption": "' + filler + b'"')
        # An event of many small values: a large parsed document.
        head = b'{"event":"keyUp","context":"key-rss","payload":{"values":['
        values = head + b"1," * ((MESSAGE_BYTES - len(head)) // 2 - 3) + b"1]}}"
        for name, frame in (("caption", caption), ("values", values)):
            send_text(ws, frame)
            # A small message after it shows it handled (messages are handled
            # in order), and puts the path back to its ordinary size.
            send_text(ws, json.dumps(small).encode())
            while json.loads(read_text(ws)).get("payload", {}).get("title") != "Small":
                pass
            after = settled_rss_kb(proc.pid)
            print("resident size: %d kB before, %d kB after one %d-byte message (%s)"
                  % (before, after, len(frame), name))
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
    tmp = tempfile.mkdtemp(prefix="deckrss-")
    try:
        check(sys.argv[1], tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("OK")


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Second opinion on the plug-in's wire side, standard library only.

Plays the Stream Deck application with a WebSocket server written from
RFC 6455 (no extension accepted, so frames stay uncompressed) and the engine
with a plain TCP listener, runs the real program, and checks: the handshake
offers permessage-deflate, client frames are masked, the registration text,
a key press reaching the engine as its command line plus CR LF, a setTitle
text, and "Shutting down..." as the last log line after SIGTERM.
"""
import base64
import glob
import hashlib
import json
import os
import shutil
import signal
import socket
import struct
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "..",
                                "testsupport"))
import test_guard  # noqa: E402  (programs and temporary folders that end with the test)

GUID = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11"
# Bound of one socket operation: generous, the program may run under a
# sanitizer on a busy machine; each wait ends as soon as its answer is there.
TIMEOUT = 300


def fail(msg):
    print("FAIL:", msg)
    sys.exit(1)


def read_exact(sock, n):
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            fail("connection closed while reading a frame")
        data += chunk
    return data


def read_frame(sock):
    b0, b1 = read_exact(sock, 2)
    opcode = b0 & 0x0F
    if not b1 & 0x80:
        fail("client frame is not masked")
    if b0 & 0x70:
        fail("reserved bits set although no extension was accepted")
    length = b1 & 0x7F
    if length == 126:
        length = struct.unpack("!H", read_exact(sock, 2))[0]
    elif length == 127:
        length = struct.unpack("!Q", read_exact(sock, 8))[0]
    mask = read_exact(sock, 4)
    payload = bytes(c ^ mask[i % 4] for i, c in enumerate(read_exact(sock, length)))
    return opcode, payload


def send_text(sock, text):
    data = text.encode("utf-8")
    header = bytes([0x81])
    if len(data) < 126:
        header += bytes([len(data)])
    elif len(data) < 65536:
        header += bytes([126]) + struct.pack("!H", len(data))
    else:
        header += bytes([127]) + struct.pack("!Q", len(data))
    sock.sendall(header + data)


def next_text(sock):
    while True:
        opcode, payload = read_frame(sock)
        if opcode == 1:
            return payload.decode("utf-8")
        if opcode == 8:
            fail("unexpected close frame")


def main():
    # ctest ends a test that overruns with SIGTERM or SIGKILL; the finally
    # clauses run on the former.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    # Under the test's own folder: removed with the test even when it is
    # killed, else by the next run.
    tmp = test_guard.temp_dir("deckwire-")
    try:
        check(sys.argv[1], tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    print("OK")


def check(exe, tmp):
    deck = socket.socket()
    deck.bind(("127.0.0.1", 0))
    deck.listen(1)
    engine = socket.socket()
    engine.bind(("127.0.0.1", 0))
    engine.listen(1)
    deck.settimeout(TIMEOUT)
    engine.settimeout(TIMEOUT)

    proc = test_guard.start(
        [exe, "-port", str(deck.getsockname()[1]), "-pluginUUID", "UUID-PY", "-registerEvent",
         "registerPlugin", "-info", "{}"],
        env=dict(os.environ, XDG_DATA_HOME=tmp))
    try:
        ws, _ = deck.accept()
        ws.settimeout(TIMEOUT)
        request = b""
        while b"\r\n\r\n" not in request:
            chunk = ws.recv(4096)
            if not chunk:
                fail("handshake cut short")
            request += chunk
        lines = request.decode("latin-1").split("\r\n")
        if not lines[0].startswith("GET ") or not lines[0].endswith(" HTTP/1.1"):
            fail("bad request line: " + lines[0])
        headers = {}
        for line in lines[1:]:
            if ":" in line:
                k, v = line.split(":", 1)
                headers[k.strip().lower()] = v.strip()
        if headers.get("upgrade", "").lower() != "websocket":
            fail("no websocket upgrade")
        if "permessage-deflate" not in headers.get("sec-websocket-extensions", ""):
            fail("permessage-deflate not offered")
        accept = base64.b64encode(hashlib.sha1((headers["sec-websocket-key"] + GUID).encode()).digest()).decode()
        ws.sendall(("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: " + accept + "\r\n\r\n").encode())

        registration = next_text(ws)
        if registration != '{"event":"registerPlugin","uuid":"UUID-PY"}':
            fail("registration text: " + registration)

        port = engine.getsockname()[1]
        action = "com.tavenerlabs.tallyline-streamdeck.tallyline"
        settings = {"Hostname": "127.0.0.1", "Port": port, "Command": "GO 1", "PresetCaption": "Lower Third"}
        send_text(ws, json.dumps({"event": "willAppear", "action": action, "context": "key-py",
                                  "payload": {"settings": settings}}))
        peer, _ = engine.accept()
        peer.settimeout(TIMEOUT)
        send_text(ws, json.dumps({"event": "keyDown", "action": action, "context": "key-py",
                                  "payload": {"settings": settings}}))
        received = b""
        while b"GO 1\r\n" not in received:
            chunk = peer.recv(4096)
            if not chunk:
                fail("engine link closed before the command")
            received += chunk
        rest = received.replace(b"noop\r\n", b"")
        if rest != b"GO 1\r\n":
            fail("engine bytes: %r" % received)

        send_text(ws, json.dumps({"event": "didReceiveSettings", "action": action, "context": "key-py",
                                  "payload": {"settings": settings}}))
        title = next_text(ws)
        if json.loads(title) != {"event": "setTitle", "context": "key-py", "payload": {"title": "Lower\nThird"}}:
            fail("setTitle text: " + title)
        if "\\n" not in title:
            fail("line feed not escaped: " + title)

        proc.send_signal(signal.SIGTERM)
        if proc.wait(timeout=TIMEOUT) != 0:
            fail("exit status %d" % proc.returncode)
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()

    logs = glob.glob(os.path.join(tmp, "Tavener Labs", "TallylineStreamdeck", "logs", "*.log"))
    if len(logs) != 1:
        fail("expected one log file, found %r" % logs)
    with open(logs[0], "rb") as f:
        text = f.read().decode("utf-8")
    entries = [line for line in text.split("\r\n") if line]
    if not entries[-1].endswith(": Shutting down..."):
        fail("last log line: " + entries[-1])


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""Card-protocol client written from the wire layouts alone (standard library
only). Starts the test device, talks to it over TCP and checks the replies
byte for byte."""
import socket
import struct
import subprocess
import sys
import threading
import time

# Every wait is for an outcome: generous, so a busy machine or a sanitizer
# build only makes it longer.
WAIT = 180.0

MAGIC = b"\xBA\xD2\xAC\xE5"
HOST = 2        # our address
CARD = 16       # slot 0
TRAP, REPORT = 0x11, 0x10


def frame(src, dst, typ, payload):
    return MAGIC + struct.pack(">BBBH", src, dst, typ, len(payload)) + bytes(payload)


class Client:
    def __init__(self, port, src=HOST):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=WAIT)
        self.src = src
        self.buf = b""

    def send_raw(self, data):
        self.sock.sendall(data)

    def send(self, typ, payload, dst=CARD):
        self.send_raw(frame(self.src, dst, typ, payload))

    def next_frame(self, timeout=WAIT):
        """Returns (src, dst, type, payload), or None on timeout, or 'closed'."""
        deadline = time.monotonic() + timeout
        while True:
            if len(self.buf) >= 9:
                assert self.buf[:4] == MAGIC, "bad magic from device: %r" % self.buf[:9]
                src, dst, typ, n = struct.unpack(">BBBH", self.buf[4:9])
                assert n <= 260, "device sent length %d" % n
                if len(self.buf) >= 9 + n:
                    payload = self.buf[9:9 + n]
                    self.buf = self.buf[9 + n:]
                    return src, dst, typ, payload
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            self.sock.settimeout(left)
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                return None
            except ConnectionResetError:
                return "closed"
            if not chunk:
                return "closed"
            self.buf += chunk

    def wait_for(self, want_type, timeout=WAIT, skip=(TRAP, REPORT), dst=None):
        """Next frame of want_type, skipping traps and reports (unless wanted)."""
        deadline = time.monotonic() + timeout
        while True:
            f = self.next_frame(max(0.0, deadline - time.monotonic()))
            if f is None or f == "closed":
                return f
            if f[2] == want_type and (dst is None or f[1] == dst):
                return f
            if f[2] in skip or f[2] != want_type:
                continue

    def request(self, typ, payload, dst=CARD):
        self.send(typ, payload, dst)
        return self.wait_for(typ | 0x80)

    def close(self):
        self.sock.close()


results = {"passed": 0, "failed": 0}


def check(name, cond, detail=""):
    if cond:
        results["passed"] += 1
    else:
        results["failed"] += 1
        print("FAIL: %s %s" % (name, detail))


def u16(v):
    return struct.pack(">H", v & 0xFFFF)


def cstr(s):
    return s.encode() + b"\0"


def expect_no_reply(c, typ, payload, dst=CARD, name=""):
    """Sends a request, then a count request: the count reply must come first."""
    c.send(typ, payload, dst)
    c.send(0x45, [])
    while True:
        f = c.next_frame(WAIT)
        if f is None or f == "closed":
            check(name + " (connection kept)", False, str(f))
            return
        if f[2] in (TRAP, REPORT):
            continue
        check(name, f[2] == 0xC5, "got type %02x" % f[2])
        return


def main():
    device = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    first = device.stdout.readline().decode()
    ports = dict(kv.split("=") for kv in first.split())
    port = int(ports["sbp"])
    # Keep the device's output pipe drained.
    threading.Thread(target=lambda: [None for _ in device.stdout], daemon=True).start()
    try:
        run(port)
    finally:
        device.stdin.close()
        try:
            device.wait(timeout=WAIT)
        finally:
            if device.poll() is None:   # never outlives the test
                device.kill()
                device.wait()
    print("%d passed, %d failed" % (results["passed"], results["failed"]))
    return 1 if results["failed"] else 0


def full_table(port):
    """199 clients are served; the 200th is closed at once, the others stay."""
    clients = []
    for i in range(199):
        cl = Client(port)
        f = cl.request(0x45, [])
        if f in (None, "closed"):
            check("client %d served" % (i + 1), False, str(f))
            break
        clients.append(cl)
    extra = Client(port)
    check("client 200 is closed at once", extra.next_frame(WAIT) == "closed")
    f = clients[0].request(0x45, [])
    check("first client still served", f not in (None, "closed") and f[3] == b"\x00" + u16(10), str(f))
    for cl in clients + [extra]:
        cl.close()
    # The device notices the closes on its next passes; wait until a new
    # client is served again.
    deadline = time.monotonic() + WAIT
    while time.monotonic() < deadline:
        cl = Client(port)
        f = cl.request(0x45, [])
        cl.close()
        if f not in (None, "closed"):
            return
        time.sleep(0.05)
    check("table frees up after closes", False)


def run(port):
    full_table(port)
    c = Client(port)

    # Parameter count and the display-ordered OID list.
    src, dst, typ, p = c.request(0x45, [])
    check("count addressing", (src, dst, typ) == (CARD, HOST, 0xC5))
    check("count", p == b"\x00" + u16(10), p.hex())
    _, _, _, p = c.request(0x46, b"\x00" + u16(0))
    want_order = [0x0208, 0x0201, 0x0203, 0x0202, 0xF001, 0x0207, 0x0204, 0x0102, 0x0206, 0x0205]
    check("oid list", p == b"\x00" + u16(0) + bytes([10]) + b"".join(u16(o) for o in want_order), p.hex())
    _, _, _, p = c.request(0x46, b"\x00" + u16(300))
    check("oid list past end", p == b"\x00" + u16(10) + b"\x00", p.hex())

    # Descriptors with golden constraint encodings.
    _, _, _, p = c.request(0x47, b"\x00" + u16(0x0201))
    want = b"\x00" + u16(0x0201) + bytes([22, 2, 2, 2, 1, 0, 3, 6]) + cstr("Level") + bytes.fromhex("010400000064")
    check("descriptor range", p == want, p.hex())
    _, _, _, p = c.request(0x47, b"\x00" + u16(0x0202))
    choices = bytes.fromhex("021302") + bytes.fromhex("000007") + cstr("Static") + bytes.fromhex("000105") + cstr("DHCP")
    want = b"\x00" + u16(0x0202) + bytes([5 + 21 + 10, 2, 2, 2, 1, 0, 4, 5]) + cstr("Mode") + choices
    check("descriptor choices", p == want, p.hex())
    req = b"\x00" + u16(0x0999) + b"\x77"
    src, dst, typ, p = c.request(0x47, req)
    check("descriptor of a missing OID echoes status 1", typ == 0xC7 and p == b"\x01" + req[1:], p.hex())

    # Names and values.
    _, _, _, p = c.request(0x48, b"\x00" + u16(0x0203))
    check("name", p == b"\x00" + u16(0x0203) + bytes([11]) + cstr("Panel Name"), p.hex())
    _, _, _, p = c.request(0x49, b"\x00" + u16(0x0102))
    check("string value", p == b"\x00" + u16(0x0102) + bytes([18]) + cstr("Tavener Labs Ltd."), p.hex())
    _, _, _, p = c.request(0x49, b"\x00" + u16(0xF001))
    check("label value", p == b"\x00" + u16(0xF001) + bytes([9]) + cstr("Hardware"), p.hex())
    _, _, _, p = c.request(0x49, b"\x00" + u16(0x0205))
    check("int16 value", p == b"\x00" + u16(0x0205) + b"\x02\x00\x07", p.hex())

    # Sets, each answered with a status, the good ones followed by a report.
    def set_and_report(name, oid, data, want_report):
        req = b"\x00" + u16(oid) + bytes([len(data)]) + data
        _, _, typ, p = c.request(0x4A, req)
        check(name + " status 0", typ == 0xCA and p == req, p.hex())
        f = c.wait_for(REPORT, skip=())
        check(name + " report", f not in (None, "closed") and f[0] == CARD and f[1] == HOST
              and f[3] == b"\x00" + u16(oid) + bytes([len(want_report)]) + want_report, str(f))

    set_and_report("set int16", 0x0201, b"\x00\x2A", b"\x00\x2A")
    set_and_report("set choice", 0x0202, b"\x00\x01", b"\x00\x01")
    set_and_report("set int32", 0x0208, struct.pack(">i", -70000), struct.pack(">i", -70000))
    set_and_report("set binary", 0x0207, bytes.fromhex("deadbeef"), bytes.fromhex("deadbeef"))
    # A string's field is its length byte (byte 3) and the text with its NUL.
    set_and_report("set string", 0x0203, cstr("Studio A"), cstr("Studio A"))

    def set_status(name, oid, body, status, length):
        req = b"\x00" + u16(oid) + bytes(body)
        _, _, typ, p = c.request(0x4A, req)
        check(name, typ == 0xCA and p[0] == status and len(p) == length and p[1:] == req[1:length],
              p.hex())

    set_status("set out of range", 0x0201, b"\x02\x00\x65", 18, 6)
    set_status("set choice not listed", 0x0202, b"\x02\x00\x02", 18, 6)
    set_status("set length past request", 0x0201, b"\x05\x00\x01", 2, 4)
    set_status("set read-only", 0x0205, b"\x02\x00\x01", 19, 4)
    set_status("set string with line feed", 0x0203, b"\x04a\nb\x00", 18, 4)
    set_status("set string field of length 0", 0x0203, b"\x00", 18, 4)
    set_status("set string too long for its size", 0x0203, bytes([40]) + b"x" * 39 + b"\x00", 18, 4)
    _, _, _, p = c.request(0x49, b"\x00" + u16(0x0201))
    check("value after refused set", p == b"\x00" + u16(0x0201) + b"\x02\x00\x2A", p.hex())
    # The same OID with length 5 or less is an ordinary set.
    set_status("short FF03 request is a set", 0xFF03, b"\x00", 1, 4)

    # A bus line goes onto the event bus; the core change comes back as a report.
    _, _, typ, p = c.request(0x44, b"slot0_cfg.level=7")
    check("bus line status", typ == 0xC4 and p == b"\x00", p.hex())
    f = c.wait_for(REPORT, skip=())
    check("bus line report", f not in (None, "closed") and f[3] == b"\x00" + u16(0x0201) + b"\x02\x00\x07", str(f))
    _, _, typ, p = c.request(0x43, b"\x00")
    check("reboot request", typ == 0xC3 and p == b"\x00", p.hex())

    # The handshake (OID FF03, length 6 or more) gets no reply.
    expect_no_reply(c, 0x4A, b"\x00\xFF\x03\x02\x00\x01", name="handshake")

    # Array elements.
    _, _, _, p = c.request(0x4C, b"\x00" + u16(0x0204) + u16(1))
    check("element get", p == b"\x00" + u16(0x0204) + u16(1) + b"\x02\x00\x00", p.hex())
    for name, body, status in [("element index out of range", u16(0x0204) + u16(9), 21),
                               ("element index 0x8000", u16(0x0204) + u16(0x8000), 21),
                               ("element of a non-array", u16(0x0201) + u16(0), 1),
                               ("element request too short", u16(0x0204) + b"\x00", 2)]:
        _, _, _, p = c.request(0x4C, b"\x00" + body)
        check(name, p[0] == status and len(p) == 5, p.hex())
    req = b"\x09" + u16(0x0204) + u16(1) + b"\x02\x00\x32"
    _, _, typ, p = c.request(0x4D, req)
    check("element set echoes the request", typ == 0xCD and p == req, p.hex())
    f = c.wait_for(REPORT, skip=())
    check("element set report", f not in (None, "closed")
          and f[3] == b"\x00" + u16(0x0204) + b"\x08" + bytes.fromhex("0000003200000000"), str(f))
    req = b"\x00" + u16(0x0206) + u16(2) + b"\x04\x03hi\x00"
    _, _, _, p = c.request(0x4D, req)
    check("string element set", p == req, p.hex())
    f = c.wait_for(REPORT, skip=())
    check("string element report", f not in (None, "closed")
          and f[3] == b"\x00" + u16(0x0206) + b"\x08\x01\x00\x01\x00\x03hi\x00", str(f))
    _, _, _, p = c.request(0x4C, b"\x00" + u16(0x0206) + u16(2))
    check("string element get", p == b"\x00" + u16(0x0206) + u16(2) + b"\x04\x03hi\x00", p.hex())
    _, _, _, p = c.request(0x4D, b"\x00" + u16(0x0204) + u16(1) + b"\x02\x00")
    check("element longer than the request", p[0] == 2 and len(p) == 5, p.hex())

    # Menus.
    _, _, _, p = c.request(0x50, b"\x00\x00")
    check("group name", p == b"\x00\x00\x00\x07" + cstr("Status"), p.hex())
    _, _, _, p = c.request(0x50, b"\x00\x05")
    check("unknown group name", p == b"\x00\x05\x00\x08" + cstr("Unknown"), p.hex())
    _, _, _, p = c.request(0x51, b"\x00\x01")
    check("menu count", p == b"\x00\x01\x01", p.hex())
    _, _, _, p = c.request(0x52, b"\x00\x01\x00")
    check("menu name", p == b"\x00\x01\x00\x08" + cstr("Network") + u16(256), p.hex())
    _, _, _, p = c.request(0x53, b"\x00\x00\x00")
    check("menu oids", p == b"\x00\x00\x00\x03" + u16(0xF001) + u16(0x0102) + u16(0x0205), p.hex())
    _, _, _, p = c.request(0x5A, b"\x00\x01\x00")
    check("menu visibility", p == b"\x00\x01\x00\x02", p.hex())
    _, _, _, p = c.request(0x52, b"\x00\x00\x09")
    check("missing menu echoes status 1", p == b"\x01\x00\x09", p.hex())

    # Extended object: fragments of 252 bytes reassembled byte-exact.
    _, _, _, p = c.request(0x4E, [])
    check("ext count", p == b"\x00" + u16(1), p.hex())
    _, _, _, p = c.request(0x4F, b"\x00" + u16(0))
    check("ext oids", p == b"\x00" + u16(0) + b"\x01" + u16(1), p.hex())
    image = bytes((i * 7 + 3) & 0xFF for i in range(600))
    want_blob = u16(3) + bytes([0, 2, 2, 0]) + image
    got, index = b"", 0
    for _ in range(10):
        _, _, _, p = c.request(0x59, b"\x00" + u16(1) + u16(index))
        n = p[7]
        check("fragment %d header" % index, p[:5] == b"\x00" + u16(1) + u16(index) and len(p) == 8 + n, p[:8].hex())
        got += p[8:8 + n]
        index = struct.unpack(">H", p[5:7])[0]
        if index == 0:
            break
    check("fragments reassembled", got == want_blob, "%d bytes" % len(got))
    expect_no_reply(c, 0x59, b"\x00" + u16(1) + u16(3), name="fragment past the end")

    # SNMP.
    _, _, _, p = c.request(0x56, [])
    check("snmp base", p == b"\x00\x0D" + cstr("61837.1.1.30"), p.hex())
    _, _, _, p = c.request(0x57, b"\x00" + u16(0x0201))
    text = cstr("1.3.6.1.4.1.61837.1.1.30.5")
    check("snmp oid", p == b"\x00" + u16(0x0201) + bytes([len(text)]) + text, p.hex())
    _, _, _, p = c.request(0x57, b"\x00" + u16(0x0202))
    check("snmp oid not set", p == b"\x11" + u16(0x0202), p.hex())
    _, _, _, p = c.request(0x5B, b"\x00" + u16(0x0202))
    check("snmp type not set", p == b"\x11" + u16(0x0202), p.hex())

    # Unknown types come back with status 1.
    for t in (0x30, 0x4B, 0x60):
        req = b"\x00\x11\x22\x33"
        _, _, typ, p = c.request(t, req)
        check("unknown type %02x" % t, typ == (t | 0x80) and p == b"\x01" + req[1:], p.hex())

    # Destinations without an enabled slot, or out of range: no reply.
    expect_no_reply(c, 0x45, [], dst=17, name="slot without parameters")
    expect_no_reply(c, 0x45, [], dst=255, name="destination out of range")
    expect_no_reply(c, 0x45, [], dst=5, name="destination below the slots")

    # A frame sent in two pieces is answered once whole.
    whole = frame(HOST, CARD, 0x48, b"\x00" + u16(0x0201))
    c.send_raw(whole[:5])
    time.sleep(0.2)
    c.send_raw(whole[5:])
    f = c.wait_for(0xC8)
    check("split frame", f not in (None, "closed") and f[3] == b"\x00" + u16(0x0201) + b"\x06" + cstr("Level"), str(f))

    # Two clients both receive every reply, addressed to the requester.
    d = Client(port, src=3)
    d.send(0x45, [])
    fc = c.wait_for(0xC5)
    fd = d.wait_for(0xC5)
    check("other client sees the reply", fc not in (None, "closed") and fc[1] == 3, str(fc))
    check("requester sees the reply", fd not in (None, "closed") and fd[1] == 3, str(fd))

    # Framing errors close only that connection.
    bad = Client(port)
    bad.send_raw(b"\xBA\xD2\xAC\xE6" + bytes([HOST, CARD, 0x45, 0, 0]))
    check("bad magic closes", bad.next_frame(WAIT) == "closed")
    long_ = Client(port)
    long_.send_raw(MAGIC + bytes([HOST, CARD, 0x44, 0x01, 0x05]) + b"x" * 261)
    check("length 261 closes", long_.wait_for(0xC4, timeout=WAIT) == "closed")
    _, _, _, p = d.request(0x45, [])
    check("others unaffected", p == b"\x00" + u16(10), p.hex())
    ok = Client(port)
    ok.send_raw(frame(HOST, CARD, 0x44, b"x" * 260))
    f = ok.wait_for(0xC4)
    check("length 260 accepted", f not in (None, "closed") and f[3] == b"\x00", str(f))
    for cl in (c, d, bad, long_, ok):
        cl.close()


if __name__ == "__main__":
    sys.exit(main())

#!/usr/bin/env python3
"""Outside peer of the XML packet protocol (standard library only), written
from the byte layout:

    int32 Total        bytes after this field up to and including the
                       streaming length (streamed bytes not counted)
    int32 XmlSize      bytes of the document text
    int32 StreamCount  attached streams; -1 for a streaming stream alone
    XmlSize bytes      the document: root "packet" with "type", "subtype",
                       "msgid", "sc" (1 when a streaming length follows)
    per attached stream: int32 length n, n bytes
    with a streaming stream: int64 length m; then m bytes after the frame

All integers little-endian, signed. Against our server (tlxml serve) and our
client (xml_client_host), checked here: header fields, attached and streamed
bytes, request and reply with msgid, keep-alive noop timing on the moved
clock, split and back-to-back packets, negative and oversized lengths and
streamed bytes beyond the limit, idle close, a peer that sends and never
reads (closed by the queue bound, the server's memory bounded, others served),
a reply's send time-out against a peer that goes quiet, stop with connected
clients, a send time-out against a peer that never reads, load, and a low
descriptor limit.

Every wait is a generous deadline on an outcome (a busy machine and the
sanitizer builds run this too); the programs started here end with the run,
pass or fail.

usage: xml_packet_peer.py TLXML CLIENT_HOST [CHECK...]
"""
import os
import queue
import re
import select
import signal
import socket
import struct
import sys
import threading
import time

import peer_children

TLXML, CLIENT_HOST = sys.argv[1], sys.argv[2]

# Seconds to wait for an outcome; it returns as soon as the outcome is there.
WAIT = 120.0


# ------------------------------------------------------------ frames

def frame(xml, streams=(), streaming=None):
    body = struct.pack("<i", len(xml))
    body += struct.pack("<i", -1 if streaming is not None and not streams else len(streams))
    body += xml
    for s in streams:
        body += struct.pack("<i", len(s)) + s
    if streaming is not None:
        body += struct.pack("<q", len(streaming))
    out = struct.pack("<i", len(body)) + body
    if streaming is not None:
        out += streaming
    return out


def recv_exactly(sock, n, timeout=WAIT):
    sock.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            raise EOFError("closed after %d of %d bytes" % (len(data), n))
        data += chunk
    return data


class Frame:
    def __init__(self, xml, streams, streaming_length, streamed):
        self.xml, self.streams = xml, streams
        self.streaming_length, self.streamed = streaming_length, streamed

    def attr(self, name):
        m = re.search(r'\s%s="([^"]*)"' % name, self.xml.split(">", 1)[0])
        return m.group(1) if m else None


def read_frame(sock, timeout=WAIT):
    total = struct.unpack("<i", recv_exactly(sock, 4, timeout))[0]
    body = recv_exactly(sock, total, timeout)
    xml_size, count = struct.unpack("<ii", body[:8])
    xml = body[8:8 + xml_size].decode("utf-8")
    at = 8 + xml_size
    streams = []
    for _ in range(max(count, 0)):
        n = struct.unpack("<i", body[at:at + 4])[0]
        streams.append(body[at + 4:at + 4 + n])
        at += 4 + n
    streaming_length, streamed = None, None
    if 'sc="1"' in xml or count == -1:
        streaming_length = struct.unpack("<q", body[at:at + 8])[0]
        at += 8
        streamed = recv_exactly(sock, streaming_length, timeout)
    assert at == total, "fields add up to %d, Total says %d" % (at, total)
    return Frame(xml, streams, streaming_length, streamed)


def pattern(n, j):
    return bytes((k * 7 + j * 13 + 1) & 0xFF for k in range(n))


def sees_close(sock, timeout=WAIT):
    sock.settimeout(timeout)
    try:
        while True:
            if sock.recv(65536) == b"":
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


# ------------------------------------------------------------ processes



class Process:
    def __init__(self, args, nofile=None):
        self.proc = peer_children.start(args, nofile)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode().rstrip("\n"))
        self.lines.put(None)

    def next_line(self, timeout=WAIT):
        line = self.lines.get(timeout=timeout)
        assert line is not None, "process ended early"
        return line

    def wait_for(self, test, timeout=WAIT):
        """Lines up to and including the first one that passes test."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            line = self.next_line(max(0.01, deadline - time.monotonic()))
            seen.append(line)
            if test(line):
                return seen

    def command(self, text):
        self.proc.stdin.write((text + "\n").encode())
        self.proc.stdin.flush()

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def descriptors(self):
        return len(os.listdir("/proc/%d/fd" % self.proc.pid))


class Server(Process):
    def __init__(self, *options, nofile=None):
        super().__init__([TLXML, "serve", "0", *options], nofile=nofile)
        first = self.next_line()
        assert first.startswith("listening "), first
        self.port = int(first.split()[1])

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)

    def connect_small(self):
        """A connection whose receive buffer stays small (no auto-tuning)."""
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 65536)
        s.settimeout(WAIT)
        s.connect(("127.0.0.1", self.port))
        return s

    def stop(self):
        self.proc.send_signal(signal.SIGTERM)
        lines = self.wait_for(lambda l: l == "stopped")
        assert self.proc.wait(timeout=WAIT) == 0
        return lines


def round_trip(sock, tag, timeout=WAIT):
    try:
        sock.sendall(frame(b'<packet type="req"/>', [tag]))
        reply = read_frame(sock, timeout)
        return reply.attr("type") == "req" and reply.streams == [tag]
    except (OSError, EOFError):
        return False


# ------------------------------------------------------------ our server

def check_server_echo_fields():
    srv = Server()
    s = srv.connect()
    msgid = "{0F1E2D3C-4B5A-4978-8796-A5B4C3D2E1F0}"
    xml = ('<packet type="get" subtype="7" msgid="%s" color="blue" sc="1"><x>1</x></packet>'
           % msgid).encode()
    attached = [os.urandom(1000), b"", bytes(range(256))]
    streamed = os.urandom(3000)
    s.sendall(frame(xml, attached, streamed))
    r = read_frame(s)
    assert r.attr("type") == "get" and r.attr("subtype") == "7", r.xml
    assert r.attr("msgid") == msgid and r.attr("color") == "blue", r.xml
    assert r.streams == attached
    assert r.streaming_length == 3000 and r.streamed == streamed
    assert srv.wait_for(lambda l: l.startswith("packet "))[-1] == \
        "packet 1 type=get subtype=7 msgid=%s streams=3 1000 0 256 streaming=3000" % msgid
    # A streaming stream alone: count -1.
    s.sendall(frame(b'<packet type="file"/>', [], b"abc"))
    r = read_frame(s)
    assert r.streams == [] and r.streamed == b"abc", r.xml
    # Back-to-back in one send, then one split over three sends.
    s.sendall(frame(b'<packet type="a"/>', [b"1"]) + frame(b'<packet type="b"/>', [b"2"]))
    assert [read_frame(s).attr("type") for _ in range(2)] == ["a", "b"]
    f = frame(b'<packet type="split"/>', [b"xyz"])
    s.sendall(f[:3])
    time.sleep(0.05)
    s.sendall(f[3:10])
    time.sleep(0.05)
    s.sendall(f[10:])
    r = read_frame(s)
    assert r.attr("type") == "split" and r.streams == [b"xyz"]
    srv.stop()


def check_server_bad_lengths():
    srv = Server("--max-total", "65536")
    good = srv.connect()
    assert round_trip(good, b"first")
    cases = [
        struct.pack("<i", -5) + b"x" * 20,
        struct.pack("<i", 65537) + struct.pack("<ii", 0, 0),
        struct.pack("<iii", 12, 100, 0) + b"abcd",
        struct.pack("<iii", 8, 0, -7),
    ]
    # Streamed bytes count against the limit: 8 GiB announced.
    big = b'<packet type="big" sc="1"/>'
    cases.append(struct.pack("<iii", 8 + len(big) + 8, len(big), -1) + big +
                 struct.pack("<q", 8 << 30) + b"s" * 200000)
    for bad_bytes in cases:
        bad = srv.connect()
        try:
            bad.sendall(bad_bytes)
        except OSError:
            pass  # closed while sending
        assert sees_close(bad), bad_bytes[:40]
        assert round_trip(good, b"still"), "server stopped serving others"
    # Up to the limit, frame and streamed bytes together, is served.
    xml = b'<packet type="fits" sc="1"/>'
    streamed = os.urandom(65536 - (8 + len(xml) + 8))
    good.sendall(frame(xml, (), streamed))
    assert read_frame(good).streamed == streamed
    lines = srv.stop()
    assert "log Invalid socket size -5 message received." in lines, lines
    assert "log Invalid socket size 65537 message received." in lines, lines
    assert "log Invalid packet received: streamed bytes above the limit." in lines, lines


def check_server_idle_close():
    # The busy client's round trips come far more often than the idle limit,
    # however slow the machine.
    srv = Server("--idle", "3000", "--sweep", "20")
    start = time.monotonic()
    idle, busy = srv.connect(), srv.connect()
    closed = False
    while time.monotonic() - start < WAIT:
        assert round_trip(busy, b"x"), "an active client was closed"
        idle.settimeout(0.05)
        try:
            if idle.recv(1) == b"":
                closed = True
                break
        except socket.timeout:
            pass
    assert closed, "idle client not closed"
    assert time.monotonic() - start >= 3.0
    assert round_trip(busy, b"still")
    srv.stop()


def peak_memory_kb(proc):
    with open("/proc/%d/status" % proc.pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return 0


def check_server_peer_that_never_reads():
    # The reply's send time-out is out of reach: the queue bound closes the
    # link (the send time-out has a check of its own).
    srv = Server("--send-timeout", "600000", "--sweep", "20", "--max-queued-bytes", "16000000")
    other = srv.connect()
    assert round_trip(other, b"first")
    before = peak_memory_kb(srv.proc)
    # Requests of 1 MB whose echoes are never read: the first reply's send
    # blocks, the rest queue up until the bound closes the link.
    flood = srv.connect_small()
    request = frame(b'<packet type="req"/>', [os.urandom(1 << 20)])
    state = {"sent": 0, "closed": False}

    def send_all():
        try:
            for _ in range(1200):
                flood.sendall(request)
                state["sent"] += 1
        except OSError:
            state["closed"] = True

    sender = threading.Thread(target=send_all, daemon=True)
    sender.start()
    served = 0
    while sender.is_alive():
        assert round_trip(other, b"during %d" % served), "another client lost service"
        served += 1
        sender.join(0.01)
    assert state["closed"] or sees_close(flood), "a peer that never reads was not closed"
    srv.wait_for(lambda l: l.startswith("log Client 2 closed: more packets waiting than allowed"))
    assert state["sent"] < 1200, state
    grown = peak_memory_kb(srv.proc) - before
    assert grown < 400 * 1024, "server grew by %d KB" % grown
    assert served > 0 and round_trip(other, b"after")
    srv.stop()


def check_server_reply_send_timeout():
    # One request whose echo does not fit the socket buffers, then silence:
    # the reply's send time-out closes the link. One packet waits at most,
    # far below the queue bound. The time-out is on the real clock: long
    # beside a small reply's send, short for the test.
    srv = Server("--send-timeout", "2000", "--sweep", "20")
    quiet = srv.connect_small()
    start = time.monotonic()
    quiet.sendall(frame(b'<packet type="req"/>', [os.urandom(8 << 20)]))
    # Reading would let the send go on: the server's word comes first.
    srv.wait_for(lambda l: l == "disconnect 1")
    assert time.monotonic() - start >= 2.0
    assert sees_close(quiet), "a reply's send never timed out"
    other = srv.connect()
    assert round_trip(other, b"last")
    srv.stop()


def check_server_stop_and_load():
    srv = Server()
    probe = srv.connect()
    assert round_trip(probe, b"p")
    before = srv.descriptors()
    peers = [srv.connect() for _ in range(200)]
    for i, p in enumerate(peers):
        p.sendall(frame(b'<packet type="req"/>', [b"c%d" % i]))
    for i, p in enumerate(peers):
        assert read_frame(p).streams == [b"c%d" % i]
    for p in peers:
        p.close()
    for i in range(300):
        s = srv.connect()
        assert round_trip(s, b"short %d" % i)
        s.close()
    deadline = time.monotonic() + WAIT
    while srv.descriptors() != before and time.monotonic() < deadline:
        time.sleep(0.02)
    assert srv.descriptors() == before, (srv.descriptors(), before)
    # Stop with connected clients: every one sees the close.
    others = [srv.connect() for _ in range(5)]
    for o in others:
        assert round_trip(o, b"o")
    lines = srv.stop()
    assert sum(1 for l in lines if l.startswith("disconnect")) >= 6, lines
    for o in others + [probe]:
        assert sees_close(o)


def thread_count(proc):
    with open("/proc/%d/status" % proc.pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    return 0


def check_server_descriptor_limit():
    srv = Server(nofile=64)
    # One connection's whole life before the descriptors run out: the
    # sanitizer runtime's first look at a connection's thread objects (it
    # opens a pipe for it) then finds descriptors free.
    threads = thread_count(srv.proc)
    first = srv.connect()
    assert round_trip(first, b"first")
    first.close()
    srv.wait_for(lambda l: l.startswith("disconnect "))
    deadline = time.monotonic() + WAIT
    while thread_count(srv.proc) != threads and time.monotonic() < deadline:
        time.sleep(0.01)
    assert thread_count(srv.proc) == threads
    served = []
    for i in range(100):
        s = srv.connect()
        # At the limit the server takes the connection with its spare
        # descriptor and closes it: the round trip fails at once, however
        # slow the machine.
        if round_trip(s, b"client %d" % i):
            served.append(s)
        else:
            s.close()
            break
    assert 30 < len(served) < 64, len(served)
    extra = []
    for _ in range(20):
        try:
            extra.append(srv.connect())
        except OSError:
            pass
    cpu0, t0 = srv.cpu_seconds(), time.monotonic()
    time.sleep(1.0)
    cpu = srv.cpu_seconds() - cpu0
    assert cpu < 0.1 * (time.monotonic() - t0), "server spins at the limit: %.2f s CPU" % cpu
    for i, s in enumerate(served):
        assert round_trip(s, b"again %d" % i), "a connected client lost service"
    assert extra and sees_close(extra[0]), "waiting connection not dropped"
    for s in extra + served[:10]:
        s.close()
    ok = False
    deadline = time.monotonic() + WAIT
    while not ok and time.monotonic() < deadline:
        try:
            s = srv.connect()
            ok = round_trip(s, b"new")
            s.close()
        except OSError:
            time.sleep(0.05)
    assert ok, "no service after descriptors were freed"
    for s in served[10:]:
        s.close()
    srv.stop()


# ------------------------------------------------------------ our client

def start_client():
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    host = Process([CLIENT_HOST, str(listener.getsockname()[1])])
    listener.settimeout(WAIT)
    conn, _ = listener.accept()
    listener.close()
    assert host.next_line() == "connected"
    return host, conn


def check_client():
    host, conn = start_client()
    # Header fields, attached and streamed bytes.
    host.command("send data sub 10,0,5 1000")
    r = read_frame(conn)
    assert r.attr("type") == "data" and r.attr("subtype") == "sub" and r.attr("sc") == "1", r.xml
    assert r.streams == [pattern(10, 0), b"", pattern(5, 2)]
    assert r.streaming_length == 1000 and r.streamed == pattern(1000, 99)
    xml_size = len(r.xml.encode())
    assert host.next_line() == "sent 1 %d" % (8 + xml_size + 4 * 3 + 15)
    host.command("send plain - - -1")
    r = read_frame(conn)
    assert r.xml == '<packet type="plain"/>' and r.streams == [] and r.streaming_length is None
    assert host.next_line() == "sent 1 %d" % (8 + len(r.xml))

    # Our request, the peer's reply with its msgid (an unrelated packet first).
    host.command("request get status %d" % (WAIT * 1000))
    msgid = host.next_line().split()[1]
    r = read_frame(conn)
    assert r.attr("type") == "get" and r.attr("msgid") == msgid, r.xml
    conn.sendall(frame(b'<packet type="event"/>'))
    conn.sendall(frame(('<packet type="status" subtype="1" msgid="%s"/>' % msgid).encode(),
                       [b"result"]))
    lines = host.wait_for(lambda l: l.startswith("reply") or l == "noreply")
    assert lines[-1] == "reply type=status subtype=1 msgid=%s streams=1 6" % msgid, lines
    assert any(l.startswith("packet type=event") for l in lines) or \
        host.wait_for(lambda l: l.startswith("packet type=event"))

    # The peer's request, our client's answer; streamed bytes reach the handler.
    ask_id = "{11111111-2222-4333-8444-555555555555}"
    streamed = bytes(range(200))
    conn.sendall(frame(('<packet type="ask" msgid="%s" sc="1"/>' % ask_id).encode(),
                       [b"q1", b"q22"], streamed))
    line = host.wait_for(lambda l: l.startswith("packet type=ask"))[-1]
    assert line == "packet type=ask subtype= msgid=%s streams=2 2 3 streamed %s" % (
        ask_id, streamed.hex()), line
    r = read_frame(conn)
    assert r.attr("type") == "answer" and r.attr("msgid") == ask_id and r.attr("sc") is None
    assert r.streams == [b"q1", b"q22"]

    # Back-to-back and split packets reach the handler in order.
    conn.sendall(frame(b'<packet type="one"/>') + frame(b'<packet type="two"/>', [b"2"]))
    f = frame(b'<packet type="three"/>', [b"333"])
    conn.sendall(f[:5])
    time.sleep(0.05)
    conn.sendall(f[5:17])
    time.sleep(0.05)
    conn.sendall(f[17:])
    got = [host.wait_for(lambda l: l.startswith("packet "))[-1].split()[1] for _ in range(3)]
    assert got == ["type=one", "type=two", "type=three"], got

    # Keep-alive: silence on the real clock, a noop once the tick counter
    # passed the 10 s interval, and the send restarts the idle clock.
    for _ in range(2):
        assert not select.select([conn], [], [], 0.3)[0], "noop before the interval"
        host.command("advance 10001")
        r = read_frame(conn)
        assert r.xml == '<packet type="noop"/>' and r.streams == [], r.xml

    # Send time-out: the peer stops reading, the write blocks, the counter
    # passes the time-out (minutes away on the real clock), the client
    # closes the link.
    host.command("bulk 32 600000")
    host.wait_for(lambda l: l == "bulkstart")
    # The bulk frame's bytes arrive (its time-out is armed before they are
    # written; a keep-alive sent first does not count).
    deadline = time.monotonic() + WAIT
    while b'type="bulk"' not in conn.recv(256, socket.MSG_PEEK):
        assert time.monotonic() < deadline, "the bulk send did not begin"
        time.sleep(0.01)
    time.sleep(0.3)
    host.command("advance 600001")
    lines = host.wait_for(lambda l: l.startswith("bulk "))
    assert lines[-1] == "bulk 0", lines
    assert "sendtimeout" in lines, lines
    assert sees_close(conn), "link still open after the send time-out"
    host.command("quit")
    assert host.proc.wait(timeout=WAIT) == 0


CHECKS = (check_server_echo_fields, check_server_bad_lengths, check_server_idle_close,
          check_server_peer_that_never_reads, check_server_reply_send_timeout,
          check_server_stop_and_load, check_server_descriptor_limit, check_client)


def main():
    # Further arguments name checks to run alone (all by default).
    chosen = [c for c in CHECKS if len(sys.argv) < 4 or c.__name__ in sys.argv[3:]]
    peer_children.run_checks(chosen)


if __name__ == "__main__":
    main()

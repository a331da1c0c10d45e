#!/usr/bin/env python3
"""Outside peer of the socket server (standard library only). The host
program serves echo clients over TCP and prints "port N", "connect ID",
"disconnect ID", "log TEXT" and "stopped" lines; "stop" on its standard
input stops it. Checked here: numbering and echo, split and back-to-back
bytes, idle close by the time-out sweep, stop with connected clients, and a
low descriptor limit under which the server keeps serving and does not spin.
Every wait is a generous deadline on an outcome (a busy machine and the
sanitizer builds run this too); the hosts started here end with the run,
pass or fail.
"""
import os
import queue
import socket
import sys
import threading
import time

import peer_children

HOST = sys.argv[1]

# Seconds to wait for an outcome; it returns as soon as the outcome is there.
WAIT = 120.0



class Host:
    def __init__(self, *args, nofile=None):
        self.proc = peer_children.start([HOST, *args], nofile)
        self.lines = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()
        first = self.next_line()
        assert first.startswith("port "), first
        self.port = int(first.split()[1])

    def _read(self):
        for raw in self.proc.stdout:
            self.lines.put(raw.decode().rstrip("\n"))
        self.lines.put(None)

    def next_line(self, timeout=WAIT):
        line = self.lines.get(timeout=timeout)
        assert line is not None, "host ended early"
        return line

    def wait_for(self, wanted, timeout=WAIT):
        """Lines up to and including the first equal to wanted."""
        seen = []
        deadline = time.monotonic() + timeout
        while True:
            line = self.next_line(max(0.01, deadline - time.monotonic()))
            seen.append(line)
            if line == wanted:
                return seen

    def connect(self):
        return socket.create_connection(("127.0.0.1", self.port), timeout=WAIT)

    def cpu_seconds(self):
        with open("/proc/%d/stat" % self.proc.pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")

    def stop(self):
        self.proc.stdin.write(b"stop\n")
        self.proc.stdin.flush()
        lines = self.wait_for("stopped")
        assert self.proc.wait(timeout=WAIT) == 0
        return lines


def recv_exactly(sock, n, timeout=WAIT):
    sock.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def echoes(sock, payload, timeout=WAIT):
    try:
        sock.sendall(payload)
        return recv_exactly(sock, len(payload), timeout) == payload
    except OSError:
        return False


def sees_close(sock, timeout=WAIT):
    sock.settimeout(timeout)
    try:
        return sock.recv(1) == b""
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def connect_in_turn(host, count):
    """Connections numbered 1, 2, ... in the order made: each waits until
    the one before it is served, as two connects in a row may be accepted
    in either order."""
    socks = []
    for i in range(1, count + 1):
        socks.append(host.connect())
        assert host.next_line() == "connect %d" % i
    return socks


def check_echo_and_numbering():
    host = Host()
    a, b = connect_in_turn(host, 2)
    assert echoes(a, b"hello")
    # Split sends and back-to-back sends come back whole and in order.
    b.sendall(b"par")
    time.sleep(0.05)
    b.sendall(b"ts")
    b.sendall(b"-and-more")
    assert recv_exactly(b, 14) == b"parts-and-more"
    big = os.urandom(300000)
    threading.Thread(target=b.sendall, args=(big,), daemon=True).start()
    assert recv_exactly(b, len(big)) == big
    a.close()
    assert host.next_line() == "disconnect 1"
    lines = host.stop()
    assert "disconnect 2" in lines, lines
    assert sees_close(b)


def check_idle_close():
    # The busy client's echoes come far more often than the idle limit,
    # however slow the machine.
    host = Host("--timeout", "3000", "--sweep", "20")
    start = time.monotonic()  # before the server-side object exists
    idle, busy = connect_in_turn(host, 2)
    closed = False
    while time.monotonic() - start < WAIT:
        assert echoes(busy, b"x"), "an active client was closed"
        idle.settimeout(0.1)
        try:
            if idle.recv(1) == b"":
                closed = True
                break
        except socket.timeout:
            pass
    assert closed, "idle client not closed"
    assert time.monotonic() - start >= 3.0
    assert host.next_line() == "disconnect 1"
    assert echoes(busy, b"still")
    host.stop()


def check_stop_with_clients():
    host = Host()
    peers = [host.connect() for _ in range(5)]
    for p in peers:
        assert echoes(p, b"ping")
    lines = host.stop()
    assert sorted(l for l in lines if l.startswith("disconnect")) == \
        sorted("disconnect %d" % i for i in range(1, 6)), lines
    for p in peers:
        assert sees_close(p)


def check_descriptor_limit():
    host = Host(nofile=64)
    served = []
    # Fill the server up to its limit: each client is served until one is not.
    for i in range(100):
        s = host.connect()
        # At the limit the server takes the connection with its spare
        # descriptor and closes it: the echo fails at once, however slow
        # the machine.
        if echoes(s, b"client %d" % i):
            served.append(s)
        else:
            s.close()
            break
    assert 30 < len(served) < 64, len(served)
    extra = []
    for _ in range(20):
        try:
            extra.append(host.connect())
        except OSError:
            pass
    # At the limit the accept thread backs off instead of spinning.
    cpu0, t0 = host.cpu_seconds(), time.monotonic()
    time.sleep(1.0)
    cpu = host.cpu_seconds() - cpu0
    assert cpu < 0.1 * (time.monotonic() - t0), "server spins at the limit: %.2f s CPU" % cpu
    for i, s in enumerate(served):
        assert echoes(s, b"again %d" % i), "a connected client lost service"
    # A waiting connection is taken with the reserved descriptor and closed,
    # not left hanging.
    assert extra and sees_close(extra[0]), "waiting connection not dropped"
    for s in extra:
        s.close()
    for s in served[:10]:
        s.close()
    # Descriptors are free again: a new client is served.
    ok = False
    deadline = time.monotonic() + WAIT
    while not ok and time.monotonic() < deadline:
        try:
            s = host.connect()
            ok = echoes(s, b"new")
            s.close()
        except OSError:
            time.sleep(0.05)
    assert ok, "no service after descriptors were freed"
    for s in served[10:]:
        s.close()
    host.stop()


def main():
    peer_children.run_checks((check_echo_and_numbering, check_idle_close,
                              check_stop_with_clients, check_descriptor_limit))


if __name__ == "__main__":
    main()

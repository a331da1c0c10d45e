#!/usr/bin/env python3
"""Outside client of the event bus, written from the wire form alone:
TCP on the loopback interface, one line per message ended by LF,
"name[ |=]value" in, "slot<N>_<name>=<value>" out, at most 9 clients."""
import socket
import subprocess
import sys
import time

# Generous: a busy machine or a sanitizer build only makes the wait longer.
WAIT = 180.0


def lines_of(sock, count, timeout=WAIT):
    sock.settimeout(timeout)
    data = b""
    while data.count(b"\n") < count:
        chunk = sock.recv(4096)
        if not chunk:
            break
        data += chunk
    return data.split(b"\n")[:count]


def expect_nothing(sock):
    sock.settimeout(0.3)
    try:
        data = sock.recv(4096)
    except socket.timeout:
        return
    raise AssertionError("unexpected data %r" % data)


def main():
    server = subprocess.Popen([sys.argv[1]], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    try:
        first = server.stdout.readline().decode()
        assert first.startswith("PORT "), first
        port = int(first.split()[1])
        a = socket.create_connection(("127.0.0.1", port))
        b = socket.create_connection(("127.0.0.1", port))
        # Both are served once the answer to b's query reaches both: the
        # server takes its clients in the order they connected.
        b.sendall(b"slot0_demo.count\n")
        assert lines_of(a, 1) == [b"slot0_demo.count=0"]
        assert lines_of(b, 1) == [b"slot0_demo.count=0"]

        a.sendall(b"slot0_demo.count=5\n")
        assert lines_of(a, 1) == [b"slot0_demo.count=5"]
        assert lines_of(b, 1) == [b"slot0_demo.count=5"]
        a.sendall(b"slot0_demo.count=5\n")  # unchanged: silence
        expect_nothing(b)
        b.sendall(b"slot0_demo.count\n")  # query
        assert lines_of(a, 1) == [b"slot0_demo.count=5"]
        assert lines_of(b, 1) == [b"slot0_demo.count=5"]
        a.sendall(b"slot0x7_demo.count -0x10\n")
        assert lines_of(b, 1) == [b"slot7_demo.count=-16"]
        a.sendall(b"slot0_demo.name=hello world=1\r\n")  # CR belongs to the value
        assert lines_of(b, 1) == [b"slot0_demo.name=hello world=1\r"]
        a.sendall(b"slot0_demo.blob=DEADbeef\n")
        assert lines_of(b, 1) == [b"slot0_demo.blob=deadbeef"]
        a.sendall(b"slot0_demo.colour=blue\n")  # a choice text without prefix
        assert lines_of(b, 1) == [b"demo.colour=blue"]
        # Two lines in one segment, the second split over two writes.
        a.sendall(b"slot0_demo.count=1\nslot0_demo.co")
        time.sleep(0.05)
        a.sendall(b"unt=2\n")
        assert lines_of(b, 2) == [b"slot0_demo.count=1", b"slot0_demo.count=2"]
        a.sendall(b"nonsense=1\n")
        expect_nothing(b)

        # Nine clients at most.
        # Taken in the order they connect: once the tenth is closed, the
        # seven before it are served.
        more = [socket.create_connection(("127.0.0.1", port)) for _ in range(7)]
        tenth = socket.create_connection(("127.0.0.1", port))
        tenth.settimeout(WAIT)
        assert tenth.recv(16) == b"", "tenth client should be closed"
        a.sendall(b"slot0_demo.count=3\n")
        for s in [b] + more:  # a has unread lines of its own
            assert lines_of(s, 1) == [b"slot0_demo.count=3"]
        print("bus client checks passed")
    finally:
        server.stdin.close()
        try:
            server.wait(timeout=WAIT)
        finally:
            if server.poll() is None:   # never outlives the test
                server.kill()
                server.wait()


if __name__ == "__main__":
    main()

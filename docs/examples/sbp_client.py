#!/usr/bin/env python3
"""Minimal card-protocol client: python3 sbp_client.py [--port P] COMMAND ...

  count | oids | describe OID | get OID | set16 OID VALUE | settext OID TEXT
OIDs in hex (0x0110) or decimal. Standard library only.
"""
import argparse, socket, struct

MAGIC, HOST, CARD = b"\xBA\xD2\xAC\xE5", 2, 16      # host address 2, slot 0 = address 16


def request(sock, typ, payload, oid=None):
    """Sends one request; returns the payload of its reply (type | 0x80).
    Every reply goes to every client, and value reports (0x10) come in between."""
    sock.sendall(MAGIC + struct.pack(">BBBH", HOST, CARD, typ, len(payload)) + payload)
    buf = b""
    while True:
        while len(buf) < 9 or len(buf) < 9 + struct.unpack(">H", buf[7:9])[0]:
            data = sock.recv(65536)
            if not data:
                raise SystemExit("connection closed")
            buf += data
        assert buf[:4] == MAGIC
        n = struct.unpack(">H", buf[7:9])[0]
        rtype, reply, buf = buf[6], buf[9:9 + n], buf[9 + n:]
        if rtype == typ | 0x80 and (oid is None or reply[1:3] == struct.pack(">H", oid)):
            if reply[0] != 0 and typ != 0x4A:
                raise SystemExit("status %d" % reply[0])
            return reply


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=5253)
    ap.add_argument("command")
    ap.add_argument("args", nargs="*")
    a = ap.parse_args()
    oid = int(a.args[0], 0) if a.args else None
    s = socket.create_connection((a.host, a.port), timeout=10)
    if a.command == "count":                            # 0x45: [0] -> [0, count(2)]
        print(struct.unpack(">H", request(s, 0x45, b"\0")[1:3])[0])
    elif a.command == "oids":                           # 0x46: [0, first(2)] -> [0, first(2), n, n OIDs]
        first = 0
        while True:
            p = request(s, 0x46, struct.pack(">BH", 0, first))
            for i in range(p[3]):
                print("0x%04X" % struct.unpack(">H", p[4 + 2 * i:6 + 2 * i]))
            if p[3] < 128:
                break
            first += p[3]
    elif a.command == "describe":                       # 0x47: [0, OID] -> descriptor
        p = request(s, 0x47, struct.pack(">BH", 0, oid), oid)
        name = p[11:11 + p[10] - 1].decode("latin-1")
        print("name=%s type=%d size=%d access=%d widget=%d" % (name, p[5], p[6], p[7], p[9]))
    elif a.command == "get":                            # 0x49: [0, OID] -> [status, OID, len, data]
        p = request(s, 0x49, struct.pack(">BH", 0, oid), oid)
        print(p[4:4 + p[3]].hex())
    elif a.command == "set16":                          # 0x4A: [0, OID, 2, value(2)] -> [status, ...]
        print(request(s, 0x4A, struct.pack(">BHBh", 0, oid, 2, int(a.args[1], 0)), oid)[0])
    elif a.command == "settext":                        # 0x4A: [0, OID, len, text, NUL]
        text = a.args[1].encode("latin-1") + b"\0"
        print(request(s, 0x4A, struct.pack(">BHB", 0, oid, len(text)) + text, oid)[0])
    else:
        ap.error("unknown command " + a.command)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""The far end of a CAN device, written from the record layout alone.

Usage: sbp_can_peer.py read COUNT FD   reads COUNT packets of records and
                                        prints one line per message
       sbp_can_peer.py write FD        writes a fixed set of record sequences
                                        (good and malformed), then closes

Device record, 32 bytes, machine byte order: bytes 0..3 the number 4,
8..11 the identifier, 20..21 the data length (0..8), 22..29 the data.
Identifier: source bits 27..22, destination 21..16, type 15..8, flags 7..0
(0x10 first, 0x08 last). A first record of several carries the payload
length and CRC-16/KERMIT (both big-endian) and payload bytes 0..3.
"""
import os
import socket
import struct
import sys

RECORD = struct.Struct("=I4xI8xH8s2x")
assert RECORD.size == 32
FIRST, LAST = 0x10, 0x08


def crc16_kermit(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def ident(src, dst, typ, flags):
    return (src & 63) << 22 | (dst & 63) << 16 | (typ & 0xFF) << 8 | flags


def record(src, dst, typ, flags, data, length=None):
    return RECORD.pack(4, ident(src, dst, typ, flags), len(data) if length is None else length,
                       bytes(data).ljust(8, b"\0"))


def fragments(src, dst, typ, payload):
    if len(payload) <= 8:
        return [record(src, dst, typ, FIRST | LAST, payload)]
    head = struct.pack(">HH", len(payload), crc16_kermit(payload)) + payload[:4]
    recs = [record(src, dst, typ, FIRST, head)]
    rest = payload[4:]
    while len(rest) > 8:
        recs.append(record(src, dst, typ, 0, rest[:8]))
        rest = rest[8:]
    recs.append(record(src, dst, typ, LAST, rest))
    return recs


def describe(packet):
    """One line for a packet of records: their count, flags, data lengths,
    then the message put back together and whether length and CRC hold."""
    if len(packet) % 32:
        return "bad packet size %d" % len(packet)
    recs = [RECORD.unpack_from(packet, i) for i in range(0, len(packet), 32)]
    kinds = {r[0] for r in recs}
    ids = [r[1] for r in recs]
    flags = ",".join("%02x" % (i & 0xFF) for i in ids)
    lens = ",".join(str(r[2]) for r in recs)
    src, dst, typ = ids[0] >> 22 & 63, ids[0] >> 16 & 63, ids[0] >> 8 & 0xFF
    if len(recs) == 1:
        payload, check = recs[0][3][:recs[0][2]], "single"
    else:
        length, crc = struct.unpack(">HH", recs[0][3][:4])
        payload = recs[0][3][4:8] + b"".join(r[3][:r[2]] for r in recs[1:])
        check = "ok" if length == len(payload) and crc == crc16_kermit(payload) else "BAD"
    return "kind %s records %d flags %s lens %s src %d dst %d type %02x %s %s" % (
        ",".join(map(str, sorted(kinds))), len(recs), flags, lens, src, dst, typ, check,
        payload.hex())


def scenario():
    """Each item is one packet holding one record; the receiver sees a
    stream of records exactly as a device would hand them over."""
    out = []
    thirteen = bytes(range(1, 14))
    out += fragments(2, 16, 0x49, thirteen)              # in order: dispatched
    out += fragments(2, 17, 0x4A, b"\x00\x01\x02")       # single record
    out.append(record(2, 16, 0x49, LAST, b"\x09"))       # orphan last
    out.append(record(2, 16, 0x49, 0, bytes(8)))         # orphan middle
    f = fragments(2, 16, 0x49, bytes(20))
    out += [f[0], record(2, 16, 0x49, 0, bytes(5))]      # short middle
    f = fragments(2, 16, 0x49, bytes(range(12)))
    out += [f[0], record(2, 16, 0x49, LAST, b"\x01")]    # bad length: 5 != 12
    bad = bytearray(fragments(2, 16, 0x49, b"ABCDEFGHI")[0])
    bad[22 + 3] ^= 0xFF                                  # spoil the CRC's low byte
    out += [bytes(bad), fragments(2, 16, 0x49, b"ABCDEFGHI")[1]]
    out.append(record(2, 16, 0x49, 0, bytes(8)))         # middle after a failed sequence
    big = bytes((i * 7) & 0xFF for i in range(260))
    out += fragments(3, 18, 0x10, big)                   # reports the 9 left over, then whole
    head = struct.pack(">HH", 300, 0) + bytes(4)
    out.append(record(2, 16, 0x49, FIRST, head))         # announces more than 260
    out.append(record(2, 5, 0x49, FIRST | LAST, b"x"))   # destination below the slots
    return out


def main():
    mode = sys.argv[1]
    if mode == "read":
        count, fd = int(sys.argv[2]), int(sys.argv[3])
        sock = socket.socket(fileno=fd)
        for _ in range(count):
            print(describe(sock.recv(4096)), flush=True)
    elif mode == "write":
        sock = socket.socket(fileno=int(sys.argv[2]))
        for rec in scenario():
            sock.send(rec)
        sock.send(b"\x04" * 31)                          # not a record: ignored
        sock.send(fragments(2, 16, 0x49, b"end")[0])
        sock.close()
    else:
        sys.exit("unknown mode " + mode)


if __name__ == "__main__":
    main()

#!/usr/bin/env python3
"""An independent host application: loads the shared library with ctypes,
acquires the simulated card (running in real time), captures a frame and
checks every byte of it, then plays a generated frame out.

Records are built from their byte layouts with struct, not from the
library's header."""
import ctypes
import struct
import sys
import time

import kestrel_ctypes

lib = kestrel_ctypes.load(sys.argv[1])
U32 = kestrel_ctypes.U32

VIDEO, VANC, AUDIO, ALL = 8, 9, 10, 11
CHANNEL_BYTES = 9900032


def check(cond, what):
    if not cond:
        print("FAILED:", what)
        sys.exit(1)


def request(channel, mask, video, vanc, audio, slot_count=0):
    # channel (1 byte) at 0, mask at 4, video, VANC and audio lengths at 8,
    # 12 and 16, slot count word at 20.
    return struct.pack("<B3xIIIII", channel, mask, video, vanc, audio, slot_count)


def pattern(channel, area, frame, length):
    head = struct.pack("<II", frame, (channel << 8) | area)
    k = (frame * 13 ^ channel * 31 ^ area * 57) & 0xFF
    body = bytes(((i * 7) ^ ((i >> 8) + k)) & 0xFF for i in range(8, length))
    return (head + body)[:length]


def reg(h, offset):
    v = U32(0)
    check(lib.KESTREL_ReadWriteAddr(h, 1, offset, ctypes.byref(v)), "register read 0x%X" % offset)
    return v.value


def wait_until(cond, seconds, what):
    deadline = time.monotonic() + seconds
    while not cond():
        check(time.monotonic() < deadline, what)
        time.sleep(0.005)


check(lib.KESTREL_DeviceScan() >= 1, "a card")
h = lib.KESTREL_DeviceAcquire(0)
check(h, "acquire")
check(lib.KESTREL_GetVidFormat(h) == 0, "video format 0 at power-up")

# Capture: wait for a few frames, start at the last complete one.
wait_until(lambda: lib.KESTREL_GetFrameCount(h) >= 3, 90, "frames arrive")
size = ctypes.c_int(0)
areas = {}
for area in (VIDEO, VANC, AUDIO):
    areas[area] = lib.KESTREL_InputFrameBufferAlloc(h, 2, area, ctypes.byref(size))
    check(areas[area], "input area %d" % area)
check(areas[VANC] - areas[VIDEO] == 8640000 and areas[AUDIO] - areas[VIDEO] == 8294400, "area offsets")
check(lib.KESTREL_InputFrameBufferAlloc(h, 4, VIDEO, ctypes.byref(size)) is None, "channel 4 refused")

lengths = {VIDEO: 200000, VANC: 50000, AUDIO: 345600}
result = ctypes.create_string_buffer(b"\xee" * 44, 44)
status = None
for attempt in range(50):  # a real-time card may move on between the calls (a busy machine)
    check(lib.KESTREL_InputFrameBufferInit(h, 2, 0) == 0, "input init")
    status = lib.KESTREL_TransferInputFrameBuffer(h, request(2, ALL, lengths[VIDEO], lengths[VANC], lengths[AUDIO]),
                                                  result, 2)
    if status == 0:
        break
check(status == 0, "capture status %d" % status)
fields = struct.unpack("<11I", result.raw)
frame, anc_present, reserved, audio_bytes = fields[0], fields[1], fields[2], fields[10]
check(reserved == 0xEEEEEEEE, "reserved word untouched")
check(anc_present == 0, "no ancillary packet")
check(audio_bytes == 15360 * 4, "audio bytes %d" % audio_bytes)
for area, length in ((VIDEO, lengths[VIDEO]), (VANC, lengths[VANC]), (AUDIO, audio_bytes)):
    got = ctypes.string_at(areas[area], length)
    check(got == pattern(2, area, frame, length), "captured bytes of area %d, frame %d" % (area, frame))

# Playout of one generated frame on channel 1.
out = lib.KESTREL_OutputFrameBufferAlloc(h, 1, VIDEO, ctypes.byref(size))
check(out and size.value == 8294400, "output video area")
frame_bytes = bytes((i * 5 + 3) & 0xFF for i in range(65536))
ctypes.memmove(out, frame_bytes, len(frame_bytes))
lib.KESTREL_OutputFrameBufferInit(h, 1 << 1)
slot = (reg(h, 0x1848) >> 8) & 0xF
check(lib.KESTREL_TransferOutputFrameBuffer(h, request(1, VIDEO, len(frame_bytes), 0, 0, 77), 2) == 0, "playout")
check(reg(h, 0x1C00 + (1 * 16 + slot) * 4) == 77, "slot count word")
# The card shows it within a few frames: its queue empties.
wait_until(lambda: reg(h, 0x1818 + 4) & 0xFFFF == 0, 90, "frame shown")
check(lib.KESTREL_OutputFrameBufferPending(h) == 0, "nothing pending")

lib.KESTREL_DeviceRelease(h)
print("ok")

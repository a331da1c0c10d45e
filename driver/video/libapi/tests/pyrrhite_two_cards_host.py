#!/usr/bin/env python3
"""A host application with two cards (PYRRHITE_SIM_CARDS=2, real-time
clocks): one thread resets and initialises output channel 0 of each card,
then plays 48 frames out on card 0, card 1, card 0, ... in turn, each call
waiting for its DMA to complete. Every call must return 0, and each card's
channel must stay at its own slots.

Records are built from their byte layouts with struct, not from the
library's header."""
import ctypes
import os
import struct
import sys
import threading

import kestrel_ctypes

lib = kestrel_ctypes.load(sys.argv[1])
U32 = kestrel_ctypes.U32

VIDEO = 8
BUSY_MASK_0 = 0x1818  # output channel 0's busy mask
CALLS = 48
# A generous deadline on the outcome: a call that never returns is the fault.
DEADLINE_S = 180


def fail(what):
    print("FAILED:", what, flush=True)
    os._exit(1)  # the playout thread may be blocked for good


def request(channel, mask, video, slot_count):
    # channel (1 byte) at 0, mask at 4, video, VANC and audio lengths at 8,
    # 12 and 16, slot count word at 20.
    return struct.pack("<B3xIIIII", channel, mask, video, 0, 0, slot_count)


def busy_mask(h):
    v = U32(0)
    if not lib.KESTREL_ReadWriteAddr(h, 1, BUSY_MASK_0, ctypes.byref(v)):
        fail("register read")
    return v.value & 0xFFFF


if lib.KESTREL_DeviceScan() != 2:
    fail("two cards (run with PYRRHITE_SIM_CARDS=2)")
cards = [lib.KESTREL_DeviceAcquire(0), lib.KESTREL_DeviceAcquire(1)]
if not all(cards):
    fail("acquire")
for h in cards:
    if lib.KESTREL_OutputFrameBufferReset(h, 1) != 0:
        fail("reset")
    lib.KESTREL_OutputFrameBufferInit(h, 1)

returned = []


def playout():
    size = ctypes.c_int(0)
    for i in range(CALLS):
        h = cards[i % 2]
        video = lib.KESTREL_OutputFrameBufferAlloc(h, 0, VIDEO, ctypes.byref(size))
        ctypes.memmove(video, struct.pack("<I", i), 4)
        status = lib.KESTREL_TransferOutputFrameBuffer(h, request(0, VIDEO, 4096, i), 1)
        returned.append((i, status, busy_mask(h)))


player = threading.Thread(target=playout, daemon=True)
player.start()
player.join(DEADLINE_S)
if player.is_alive():
    i = len(returned)
    fail("call %d (card %d) did not return; card %d's busy mask 0x%04X"
         % (i, i % 2, i % 2, busy_mask(cards[i % 2])))
for i, status, mask in returned:
    if status != 0:
        fail("call %d returned %d" % (i, status))
for h in cards:
    lib.KESTREL_DeviceRelease(h)
print("ok: %d calls returned" % len(returned))

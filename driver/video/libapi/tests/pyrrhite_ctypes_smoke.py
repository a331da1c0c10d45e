#!/usr/bin/env python3
"""Loads the shared library as a host would (ctypes, C calling convention)
and drives a card: scan, acquire, register round trip, a field hook, release."""
import ctypes
import os
import sys
import threading

import kestrel_ctypes

os.environ["PYRRHITE_SIM_CARDS"] = "2"
lib = kestrel_ctypes.load(sys.argv[1])
CALLBACK = kestrel_ctypes.CALLBACK


def check(cond, what):
    if not cond:
        print("FAILED:", what)
        sys.exit(1)


check(lib.KESTREL_DeviceScan() == 2, "two cards")
check(lib.KESTREL_GetLastErr() == b"", "empty last-error text")
h = lib.KESTREL_DeviceAcquire(1)
check(h, "acquire card 1")
check(lib.KESTREL_DeviceAcquire(2) is None, "no third card")

value = ctypes.c_uint32(0x0F)
check(lib.KESTREL_ReadWriteAddr(h, 0, 0x024, ctypes.byref(value)), "register write")
back = ctypes.c_uint32(0)
check(lib.KESTREL_ReadWriteAddr(h, 1, 0x024, ctypes.byref(back)), "register read")
check(back.value == 0x0F, "register round trip")
check(not lib.KESTREL_ReadWriteAddr(h, 1, 1048576, ctypes.byref(back)), "register bound")

data = (ctypes.c_uint8 * 64)(*range(64))
check(lib.KESTREL_ReadWriteBlock(h, 0, 4096, 64, data), "block write")
out = (ctypes.c_uint8 * 64)()
check(lib.KESTREL_ReadWriteBlock(h, 1, 4096, 64, out), "block read")
check(bytes(out) == bytes(range(64)), "block round trip")

# The card runs in real time: vertical messages reach the hook on its thread.
called = threading.Event()
cb = CALLBACK(lambda user: (called.set(), 0)[1])
check(lib.KESTREL_VerticalEvent(h, cb, None) == 0, "vertical hook")
check(lib.KESTREL_VerticalEvent(h, cb, None) == 4060, "second registration")
check(called.wait(90), "vertical hook called")

lib.KESTREL_DeviceRelease(h)

# A card the host never releases is released when the library unloads at
# exit: the process must still end cleanly, its dispatch thread stopped.
# (No hook here: a hook's callback is host code, which is gone by then.)
kept = lib.KESTREL_DeviceAcquire(0)
check(kept, "acquire card 0")
print("ok")

"""The library's entry points as a ctypes host declares them, written from
the documented C signatures (C calling convention), shared by the python
hosts in this folder."""
import ctypes

H = ctypes.c_void_p
U32 = ctypes.c_uint32
INT = ctypes.c_int
CALLBACK = ctypes.CFUNCTYPE(INT, ctypes.c_void_p)
_ALLOC_ARGS = [H, U32, U32, ctypes.POINTER(INT)]

# name: (return type, argument types)
SIGNATURES = {
    "KESTREL_DeviceScan": (INT, []),
    "KESTREL_DeviceAcquire": (H, [INT]),
    "KESTREL_DeviceRelease": (None, [H]),
    "KESTREL_GetLastErr": (ctypes.c_char_p, []),
    "KESTREL_ReadWriteAddr": (INT, [H, INT, U32, ctypes.POINTER(U32)]),
    "KESTREL_ReadWriteBlock": (INT, [H, INT, U32, U32, ctypes.c_void_p]),
    "KESTREL_VerticalEvent": (U32, [H, CALLBACK, ctypes.c_void_p]),
    "KESTREL_InputFrameBufferAlloc": (ctypes.c_void_p, _ALLOC_ARGS),
    "KESTREL_OutputFrameBufferAlloc": (ctypes.c_void_p, _ALLOC_ARGS),
    "KESTREL_InputFrameBufferInit": (U32, [H, U32, U32]),
    "KESTREL_OutputFrameBufferReset": (U32, [H, U32]),
    "KESTREL_OutputFrameBufferInit": (None, [H, U32]),
    "KESTREL_OutputFrameBufferPending": (INT, [H]),
    "KESTREL_TransferInputFrameBuffer": (U32, [H, ctypes.c_char_p, ctypes.c_char_p, U32]),
    "KESTREL_TransferOutputFrameBuffer": (U32, [H, ctypes.c_char_p, U32]),
    "KESTREL_GetFrameCount": (U32, [H]),
    "KESTREL_GetVidFormat": (INT, [H]),
}


def load(path):
    """Loads the shared library and declares every entry point above."""
    lib = ctypes.CDLL(path)
    for name, (restype, argtypes) in SIGNATURES.items():
        function = getattr(lib, name)
        function.restype = restype
        function.argtypes = argtypes
    return lib

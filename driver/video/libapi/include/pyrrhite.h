/* pyrrhite: the video I/O card's user-mode library, for host applications.
 *
 * Every export uses the C calling convention, takes the device handle first
 * (where it has one) and returns an integer. Status results: 0 success,
 * 0xC000000D null handle / no acquired card / argument out of range, 4060
 * already registered or enabled, 1359 a wait failed or timed out, 1627 a
 * semaphore release failed or a captured frame was overwritten, 1450 out of
 * memory, 87 null output pointer, 120 not implemented, otherwise the Windows
 * error code of the failed system call.
 */
#ifndef PYRRHITE_H
#define PYRRHITE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(PYRRHITE_BUILDING_LIBRARY)
#define KESTREL_API __attribute__((visibility("default")))
#else
#define KESTREL_API
#endif

/* The device handle: the open file of the card's device interface. */
typedef void* KESTREL_HANDLE;
typedef uint32_t KESTREL_STATUS;

#define KESTREL_SUCCESS 0u
#define KESTREL_STATUS_INVALID_PARAMETER 0xC000000Du
#define KESTREL_ERROR_ALREADY_REGISTERED 4060u
#define KESTREL_ERROR_WAIT_FAILED 1359u
#define KESTREL_ERROR_RELEASE_FAILED 1627u
#define KESTREL_ERROR_OUT_OF_MEMORY 1450u
#define KESTREL_ERROR_NULL_OUTPUT 87u
#define KESTREL_ERROR_NOT_IMPLEMENTED 120u

/* Interrupt messages of the card. */
#define KESTREL_MSG_INPUT_DMA_DONE 0
#define KESTREL_MSG_OUTPUT_DMA_DONE 1
#define KESTREL_MSG_VERTICAL 2
#define KESTREL_MSG_STATUS_CHANGE 3
#define KESTREL_MSG_FRAME 4
#define KESTREL_MSG_RESERVED 5
#define KESTREL_MSG_FIELD 6
#define KESTREL_MSG_COUNT 7

/* A host callback: gets the user pointer it was registered with; returning 0
 * ends the hook's thread (the hook then stays registered but is not called
 * again until the card is released). */
typedef int (*KESTREL_EventCallback)(void* user);

/* ---- Devices, registers and block memory ---- */

/* Number of present cards. */
KESTREL_API int KESTREL_DeviceScan(void);
/* Acquires card `index` (0-based, enumeration order): maps both DMA buffers,
 * creates the synchronisation objects and starts interrupt dispatch. Null on
 * failure (a message is printed unless the index is beyond the cards). */
KESTREL_API KESTREL_HANDLE KESTREL_DeviceAcquire(int index);
/* Acquires card `index` for register and block access only. */
KESTREL_API KESTREL_HANDLE KESTREL_DeviceAcquireNoDMA(int index);
KESTREL_API void KESTREL_DeviceRelease(KESTREL_HANDLE device);
/* direction 1 reads the 32-bit register at `offset` into *value; any other
 * direction writes *value. Returns nonzero on success. */
KESTREL_API int KESTREL_ReadWriteAddr(KESTREL_HANDLE device, int direction, uint32_t offset,
                                      uint32_t* value);
/* direction 1 copies `length` bytes of block memory at `offset` into
 * `buffer`; any other direction copies `buffer` into block memory. */
KESTREL_API int KESTREL_ReadWriteBlock(KESTREL_HANDLE device, int direction, uint32_t offset,
                                       uint32_t length, void* buffer);
/* Text describing the last failure of an acquire or release (empty at first). */
KESTREL_API const char* KESTREL_GetLastErr(void);
KESTREL_API int KESTREL_LibInit(void);
KESTREL_API int KESTREL_LibUninit(void);

/* ---- Event hooks: each callback runs on its own thread ---- */

KESTREL_API KESTREL_STATUS KESTREL_GenlockStateEvent(KESTREL_HANDLE device,
                                                     KESTREL_EventCallback callback, void* user);
KESTREL_API KESTREL_STATUS KESTREL_ReferenceSourceEvent(KESTREL_HANDLE device,
                                                        KESTREL_EventCallback callback, void* user);
KESTREL_API KESTREL_STATUS KESTREL_VidmodeChangeEvent(KESTREL_HANDLE device,
                                                      KESTREL_EventCallback callback, void* user);
KESTREL_API KESTREL_STATUS KESTREL_VerticalEvent(KESTREL_HANDLE device,
                                                 KESTREL_EventCallback callback, void* user);
KESTREL_API KESTREL_STATUS KESTREL_FieldEvent(KESTREL_HANDLE device, KESTREL_EventCallback callback,
                                              void* user);

/* ---- Frame buffers, transfers, status, colour space, enables, dump ----
 * Declared in their own headers beside this one as they are added. */

#ifdef __cplusplus
}
#endif

#endif /* PYRRHITE_H */

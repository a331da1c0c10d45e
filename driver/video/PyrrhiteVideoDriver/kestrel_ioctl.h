/* Device-control requests of the video I/O card's driver.
 *
 * Shared by the driver and the user-mode library.  The library may be a 32-bit
 * process talking to a 64-bit driver, so every pointer and handle travels in a
 * 64-bit field: the caller zero-extends buffer addresses and widens handles,
 * and keeps the low 32 bits of the process addresses the driver returns.
 * Integers are little-endian; every request uses buffered transfer.
 */
#ifndef KESTREL_IOCTL_H
#define KESTREL_IOCTL_H

#include <stdint.h>

/* Device interface class of every card: {6D67B895-44B6-44DE-BB7B-9F92DB954208}. */
#define KESTREL_INTERFACE_GUID_STRING "{6D67B895-44B6-44DE-BB7B-9F92DB954208}"
#define KESTREL_INTERFACE_GUID_DATA1 0x6D67B895u
#define KESTREL_INTERFACE_GUID_DATA2 0x44B6u
#define KESTREL_INTERFACE_GUID_DATA3 0x44DEu
#define KESTREL_INTERFACE_GUID_DATA4 \
  { 0xBB, 0x7B, 0x9F, 0x92, 0xDB, 0x95, 0x42, 0x08 }

/* Device type 0x22, buffered method, any access: code = 0x220000 + 4 * function. */
#define KESTREL_CTL_CODE(function) ((uint32_t)((0x22u << 16) | ((uint32_t)(function) << 2)))

#define IOCTL_KESTREL_REGISTER_READ KESTREL_CTL_CODE(0)             /* 0x220000 */
#define IOCTL_KESTREL_REGISTER_WRITE KESTREL_CTL_CODE(1)            /* 0x220004 */
#define IOCTL_KESTREL_BLOCK_READ KESTREL_CTL_CODE(2)                /* 0x220008 */
#define IOCTL_KESTREL_BLOCK_WRITE KESTREL_CTL_CODE(3)               /* 0x22000C */
#define IOCTL_KESTREL_GET_INPUT_BUFFER_ADDRESS KESTREL_CTL_CODE(4)  /* 0x220010 */
#define IOCTL_KESTREL_MAP_INPUT_BUFFER KESTREL_CTL_CODE(5)          /* 0x220014 */
#define IOCTL_KESTREL_UNMAP_INPUT_BUFFER KESTREL_CTL_CODE(6)        /* 0x220018 */
#define IOCTL_KESTREL_GET_OUTPUT_BUFFER_ADDRESS KESTREL_CTL_CODE(7) /* 0x22001C */
#define IOCTL_KESTREL_MAP_OUTPUT_BUFFER KESTREL_CTL_CODE(8)         /* 0x220020 */
#define IOCTL_KESTREL_UNMAP_OUTPUT_BUFFER KESTREL_CTL_CODE(9)       /* 0x220024 */
#define IOCTL_KESTREL_REGISTER_EVENT KESTREL_CTL_CODE(10)           /* 0x220028 */

/* Sizes of the card's regions and buffers as the driver exposes them. */
#define KESTREL_REGISTER_REGION_LENGTH 0x100000u /* 1,048,576 */
#define KESTREL_BLOCK_REGION_LENGTH 0x200000u    /* 2,097,152 */
#define KESTREL_DMA_BUFFER_SIZE 0x25C4000u       /* 39,600,128, each buffer */
#define KESTREL_INTERRUPT_MESSAGES 7u

/* Input of IOCTL_KESTREL_REGISTER_WRITE (8 bytes). */
typedef struct KESTREL_REGISTER_WRITE {
  uint32_t Offset; /* register byte offset in the register region */
  uint32_t Value;
} KESTREL_REGISTER_WRITE;

/* Input of IOCTL_KESTREL_BLOCK_READ and IOCTL_KESTREL_BLOCK_WRITE (16 bytes). */
typedef struct KESTREL_BLOCK_ACCESS {
  uint32_t Offset; /* byte offset in the block region */
  uint32_t Length; /* bytes */
  uint64_t Buffer; /* address of the caller's buffer in the calling process */
} KESTREL_BLOCK_ACCESS;

/* Input of IOCTL_KESTREL_REGISTER_EVENT (16 bytes). */
typedef struct KESTREL_EVENT_REGISTRATION {
  uint32_t MessageIndex; /* interrupt message 0 to 6 */
  uint32_t Reserved;     /* ignored */
  uint64_t Event;        /* handle of an event object in the calling process */
} KESTREL_EVENT_REGISTRATION;

#ifdef __cplusplus
static_assert(sizeof(KESTREL_REGISTER_WRITE) == 8, "record layout");
static_assert(sizeof(KESTREL_BLOCK_ACCESS) == 16, "record layout");
static_assert(sizeof(KESTREL_EVENT_REGISTRATION) == 16, "record layout");
#else
_Static_assert(sizeof(KESTREL_REGISTER_WRITE) == 8, "record layout");
_Static_assert(sizeof(KESTREL_BLOCK_ACCESS) == 16, "record layout");
_Static_assert(sizeof(KESTREL_EVENT_REGISTRATION) == 16, "record layout");
#endif

#endif /* KESTREL_IOCTL_H */

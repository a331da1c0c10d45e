/* pyrrhite: frame buffers, capture and playout transfers, status, colour
 * space, enables and the diagnostic dump.
 *
 * Each of the two DMA buffers (capture and playout) holds four channels of
 * 9,900,032 bytes; in a channel the video area is 8,294,400 bytes at offset 0,
 * the audio area 345,600 bytes at 8,294,400 and the VANC area 1,260,000 bytes
 * at 8,640,000. The host reads and fills the areas in place; the card moves
 * the data by DMA.
 */
#ifndef PYRRHITE_FRAMES_H
#define PYRRHITE_FRAMES_H

#include <stddef.h>
#include <stdint.h>

#include "pyrrhite.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Buffer types (areas). A transfer's type mask selects area t when
 * (mask & t) == t: 8 video, 9 video + VANC, 10 video + audio, 11 all three. */
#define KESTREL_BUFFER_VIDEO 8
#define KESTREL_BUFFER_VANC 9
#define KESTREL_BUFFER_AUDIO 10
#define KESTREL_BUFFER_ALL 11

#define KESTREL_CHANNEL_BYTES 9900032u
#define KESTREL_VIDEO_OFFSET 0u
#define KESTREL_VIDEO_BYTES 8294400u
#define KESTREL_AUDIO_OFFSET 8294400u
#define KESTREL_AUDIO_BYTES 345600u
#define KESTREL_VANC_OFFSET 8640000u
#define KESTREL_VANC_BYTES 1260000u
#define KESTREL_BUFFER_BYTES 39600128u

/* What the host asks of a transfer (24 bytes, little-endian). */
typedef struct KESTREL_TransferRequest {
  uint8_t channel; /* 0 to 3 */
  uint8_t reserved[3];
  uint32_t buffer_type_mask;
  uint32_t video_length; /* bytes */
  uint32_t vanc_length;
  uint32_t audio_length;
  uint32_t slot_count; /* playout: the count word of every selected area */
} KESTREL_TransferRequest;

/* What a successful capture reports (44 bytes). The fields from
 * anc_data on are written only when a packet is present; audio_bytes only
 * when audio was selected. */
typedef struct KESTREL_TransferResult {
  uint32_t frame_number;
  uint32_t anc_present;
  uint32_t reserved;
  uint32_t anc_data;
  uint32_t anc_header_bits_0_5;
  uint32_t anc_header_bits_8_14;
  uint32_t anc_header_bits_16_22;
  uint32_t anc_header_bits_24_29;
  uint32_t anc_header_bit_6;
  uint32_t anc_header_bit_7;
  uint32_t audio_bytes;
} KESTREL_TransferResult;

/* Colour space of a channel: mode 0, 1 or 2 and a flag 0 or 1. */
typedef struct KESTREL_ColorSpace {
  int32_t mode;
  int32_t flag;
} KESTREL_ColorSpace;

#if defined(__cplusplus)
static_assert(sizeof(KESTREL_TransferRequest) == 24, "request layout");
static_assert(offsetof(KESTREL_TransferRequest, buffer_type_mask) == 4, "request layout");
static_assert(offsetof(KESTREL_TransferRequest, video_length) == 8, "request layout");
static_assert(offsetof(KESTREL_TransferRequest, vanc_length) == 12, "request layout");
static_assert(offsetof(KESTREL_TransferRequest, audio_length) == 16, "request layout");
static_assert(offsetof(KESTREL_TransferRequest, slot_count) == 20, "request layout");
static_assert(sizeof(KESTREL_TransferResult) == 44, "result layout");
static_assert(offsetof(KESTREL_TransferResult, anc_present) == 4, "result layout");
static_assert(offsetof(KESTREL_TransferResult, anc_data) == 12, "result layout");
static_assert(offsetof(KESTREL_TransferResult, anc_header_bits_0_5) == 16, "result layout");
static_assert(offsetof(KESTREL_TransferResult, anc_header_bits_8_14) == 20, "result layout");
static_assert(offsetof(KESTREL_TransferResult, anc_header_bits_16_22) == 24, "result layout");
static_assert(offsetof(KESTREL_TransferResult, anc_header_bits_24_29) == 28, "result layout");
static_assert(offsetof(KESTREL_TransferResult, anc_header_bit_6) == 32, "result layout");
static_assert(offsetof(KESTREL_TransferResult, anc_header_bit_7) == 36, "result layout");
static_assert(offsetof(KESTREL_TransferResult, audio_bytes) == 40, "result layout");
static_assert(sizeof(KESTREL_ColorSpace) == 8, "colour space layout");
#elif defined(__STDC_VERSION__) && __STDC_VERSION__ >= 201112L
_Static_assert(sizeof(KESTREL_TransferRequest) == 24, "request layout");
_Static_assert(offsetof(KESTREL_TransferRequest, slot_count) == 20, "request layout");
_Static_assert(sizeof(KESTREL_TransferResult) == 44, "result layout");
_Static_assert(offsetof(KESTREL_TransferResult, audio_bytes) == 40, "result layout");
_Static_assert(sizeof(KESTREL_ColorSpace) == 8, "colour space layout");
#endif

/* ---- Frame buffers ---- */

/* Process address of area `type` (8, 9, 10) of `channel` in the mapped
 * capture buffer, its size stored in *size; null for a bad channel or type,
 * a null size pointer, or a card acquired without DMA. */
KESTREL_API void* KESTREL_InputFrameBufferAlloc(KESTREL_HANDLE device, uint32_t channel,
                                                uint32_t type, int* size);
/* The same in the playout buffer. */
KESTREL_API void* KESTREL_OutputFrameBufferAlloc(KESTREL_HANDLE device, uint32_t channel,
                                                 uint32_t type, int* size);
/* Puts capture of `channel` `lag` frames (0 to 13) behind the last complete
 * frame. */
KESTREL_API KESTREL_STATUS KESTREL_InputFrameBufferInit(KESTREL_HANDLE device, uint32_t channel,
                                                        uint32_t lag);
/* Playout queue depth of `channel`, 1 to 16 (16 after acquire). */
KESTREL_API KESTREL_STATUS KESTREL_OutputFrameBufferConfig(KESTREL_HANDLE device, uint32_t channel,
                                                           const uint8_t* depth);
/* Re-synchronises the next playout slot of each channel in `channel_mask`
 * with the card. */
KESTREL_API void KESTREL_OutputFrameBufferInit(KESTREL_HANDLE device, uint32_t channel_mask);
/* Number of playout descriptors the card reports busy. */
KESTREL_API int KESTREL_OutputFrameBufferPending(KESTREL_HANDLE device);
/* Resets the card's playout of the channels in `channel_mask` (1 to 15). */
KESTREL_API KESTREL_STATUS KESTREL_OutputFrameBufferReset(KESTREL_HANDLE device,
                                                          uint32_t channel_mask);
/* Not implemented: 120. */
KESTREL_API KESTREL_STATUS KESTREL_OutputFrameBufferClear(KESTREL_HANDLE device,
                                                          uint32_t channel_mask);

/* ---- Transfers ---- */

/* Moves the frame that follows the last one captured on request->channel
 * (after KESTREL_InputFrameBufferInit: the frame it named) from the card
 * into the capture buffer, its areas as the request selects. That frame
 * must be complete: the call waits at most 10 ms for the card to finish it
 * and otherwise returns 1359, so captures called back to back fail with
 * 1359 until the card has finished the next frame. Wait for the vertical
 * event (KESTREL_VerticalEvent) before each capture and call again on 1359.
 * When the card has already gone round its slots past that frame, capture
 * starts again behind the card. 1627: the card overwrote the frame while it
 * was being moved. timeout_seconds 0: do not wait for the DMA to complete. */
KESTREL_API KESTREL_STATUS KESTREL_TransferInputFrameBuffer(KESTREL_HANDLE device,
                                                            const KESTREL_TransferRequest* request,
                                                            KESTREL_TransferResult* result,
                                                            uint32_t timeout_seconds);
/* Queues the playout buffer's areas of request->channel for display, waiting
 * for room in the channel's queue. */
KESTREL_API KESTREL_STATUS KESTREL_TransferOutputFrameBuffer(KESTREL_HANDLE device,
                                                             const KESTREL_TransferRequest* request,
                                                             uint32_t timeout_seconds);
/* Queues the areas at once: no queue wait, no completion wait. */
KESTREL_API KESTREL_STATUS KESTREL_TransferOutputFrameBufferDirect(
    KESTREL_HANDLE device, const KESTREL_TransferRequest* request);

/* ---- Status ---- */

KESTREL_API int KESTREL_GetVidFormat(KESTREL_HANDLE device);
KESTREL_API int KESTREL_GetReferenceSource(KESTREL_HANDLE device);
/* With reference state 0xE this also appends a diagnostic dump to
 * "pyrrhite.log" in the current folder. */
KESTREL_API int KESTREL_GetGenlockStatus(KESTREL_HANDLE device);
KESTREL_API int KESTREL_GetCurrentField(KESTREL_HANDLE device);
KESTREL_API uint32_t KESTREL_GetFrameCount(KESTREL_HANDLE device);

/* ---- Colour space, VANC playout, enables ---- */

KESTREL_API KESTREL_STATUS KESTREL_GetInputFrameBufferColorSpace(KESTREL_HANDLE device,
                                                                 uint32_t channel,
                                                                 KESTREL_ColorSpace* space);
KESTREL_API KESTREL_STATUS KESTREL_GetOutputFrameBufferColorSpace(KESTREL_HANDLE device,
                                                                  uint32_t channel,
                                                                  KESTREL_ColorSpace* space);
KESTREL_API KESTREL_STATUS KESTREL_SetInputFrameBufferColorSpace(KESTREL_HANDLE device,
                                                                 uint32_t channel,
                                                                 const KESTREL_ColorSpace* space);
KESTREL_API KESTREL_STATUS KESTREL_SetOutputFrameBufferColorSpace(KESTREL_HANDLE device,
                                                                  uint32_t channel,
                                                                  const KESTREL_ColorSpace* space);
KESTREL_API KESTREL_STATUS KESTREL_GetOutputFrameBufferVancEnabled(KESTREL_HANDLE device,
                                                                   uint32_t channel, int* enabled);
KESTREL_API KESTREL_STATUS KESTREL_SetOutputFrameBufferVancEnabled(KESTREL_HANDLE device,
                                                                   uint32_t channel, int on);
/* type 8 video, 9 VANC, 10 audio, 11 all three. */
KESTREL_API KESTREL_STATUS KESTREL_InputFrameBufferEnableDisable(KESTREL_HANDLE device,
                                                                 uint32_t channel, uint32_t type,
                                                                 int on);
KESTREL_API KESTREL_STATUS KESTREL_OutputFrameBufferEnableDisable(KESTREL_HANDLE device,
                                                                  uint32_t channel, uint32_t type,
                                                                  int on);
KESTREL_API KESTREL_STATUS KESTREL_IsInputFrameBufferEnabled(KESTREL_HANDLE device,
                                                             uint32_t channel, uint32_t type,
                                                             int* enabled);
KESTREL_API KESTREL_STATUS KESTREL_IsOutputFrameBufferEnabled(KESTREL_HANDLE device,
                                                              uint32_t channel, uint32_t type,
                                                              int* enabled);

#ifdef __cplusplus
}
#endif

#endif /* PYRRHITE_FRAMES_H */

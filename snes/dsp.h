// The S-DSP sound generator: what the sound unit calls. The generator itself is
// built separately; until it lands, snes/placeholder_dsp.cpp stands in for it.
#pragma once
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Dsp Dsp;

#define DSP_STREAM_PART_SIZE 33664

// Zeroed generator bound to the sound unit's 64 KiB audio RAM (not owned).
Dsp* dsp_init(uint8_t* ram);
void dsp_free(Dsp* dsp);
void dsp_reset(Dsp* dsp);
// One stereo sample; the sound unit calls it every 32nd APU cycle.
void dsp_cycle(Dsp* dsp);
uint8_t dsp_read(Dsp* dsp, uint8_t adr);
void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val);
// The generator's machine-stream part (33,664 bytes).
void dsp_saveload(Dsp* dsp, SaveLoadInfo* sli);

// The output ring of produced stereo frames: 8,192 frames, slot = cursor & 8191,
// both cursors free-running. An in-memory record only; an all-zero one is a
// blank ring.
#define DSP_OUTPUT_RING_FRAMES 8192
typedef struct DspOutputRingState {
  int16_t frames[DSP_OUTPUT_RING_FRAMES][2];  // L, R
  uint32_t writeCursor;
  uint32_t readCursor;
} DspOutputRingState;

// The write cursor (0 for a null Dsp).
uint32_t dsp_output_ring_write(const Dsp* dsp);
// Moves the write cursor, never before the read cursor; a null Dsp is ignored.
void dsp_output_ring_set_write(Dsp* dsp, uint32_t cursor);
// Copy the ring and both cursors out or back; nothing when either pointer is null.
void dsp_output_ring_save(const Dsp* dsp, DspOutputRingState* out);
void dsp_output_ring_restore(Dsp* dsp, const DspOutputRingState* in);

#ifdef __cplusplus
}
#endif

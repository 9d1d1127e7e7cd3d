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

#ifdef __cplusplus
}
#endif

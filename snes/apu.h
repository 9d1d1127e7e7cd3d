// The audio processor as the machine sees it. Only what the machine calls is
// declared here; the processor itself keeps its state private to its own code.
#pragma once
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Apu Apu;

Apu* apu_init(void);
void apu_free(Apu* apu);
void apu_reset(Apu* apu);
void apu_cycle(Apu* apu);
// The machine-stream part: 65,576 bytes, then the S-DSP's and the SPC700's parts.
void apu_saveload(Apu* apu, SaveLoadInfo* sli);
// The APU-to-CPU output port byte (port 0-3) the main CPU reads at $2140-$2143.
uint8_t apu_outPort(const Apu* apu, int port);

#ifdef __cplusplus
}  // extern "C"
#endif

// Placeholder for the audio processor until its own code lands: it keeps the
// bytes of its machine-stream part so streams keep their layout, runs nothing,
// and its output ports read 0.
#include <stdlib.h>

#include "snes/apu.h"

struct Apu {
  uint8_t part[65576];
  uint8_t dsp_part[33664];
  uint8_t spc_part[15];
};

extern "C" {

Apu* apu_init(void) { return (Apu*)calloc(1, sizeof(Apu)); }
void apu_free(Apu* apu) { free(apu); }
void apu_reset(Apu*) {}
void apu_cycle(Apu*) {}

void apu_saveload(Apu* apu, SaveLoadInfo* sli) {
  sli_transfer(sli, apu->part, sizeof apu->part);
  sli_transfer(sli, apu->dsp_part, sizeof apu->dsp_part);
  sli_transfer(sli, apu->spc_part, sizeof apu->spc_part);
}

uint8_t apu_outPort(const Apu*, int) { return 0; }

}  // extern "C"

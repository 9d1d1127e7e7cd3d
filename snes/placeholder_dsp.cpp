// PLACEHOLDER S-DSP: stands in for the sound generator until the real one
// replaces this file. It produces no sound: reads answer 0, writes are kept in a
// 128-byte register array, a sample step does nothing, and the stream part has
// the generator's size (the register array, then zeros) so machine streams keep
// their layout.
#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "snes/dsp.h"

struct Dsp {
  uint8_t* ram;
  uint8_t registers[128];
};

extern "C" {

Dsp* dsp_init(uint8_t* ram) {
  Dsp* dsp = (Dsp*)calloc(1, sizeof(Dsp));
  if (!dsp) Die("out of memory creating the S-DSP");
  dsp->ram = ram;
  return dsp;
}

void dsp_free(Dsp* dsp) { free(dsp); }

void dsp_reset(Dsp* dsp) { memset(dsp->registers, 0, sizeof dsp->registers); }

void dsp_cycle(Dsp*) {}

uint8_t dsp_read(Dsp*, uint8_t) { return 0; }

void dsp_write(Dsp* dsp, uint8_t adr, uint8_t val) { dsp->registers[adr & 0x7F] = val; }

void dsp_saveload(Dsp* dsp, SaveLoadInfo* sli) {
  uint8_t part[DSP_STREAM_PART_SIZE];
  memset(part, 0, sizeof part);
  memcpy(part, dsp->registers, sizeof dsp->registers);
  sli_transfer(sli, part, sizeof part);
  memcpy(dsp->registers, part, sizeof dsp->registers);
}

}  // extern "C"

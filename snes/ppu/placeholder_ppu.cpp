// Placeholder for the picture processor until its own code lands: registers
// read 0, writes are dropped, and the machine-stream part is kept as bytes
// ("PPU0", size, then zeros) so streams keep their layout.
#include <stdlib.h>
#include <string.h>

#include "snes/ppu/ppu.h"

struct Ppu {
  uint8_t part[66664];
};

extern "C" {

Ppu* g_ppu = nullptr;

Ppu* ppu_init(void) {
  Ppu* ppu = (Ppu*)calloc(1, sizeof(Ppu));
  if (ppu) ppu_reset(ppu);
  return ppu;
}

void ppu_free(Ppu* ppu) { free(ppu); }

void ppu_reset(Ppu* ppu) {
  if (!ppu) return;
  memset(ppu->part, 0, sizeof ppu->part);
  const uint8_t head[8] = {'P', 'P', 'U', '0', 0x60, 0x04, 0x01, 0x00};  // 66,656
  memcpy(ppu->part, head, sizeof head);
}

uint8_t ppu_read(Ppu*, uint8_t) { return 0; }
void ppu_write(Ppu*, uint8_t, uint8_t) {}
void ppu_saveload(Ppu* ppu, SaveLoadInfo* sli) { sli_transfer(sli, ppu->part, sizeof ppu->part); }

void ppu_rasterReset(void) {}
void ppu_rasterFieldBoundary(void) {}
void ppu_rasterRecord(uint16_t, int, uint8_t) {}
void ppu_wlog_note_reg(uint16_t, uint8_t) {}

}  // extern "C"

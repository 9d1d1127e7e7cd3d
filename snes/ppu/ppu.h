// The picture processor as the machine sees it: lifecycle, the $2100-$213F
// registers, its machine-stream part and the raster recorder hooks the beam
// and the bus call.
#pragma once
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Ppu Ppu;

// The machine's picture processor for the code that draws frames; null before it exists.
extern Ppu* g_ppu;

Ppu* ppu_init(void);
void ppu_free(Ppu* ppu);
void ppu_reset(Ppu* ppu);
uint8_t ppu_read(Ppu* ppu, uint8_t adr);
void ppu_write(Ppu* ppu, uint8_t adr, uint8_t value);
// "PPU0", u32 66,656, then the register file and the memories.
void ppu_saveload(Ppu* ppu, SaveLoadInfo* sli);

void ppu_rasterReset(void);
void ppu_rasterFieldBoundary(void);
void ppu_rasterRecord(uint16_t reg_addr, int line, uint8_t value);
void ppu_wlog_note_reg(uint16_t reg_addr, uint8_t value);

#ifdef __cplusplus
}  // extern "C"
#endif

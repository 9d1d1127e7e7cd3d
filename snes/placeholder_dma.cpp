// Placeholder for the DMA controller until its own code lands: no transfer
// runs (registers read 0, writes and starts are dropped). Its machine-stream
// block is real, legacy 216-byte form included, so streams keep their layout.
#include <stdlib.h>
#include <string.h>

#include "snes/dma.h"

extern "C" {

DmaVramNotifyHook g_vram_notify_hook = nullptr;

Dma* dma_init(Snes* snes) {
  Dma* dma = (Dma*)calloc(1, sizeof(Dma));
  if (dma) dma->snes = snes;
  return dma;
}

void dma_free(Dma* dma) { free(dma); }
void dma_reset(Dma*) {}
uint8_t dma_read(Dma*, uint16_t) { return 0; }
void dma_write(Dma*, uint16_t, uint8_t) {}
void dma_startDma(Dma*, uint8_t, bool) {}
bool dma_cycle(Dma*) { return false; }
void dma_initHdma(Dma*) {}
void dma_doHdma(Dma*) {}

uint8_t dma_hdma_pending_init_get(const Dma* dma) { return dma ? dma->hdmaInitPending : 0; }
void dma_hdma_pending_init_set(Dma* dma, uint8_t mask) {
  if (dma) dma->hdmaInitPending = mask;
}

void dma_saveload(Dma* dma, SaveLoadInfo* sli) {
  bool legacy = false;
  if (sli->peek) {
    uint8_t b[8];
    legacy = sli->peek(sli, kDmaLegacyStreamBlockSize, b, sizeof b) && memcmp(b, "PPU0\x60\x04\x01\x00", 8) == 0;
  }
  uint8_t zero[7] = {};
  sli_transfer(sli, dma->channel, sizeof dma->channel);
  if (!legacy) sli_transfer(sli, zero, 2);
  sli_transfer(sli, &dma->dmaTimer, sizeof dma->dmaTimer);
  sli_transfer(sli, &dma->dmaBusy, sizeof dma->dmaBusy);
  sli_transfer(sli, zero, legacy ? 3 : 7);
  if (legacy) dma->dmaBusy = dma->dmaBusy ? 1 : 0;
}

}  // extern "C"

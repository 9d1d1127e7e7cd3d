// The S-DD1 decompression chip, as far as the machine bus calls it.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Sdd1 Sdd1;

// Watches writes to the DMA channel registers $4300-$437F.
void sdd1_dma_channel_write(Sdd1* sdd1, uint32_t address, uint8_t value);

#ifdef __cplusplus
}  // extern "C"
#endif

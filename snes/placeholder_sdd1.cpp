// Placeholder for the S-DD1 chip until its own code lands: it watches nothing.
#include "snes/sdd1.h"

extern "C" void sdd1_dma_channel_write(Sdd1*, uint32_t, uint8_t) {}

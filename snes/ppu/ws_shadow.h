// The widescreen tile shadow's face to the VRAM write path: it learns tilemap
// cells from the game's own writes so that the margins can show them later.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called after every VRAM data write with the word address and the word's new
// value.
void WsShadowOnVramWrite(uint16_t word_address, uint16_t value);

#ifdef __cplusplus
}
#endif

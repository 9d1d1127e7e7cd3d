// The widescreen tile shadow's faces: the VRAM write path, through which it
// learns tilemap cells from the game's own writes, and the look-ups the
// background renderers make for tile columns outside the 256-column picture.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Called after every VRAM data write with the word address and the word's new
// value.
void WsShadowOnVramWrite(uint16_t word_address, uint16_t value);

// Layer 0 (BG1) or 1 (BG2) has a world map the renderers may ask.
bool WsShadowLayerActive(int layer);
// The tilemap entry for the tile column at screen x (background row by,
// background column bx), given the entry the console's own tilemap holds at
// word `address`: that default for columns on screen, a world-map entry in
// the margins.
uint16_t WsShadowTile(int layer, int x, int by, int bx, uint16_t address, uint16_t default_entry);
int32_t WsShadowWorldX(int layer);
int32_t WsShadowWorldY(int layer);
int32_t WsShadowScrollX(int layer);
int32_t WsShadowScrollY(int layer);
int32_t WsShadowPresentWorldY(int layer);

#ifdef __cplusplus
}
#endif

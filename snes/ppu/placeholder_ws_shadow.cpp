// PLACEHOLDER until the widescreen tile shadow lands: it learns nothing and
// knows no layer, so every margin tile column keeps the console's own
// tilemap entry (what a plain tilemap continuation shows).
#include "snes/ppu/ws_shadow.h"

extern "C" {

void WsShadowOnVramWrite(uint16_t word_address, uint16_t value) {
  (void)word_address;
  (void)value;
}

bool WsShadowLayerActive(int layer) {
  (void)layer;
  return false;
}

uint16_t WsShadowTile(int layer, int x, int by, int bx, uint16_t address, uint16_t default_entry) {
  (void)layer;
  (void)x;
  (void)by;
  (void)bx;
  (void)address;
  return default_entry;
}

int32_t WsShadowWorldX(int layer) { return (void)layer, 0; }
int32_t WsShadowWorldY(int layer) { return (void)layer, 0; }
int32_t WsShadowScrollX(int layer) { return (void)layer, 0; }
int32_t WsShadowScrollY(int layer) { return (void)layer, 0; }
int32_t WsShadowPresentWorldY(int layer) { return (void)layer, 0; }

}  // extern "C"

// PLACEHOLDER until the widescreen margin policies land: every layer is drawn
// plainly, continuing its tilemap into the margins, as a layer without a
// policy is.
#include "snes/ppu/ppu_render.h"

static void draw_plain(Ppu* ppu, uint16_t* target, int line, int screen, int layer, int bpp, uint16_t high,
                       uint16_t low, int mosaic) {
  if ((ppu->regs.bgmode >> (4 + layer)) & 1)
    PpuDrawBackgroundBig(ppu, target, line, screen, layer, bpp, high, low, mosaic);
  else if (mosaic && bpp == 2)
    PpuDrawBackground_2bpp_mosaic(ppu, target, line, screen, layer, high, low);
  else if (mosaic)
    PpuDrawBackground_4bpp_mosaic(ppu, target, line, screen, layer, high, low);
  else if (bpp == 2)
    PpuDrawBackground_2bpp(ppu, target, line, screen, layer, high, low);
  else
    PpuDrawBackground_4bpp(ppu, target, line, screen, layer, high, low);
}

extern "C" {

void PpuDrawBackground_2bpp_policy(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                                   uint16_t low, int mosaic) {
  draw_plain(ppu, target, line, screen, layer, 2, high, low, mosaic);
}

void PpuDrawBackground_4bpp_policy(Ppu* ppu, uint16_t* target, int line, int screen, int layer, uint16_t high,
                                   uint16_t low, int mosaic) {
  draw_plain(ppu, target, line, screen, layer, 4, high, low, mosaic);
}

}  // extern "C"

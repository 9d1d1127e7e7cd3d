// The PPU's view of the machine that owns it: the beam position for the H/V
// counter latch and the raster recorder's line codes, and the last HDMAEN.
#include "snes/ppu/ppu_internal.h"
#include "snes/snes.h"

Ppu* ppu_machine_ppu(void) { return g_snes ? g_snes->ppu : nullptr; }

bool ppu_is_machine_ppu(const Ppu* ppu) { return ppu && g_snes && g_snes->ppu == ppu; }

bool ppu_machine_beam(uint16_t* out_dot, uint16_t* out_line) {
  uint16_t dot = 0, line = 0;
  if (g_snes) {
    dot = g_snes->timing.dot;
    line = g_snes->timing.line;
  }
  if (out_dot) *out_dot = dot;
  if (out_line) *out_line = line;
  return g_snes != nullptr;
}

uint8_t ppu_machine_last_hdmaen(void) { return g_corvane_last_hdmaen; }

// The PPU's view of the machine that owns it.
#include "snes/ppu/ppu_internal.h"

// TEMPORARY until the machine lands: no machine.
Ppu* ppu_machine_ppu(void) { return nullptr; }
bool ppu_is_machine_ppu(const Ppu* ppu) { return ppu && ppu == ppu_machine_ppu(); }
bool ppu_machine_beam(uint16_t* out_dot, uint16_t* out_line) {
  if (out_dot) *out_dot = 0;
  if (out_line) *out_line = 0;
  return false;
}
uint8_t ppu_machine_last_hdmaen(void) { return 0; }

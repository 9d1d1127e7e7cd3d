// What the PPU needs of the machine that owns it, gathered in one place.
#pragma once
#include <stdint.h>

#include "snes/ppu/ppu.h"

// True when ppu is the machine's own (g_snes exists and owns it).
bool ppu_is_machine_ppu(const Ppu* ppu);
// True and the machine's beam position when a machine exists.
bool ppu_machine_beam(uint16_t* out_dot, uint16_t* out_line);
// The last value written to HDMAEN ($420C).
uint8_t ppu_machine_last_hdmaen(void);
// The machine's Ppu, or null.
Ppu* ppu_machine_ppu(void);
// Appends one entry to the register write log.
void ppu_wlog_append(uint16_t reg, uint8_t value);

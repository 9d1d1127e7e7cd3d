/*
 * Keeps the CPU register record: allocation, reset values, save states and conversion between the
 * flag bytes and the packed status byte P. The flags live one per byte, so cpu_getFlags and
 * cpu_setFlags are what joins and splits them.
 */
#include "snes/cpu.h"

#include <stdlib.h>

extern "C" {

Cpu* cpu_init(void) { return (Cpu*)calloc(1, sizeof(Cpu)); }

void cpu_free(Cpu* cpu) { free(cpu); }

void cpu_reset(Cpu* cpu) {
  if (!cpu) return;
  cpu->a = cpu->x = cpu->y = cpu->pc = cpu->dp = 0;
  cpu->sp = 0x0100;
  cpu->pb = cpu->db = 0;
  cpu->c = cpu->z = cpu->v = cpu->n = cpu->d = 0;
  // Starts in emulation mode with interrupts masked and 8-bit registers. pc is left at 0; no reset
  // vector is fetched here.
  cpu->i = cpu->xf = cpu->mf = cpu->e = 1;
}

void cpu_saveload(Cpu* cpu, SaveLoadInfo* sli) {
  sli_transfer(sli, cpu, sizeof(Cpu));
  if (sli_is_loading(sli)) {
    // Flag bytes become shifted bits of P; anything but 0/1 would corrupt it.
    uint8_t* flags[] = {&cpu->c, &cpu->z, &cpu->v, &cpu->n, &cpu->i, &cpu->d, &cpu->xf, &cpu->mf, &cpu->e};
    for (uint8_t* f : flags) *f = *f ? 1 : 0;
  }
}

// Right after cpu_reset, i, xf and mf are set, which gives 0x34.
uint8_t cpu_getFlags(const Cpu* cpu) {
  return (uint8_t)((cpu->c & 1) | (cpu->z & 1) << 1 | (cpu->i & 1) << 2 | (cpu->d & 1) << 3 | (cpu->xf & 1) << 4 |
                   (cpu->mf & 1) << 5 | (cpu->v & 1) << 6 | (cpu->n & 1) << 7);
}

void cpu_setFlags(Cpu* cpu, uint8_t p) {
  cpu->c = p & 1;
  cpu->z = (p >> 1) & 1;
  cpu->i = (p >> 2) & 1;
  cpu->d = (p >> 3) & 1;
  cpu->xf = (p >> 4) & 1;
  cpu->mf = (p >> 5) & 1;
  cpu->v = (p >> 6) & 1;
  cpu->n = (p >> 7) & 1;
  // Emulation mode forces 8-bit registers and a stack in page 1. Narrow index registers lose their
  // high bytes, as on the 65816.
  if (cpu->e) {
    cpu->xf = cpu->mf = 1;
    cpu->sp = (uint16_t)((cpu->sp & 0xFF) | 0x100);
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  } else if (cpu->xf) {
    cpu->x &= 0xFF;
    cpu->y &= 0xFF;
  }
}

}  // extern "C"

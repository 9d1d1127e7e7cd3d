// The machine's CPU register record: the first piece of every machine stream,
// transferred raw (24 bytes). It is not the register state generated code
// works on; that is the runtime's own record.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "snes/saveload.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Cpu {
  uint16_t a;
  uint16_t x;
  uint16_t y;
  uint16_t sp;
  uint16_t pc;
  uint16_t dp;
  uint8_t pb;
  uint8_t db;
  // One byte per flag, each 0 or 1.
  uint8_t c;
  uint8_t z;
  uint8_t v;
  uint8_t n;
  uint8_t i;
  uint8_t d;
  uint8_t xf;  // index registers 8-bit
  uint8_t mf;  // accumulator 8-bit
  uint8_t e;   // emulation mode
  uint8_t spare;
} Cpu;

Cpu* cpu_init(void);
void cpu_free(Cpu* cpu);
void cpu_reset(Cpu* cpu);
// One 24-byte transfer; on load every flag byte is normalised to 0 or 1.
void cpu_saveload(Cpu* cpu, SaveLoadInfo* sli);
uint8_t cpu_getFlags(const Cpu* cpu);
void cpu_setFlags(Cpu* cpu, uint8_t p);

#ifdef __cplusplus
}  // extern "C"
static_assert(sizeof(Cpu) == 24, "Cpu record is 24 bytes");
static_assert(offsetof(Cpu, pb) == 12);
static_assert(offsetof(Cpu, db) == 13);
static_assert(offsetof(Cpu, c) == 14);
static_assert(offsetof(Cpu, e) == 22);
#endif

/*
 * Runs the interpreter one opcode at a time and moves the machine's beam on by the time each
 * opcode took. The interpreter's bus accesses come back through two callbacks, which try the
 * attached LoROM image first and hand other addresses to the machine. Init clears the whole
 * driver, so attach the image after it, then reset before stepping.
 */
#include "tests/snes/support/bare_driver.h"

#include <string.h>

static bool lorom_hit(const BareDriver* d, uint32_t addr) {
  if (!d->lorom) return false;
  uint8_t bank = (uint8_t)(addr >> 16);
  if ((bank & 0xFE) == 0x7E) return false;  // work RAM
  if (bank & 0x40) return true;
  return (addr & 0x8000) != 0;
}

static uint32_t lorom_offset(const BareDriver* d, uint32_t addr) {
  uint32_t bank = (addr >> 16) & 0x7F;
  // The mask mirrors only because the size is a power of two: $81:8000 gives bank 1, offset $8000,
  // which a $8000-byte image folds to 0.
  return ((bank << 15) | (addr & 0x7FFF)) & (d->lorom_size - 1);
}

static uint8_t bd_read8(void* user, uint32_t addr) {
  BareDriver* d = (BareDriver*)user;
  if (lorom_hit(d, addr)) return d->lorom[lorom_offset(d, addr)];
  return snes_read(d->snes, addr);
}

static void bd_write8(void* user, uint32_t addr, uint8_t value) {
  BareDriver* d = (BareDriver*)user;
  if (lorom_hit(d, addr)) return;  // ROM
  snes_write(d->snes, addr, value);
}

int bare_driver_init(BareDriver* d, Snes* snes, uint32_t clocks_per_cycle) {
  // Cleared before the checks, so cpu is null after a refused init.
  memset(d, 0, sizeof *d);
  if (!snes || (clocks_per_cycle != 6 && clocks_per_cycle != 8)) return 0;
  d->snes = snes;
  d->clocks_per_cycle = clocks_per_cycle;
  d->cpu = interp816_init(d, bd_read8, bd_write8);
  return d->cpu != nullptr;
}

void bare_driver_free(BareDriver* d) {
  interp816_free(d->cpu);
  d->cpu = nullptr;
}

int bare_driver_attach_lorom(BareDriver* d, const uint8_t* rom, uint32_t size) {
  if (!rom) {
    d->lorom = nullptr;
    d->lorom_size = 0;
    return 1;
  }
  if (size < 0x8000 || (size & (size - 1))) return 0;
  d->lorom = rom;
  d->lorom_size = size;
  return 1;
}

void bare_driver_reset(BareDriver* d) {
  interp816_reset(d->cpu);
  // A flag already up at reset must not count as a rising edge in the first step.
  d->last_nmi_flag = d->snes->nmiFlag;
}

uint32_t bare_driver_step(BareDriver* d) {
  Snes* s = d->snes;
  int cycles = interp816_runOpcode(d->cpu);
  d->steps++;
  uint32_t want = (uint32_t)cycles * d->clocks_per_cycle;
  // The beam stops early when it raises an IRQ; keep going so the step's full
  // time is charged, the IRQ staying visible through TIMEUP.
  uint32_t charged = 0;
  while (charged < want) {
    uint32_t run = snes_advance_master_cycles(s, want - charged);
    // A beam that does not move would hang the loop; the step then charges less than it wanted.
    if (run == 0) break;
    charged += run;
  }
  if (s->nmiFlag && !d->last_nmi_flag && s->timing.nmiEnabled) d->cpu->nmi_pending = 1;
  d->last_nmi_flag = s->nmiFlag;
  d->cpu->irq_pending = s->timing.timeUp && (s->timing.hIrqEnabled || s->timing.vIrqEnabled);
  return charged;
}

uint64_t bare_driver_run(BareDriver* d, uint64_t max_steps, bool (*stop)(void* user), void* user) {
  uint64_t n = 0;
  while (n < max_steps) {
    bare_driver_step(d);
    n++;
    if (stop && stop(user)) break;
  }
  return n;
}

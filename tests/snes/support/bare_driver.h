// A bare driver for tests: steps an Interp816 over the machine's bus
// (snes_read / snes_write) and charges a fixed number of master clocks per CPU
// cycle, so assembled test ROMs can run before the runtime's interpreter bridge
// exists. NMI is raised on the rising edge of the machine's NMI flag while
// NMITIMEN enables it; IRQ follows TIMEUP as a level.
//
// Until the cartridge loader serves ROM through the machine, the driver can
// serve a LoROM image itself: banks $00-$7D and $80-$FF, offsets $8000-$FFFF
// (and the whole of banks $40-$7D / $C0-$FF), mirrored to the image size.
// Every other address goes to the machine.
#pragma once
#include <stdint.h>

#include "snes/interp816.h"
#include "snes/snes.h"

typedef struct BareDriver {
  Snes* snes;
  Interp816* cpu;
  uint32_t clocks_per_cycle;  // 6 or 8
  const uint8_t* lorom;       // optional, the caller's; size a power of two >= $8000
  uint32_t lorom_size;
  uint8_t last_nmi_flag;
  uint64_t steps;
} BareDriver;

// Returns 1, or 0 when the context cannot be created or clocks_per_cycle is not 6 or 8.
int bare_driver_init(BareDriver* d, Snes* snes, uint32_t clocks_per_cycle);
void bare_driver_free(BareDriver* d);
// Serve cartridge ROM from this LoROM image (null to route everything to the machine).
// Returns 0 when the size is not a power of two of at least $8000.
int bare_driver_attach_lorom(BareDriver* d, const uint8_t* rom, uint32_t size);
// Resets the processor (PC from the reset vector).
void bare_driver_reset(BareDriver* d);
// One interpreter step; advances the machine and returns the master clocks charged.
uint32_t bare_driver_step(BareDriver* d);
// Steps until stop(user) answers true (checked after each step) or max_steps
// have run; returns the steps taken.
uint64_t bare_driver_run(BareDriver* d, uint64_t max_steps, bool (*stop)(void* user), void* user);

// Parts of the machine and host the runtime calls that are built separately:
// MSU-1 (snes/msu1.h), the SA-1's and CX4's CPU windows, and the mod audio mixer.
#pragma once
#include <stdint.h>

#include "snes/msu1.h"
#include "snes/saveload.h"
#include "snes/superfx.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Sa1 Sa1;
typedef struct Cx4 Cx4;
typedef struct Sdd1 Sdd1;

uint8_t sa1_cpu_read(Sa1* sa1, uint8_t bank, uint16_t address, uint8_t open_bus);
uint8_t* cx4_ram_ptr(Cx4* cx4, uint32_t addr24);
// The CX4's clock part (its last master-clock value, 8 bytes) in either direction;
// the execution-state stream carries it. A null core or stream transfers nothing.
void cx4_saveload_clock(Cx4* cx4, SaveLoadInfo* sli);
// The coprocessors' interrupt lines toward the main CPU (false for null; the
// SuperFX's is superfx_irq_line in snes/superfx.h), and the S-DD1's register read-back.
bool cx4_irq_pending(Cx4* cx4);
bool sa1_cpu_irq_pending(Sa1* sa1);
uint8_t sdd1_read(Sdd1* sdd1, uint16_t address);

// Silences every mod-audio voice (takes the APU lock).
void snes_mod_audio_stop_all(void);
// Adds the voices mods are playing into frames x channels samples, in place,
// with clamping; the caller holds the APU lock.
void snes_mod_audio_mix(int16_t* out, int frames, int output_rate, int channels);

#ifdef __cplusplus
}
#endif

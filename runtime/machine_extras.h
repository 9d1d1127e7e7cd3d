// Parts of the machine and host the runtime calls that are built separately:
// MSU-1 (snes/msu1.h), the SA-1 (snes/sa1.h), the S-DD1 (snes/sdd1.h), the
// CX4 (snes/cx4.h), the SuperFX's interrupt line and job log, and the mod
// audio mixer.
#pragma once
#include <stdint.h>

#include "game/mod_audio.h"  // snes_mod_audio_stop_all, snes_mod_audio_mix
#include "snes/cx4.h"
#include "snes/msu1.h"
#include "snes/sa1.h"
#include "snes/saveload.h"
#include "snes/sdd1.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct SuperFx SuperFx;

// The SuperFX's interrupt line toward the main CPU (false for null).
bool superfx_irq_line(const SuperFx* superfx);
// One job of the SuperFX job log: master clocks at its start and stop (0 while
// running) and its 24-bit start address.
typedef struct SuperFxJob {
  uint64_t start_master;
  uint64_t stop_master;
  uint32_t pc24;
} SuperFxJob;
// Copies the newest jobs, oldest first, at most max and at most 4,096; returns
// the number copied (0 when the log is empty or max is not positive).
int superfx_job_log(SuperFxJob* out, int max);

#ifdef __cplusplus
}
#endif

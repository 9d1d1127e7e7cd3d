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
#include "snes/superfx.h"

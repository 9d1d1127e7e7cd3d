// PLACEHOLDER until the host's mod audio mixer lands: no voices to stop or mix.
#include "runtime/machine_extras.h"

extern "C" void snes_mod_audio_stop_all(void) {}
extern "C" void snes_mod_audio_mix(int16_t*, int, int, int) {}

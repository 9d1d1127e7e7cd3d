#include "mods/mod_services.h"

// Text translation is not built yet, so a VRAM write has nothing to mark.
extern "C" void snes_text_xlate_on_vram_write_c(uint32_t) {}

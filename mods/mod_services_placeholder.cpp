// PLACEHOLDER until the mod runtime lands: every query answers "none".
#include "mods/mod_services.h"

extern "C" {
void snes_mod_runtime_frame_tick_c(void) {}
int snes_mod_runtime_synthetic_sram_size_c(void) { return 0; }
int snes_mod_runtime_filter_apu_write_c(uint32_t, uint8_t) { return 0; }
int snes_mod_runtime_feature_enabled_c(const char*, const char*) { return 0; }
int snes_mod_runtime_resource_path_c(const char*, const char*, const char*, char* out, size_t capacity) {
  // The buffer becomes an empty string even though the result is 0, so a caller that reads it
  // anyway finds terminated text; capacity 0 writes nothing.
  if (out && capacity) out[0] = 0;
  return 0;
}
void snes_text_xlate_on_vram_write_c(uint32_t) {}
}

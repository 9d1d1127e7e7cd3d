// The mod runtime's and the text-translation engine's face to the machine, the
// picture processor and the runtime. Flat C functions; every query answers
// "none" (0, empty) until the mod runtime is initialised.
#pragma once
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

void snes_mod_runtime_frame_tick_c(void);
int snes_mod_runtime_synthetic_sram_size_c(void);
int snes_mod_runtime_filter_apu_write_c(uint32_t address, uint8_t value);
int snes_mod_runtime_feature_enabled_c(const char* package_id, const char* feature_id);
int snes_mod_runtime_resource_path_c(const char* package_id, const char* feature_id, const char* resource_name,
                                     char* out, size_t capacity);
void snes_text_xlate_on_vram_write_c(uint32_t vram_word_address);

#ifdef __cplusplus
}
#endif

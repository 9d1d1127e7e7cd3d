// The runtime's registry of game variants, as far as the mod runtime reaches
// it: package-declared variants are withdrawn and declared again each time the
// mod selection is published.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct SnesVariant;

typedef struct SnesDeclaredBootPoke {
  uint32_t address;  // bus address
  uint8_t value;
} SnesDeclaredBootPoke;

// The package-declared part of a variant. Text fields hold terminated text, cut
// to fit; a digest counts only with its flag set.
typedef struct SnesDeclaredVariant {
  char id[64];
  char display_name[64];
  char module[64];
  char save_namespace[64];
  char selector_group[64];
  int32_t selector_order;
  uint32_t selector_enabled;      // 0 or 1
  uint32_t selector_wram_offset;  // offered while work RAM here holds selector_value
  uint8_t selector_value;
  char package_id[64];
  char feature_id[64];
  char source_rom[64];  // resource id of the source ROM; empty = the launched ROM
  uint8_t source_sha256[32];
  uint32_t has_source_sha256;
  char patch_path[1024];  // empty = no patch
  uint8_t patch_sha256[32];
  uint32_t has_patch_sha256;
  SnesDeclaredBootPoke boot_pokes[8];
  uint32_t boot_poke_count;
  uint32_t boot_entry;
} SnesDeclaredVariant;

// Declares (or replaces, by id) a package variant; the registry's row, or null
// when it was refused (empty id, a built-in's id, registry full).
struct SnesVariant* snes_variant_register_declared(const SnesDeclaredVariant* declared);
// Removes every package-declared variant; built-in variants stay in order.
void snes_variant_clear_declared(void);

#ifdef __cplusplus
}
#endif

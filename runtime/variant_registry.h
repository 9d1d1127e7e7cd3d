// Game variants: the playable forms of the game. A builtin variant is the
// title's own program, registered by the game; a package variant comes from a
// mod package (a different or patched ROM image, with or without a generated
// program module of its own). Each names its program module, a save namespace
// with three save profiles, and a selector group in which variants can be
// swapped in game through a small overlay.
//
// The mod runtime withdraws and declares the package variants each time the mod
// selection is published; the host prepares the chosen variant (module, boot
// policy, hook table, save root, remembered choice) and runs the selector.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "runtime/common_rtl.h"
#include "runtime/dispatch.h"
#include "runtime/frame_driver.h"

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kVariantCapacity = 32,
  kVariantBindingCapacity = 16,
  kVariantTextSize = 64,
  kVariantPatchPathSize = 1024,
  kVariantStatusSize = 160,
  kVariantSaveDirSize = 96,  // at most 95 characters
  kVariantProfiles = 3,
};

typedef struct SnesVariant {
  char id[kVariantTextSize];
  char label[kVariantTextSize];
  char module_id[kVariantTextSize];
  char save_namespace[kVariantTextSize];
  char group[kVariantTextSize];
  int32_t order;
  // The selector is offered while work RAM at wram_offset holds wram_value.
  int32_t condition_enabled;
  int32_t wram_offset;  // valid below $20000
  uint8_t wram_value;
  // The declared part (package variants).
  char package_id[kVariantTextSize];
  char feature_id[kVariantTextSize];
  char source_rom[kVariantTextSize];  // resource name; empty = the launched ROM
  uint8_t source_sha256[32];
  uint32_t has_source_sha256;
  char patch_path[kVariantPatchPathSize];  // empty = no patch
  uint8_t patch_sha256[32];
  uint32_t has_patch_sha256;
  SnesGenericBootPolicy boot;
  uint32_t builtin;
  uint32_t available;
  char status[kVariantStatusSize];  // empty when usable, else why not
  const SnesProgramModule* module;  // null when the build has no such module
} SnesVariant;

typedef struct SnesDeclaredBootPoke {
  uint32_t address;  // bus address
  uint8_t value;
} SnesDeclaredBootPoke;

// The package-declared part of a variant as the mod runtime hands it over. Text
// fields hold terminated text, cut to fit; a digest counts only with its flag set.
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

// ---- Registry -------------------------------------------------------------------
SnesVariant* snes_variant_register_builtin(const char* id, const char* label, const char* module_id,
                                           const char* group, int32_t order, int32_t condition_enabled,
                                           int32_t wram_offset, uint8_t wram_value);
// Declares (or replaces, by id) a package variant; the registry's row, or null
// when it was refused (empty id, a builtin's id, registry full). A variant whose
// id or save namespace cannot name a save folder is kept, unavailable, with the
// reason as its status.
SnesVariant* snes_variant_register_declared(const SnesDeclaredVariant* declared);
// Removes every package-declared variant; builtin variants stay in order.
void snes_variant_clear_declared(void);
uint32_t snes_variant_count(void);
SnesVariant* snes_variant_at(uint32_t index);
SnesVariant* snes_variant_find(const char* id);
SnesVariant* snes_variant_active(void);
int snes_variant_active_profile(void);

void snes_variant_bind_game_info(const char* module_id, const RtlGameInfo* info);
// The table bound to the variant's module, else the generic frame driver's.
const RtlGameInfo* snes_variant_game_info_for(const SnesVariant* variant);

// ---- Availability and preparation ----------------------------------------------
// Recomputes every variant's availability against the launched ROM: a package
// variant is checked (its feature enabled, its module built, its source ROM and
// patch read and matched against their digests); why not goes to its status.
void snes_variant_refresh(const uint8_t* rom, size_t size);
// Sets the variant up for play. The image is the launched ROM itself for a
// builtin (patched 0) and a new allocation the caller frees for a package
// variant (patched 1). 0 with the message in err on failure.
int snes_variant_prepare(const char* id, int profile, const uint8_t* rom, size_t size, const uint8_t** out_image,
                         size_t* out_size, int* out_patched, char* err, size_t err_size);
// The save folder of a variant's profile under base ("saves" when empty);
// characters written, or 0 with an empty buffer when it cannot be named whole.
int snes_variant_save_root(const SnesVariant* variant, int profile, const char* base, char* buf, size_t size);
int snes_variant_load_last_selection(const char* root, char* id_buf, size_t id_size, int* out_profile);
int snes_variant_store_last_selection(const char* root, const SnesVariant* variant, int profile);
// Empty when the text can name a folder, else why not.
const char* snes_variant_folder_name_problem(const char* text);

// ---- In-game selector ------------------------------------------------------------
void snes_variant_selector_sync(void);
uint32_t snes_variant_selector_filter_input(uint32_t pad_word, const uint8_t* wram);
int snes_variant_selector_take_switch(SnesVariant** out_variant, int* out_profile);
void snes_variant_selector_draw(uint32_t* pixels, int pitch_bytes, int width, int height);
int snes_variant_selector_visible(void);
int snes_variant_selector_highlight_index(void);
int snes_variant_selector_highlight_profile(void);

// Tests: empty the registry, bindings, base root and selector.
void snes_variant_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

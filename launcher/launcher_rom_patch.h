// ROM patches: IPS, IPS32 and BPS applied in memory, and the patched-ROM cache
// that hands the game a patched copy of the verified game file.
//
// The appliers take untrusted patch files: every offset and length is checked
// against the patch and ROM sizes before use, outputs are capped at
// kRomPatchMaxOutput, and a failure frees everything and leaves *out untouched.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "launcher/launcher_model.h"

// Largest output an applier makes (and largest file lm_read_whole_file reads).
inline constexpr size_t kRomPatchMaxOutput = (size_t)64 << 20;

enum { ROM_PATCH_UNKNOWN = 0, ROM_PATCH_IPS = 1, ROM_PATCH_IPS32 = 2, ROM_PATCH_BPS = 3 };

// On success *out is a new buffer (free() it) of *out_len bytes.
bool rom_patch_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, uint8_t** out,
                     size_t* out_len);
int ips_detect_format(const uint8_t* patch, size_t len);
bool ips_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, uint8_t** out,
               size_t* out_len);
bool bps_apply(const uint8_t* rom, size_t rom_len, const uint8_t* patch, size_t patch_len, uint8_t** out,
               size_t* out_len);
// One BPS variable-length number from patch[*pos] up to limit; false when it
// runs past limit, is longer than 10 bytes or does not fit 64 bits.
bool bps_read_number(const uint8_t* patch, size_t limit, size_t* pos, uint64_t* value);

// Whole file into a new buffer (at least 1 byte allocated; free() it); false for
// files that cannot be read or are larger than kRomPatchMaxOutput.
bool lm_read_whole_file(const char* path, uint8_t** buf, size_t* len);
// The last path component's extension with its dot when shorter than 13
// characters, else ".rom".
const char* lm_path_extension(const char* path);

void launcher_model_set_rom_patch(LauncherModel* model, const char* path);
void launcher_model_clear_rom_patch(LauncherModel* model);
void launcher_model_toggle_rom_patch(LauncherModel* model);
// Before the game starts: 1 when it may start with the effective path (patched
// or not), 0 with the reason in rom_patch_status.
int launcher_model_prepare_rom_patch(LauncherModel* model);

// The game file the user means: setting it (size label, header skip, digest
// checks), disc verification, the multi-disc set, and the sidecar files that
// remember the choice between runs ("rom.cfg", "disc.cfg", "bios.cfg").
//
// Paths compare byte for byte (the file systems this runs on are case-sensitive);
// sidecars are one path per line, each ending in LF, and are replaced durably.
#pragma once
#include <stddef.h>

#include "launcher/launcher_model.h"

// Largest game file that is read and hashed; a bigger one counts as not matching.
inline constexpr size_t kLauncherGameFileMax = (size_t)64 << 20;

// Sets the game file (NULL or "" clears it). A path ending in ".sbi" is the
// sub-channel file of the current disc instead and goes to the sbi_attach hook.
// Returns the new msu1_patch_pending, or the attach step's result.
int launcher_model_set_rom(LauncherModel* model, const char* path);
const char* launcher_model_rom_path(const LauncherModel* model);
// The prepared (patched) game file when there is one, else the game file.
const char* launcher_model_effective_rom_path(const LauncherModel* model);
// 1 when a game is set, at least one digest kind is expected, and every expected kind matched.
int launcher_model_rom_verified(const LauncherModel* model);

// The disc set.
int launcher_model_disc_count(const LauncherModel* model);
int launcher_model_disc_selected(const LauncherModel* model);
int launcher_model_disc_number(const LauncherModel* model, int index);
const char* launcher_model_disc_label(LauncherModel* model, int index);
const char* launcher_model_disc_path(const LauncherModel* model, int index);
const char* launcher_model_disc_suggested_name(const LauncherModel* model, int index);
int launcher_model_disc_ready(const LauncherModel* model, int index);
int launcher_model_discs_ready_count(const LauncherModel* model);
void launcher_model_select_disc(LauncherModel* model, int index);
int launcher_model_set_disc_path(LauncherModel* model, int index, const char* path);
// Fills the paths of missing discs from the first disc found ("Disc 1" -> "Disc 2");
// returns how many were filled.
int launcher_model_autofill_sibling_discs(LauncherModel* model);

// Writes rom.cfg where lm_write_sidecar puts it, disc.cfg and bios.cfg in the
// working and executable's folders, all three in the relaunch folder, and calls
// the configuration's persist hooks.
void lm_persist_setup_sidecars(LauncherModel* model);
// The remembered path of a sidecar (the executable's folder first, then the
// working folder) when it names a readable file: 1 and out (1024 bytes) filled.
int lm_try_cached_rom_name(const char* name, char* out);
int lm_cache_candidate_path(const char* folder, const char* name, char* buf, size_t cap);
// Writes "value\n" into folder/name (the name alone without a folder); an empty
// or NULL value deletes the file. 1 when the file was written (or is gone).
int lm_write_sidecar_in_dir(const char* folder, const char* name, const char* value);
// The one place a sidecar lives, the game program's own: beside the executable,
// or in the working folder when the executable's folder is unknown or cannot
// be written. Written as lm_write_sidecar_in_dir does; 1 when it was.
int lm_write_sidecar(const char* name, const char* value);
// 1 when both texts are non-NULL and equal ignoring ASCII case.
int lps_streq_ci(const char* a, const char* b);

// The executable's folder (no trailing separator, at most 1023 characters);
// 1 on success. Tests point it at a folder of their own with the override
// (NULL restores the real folder).
int lm_exe_dir(char* out, size_t cap);
void lm_set_exe_dir_override(const char* folder);
// 1 when the path names a regular file that opens for reading.
int lm_file_readable(const char* path);
// The absolute form of a path (the working folder joined to a relative path,
// "." and ".." folded); 1 when it fits.
int lm_absolute_path(const char* path, char* out, size_t cap);

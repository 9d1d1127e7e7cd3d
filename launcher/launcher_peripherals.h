// Save media and peripheral operations: memory-card slots, the multitap and its
// analog option, the virtual stylus, Transfer Paks, the audio device, the
// battery save's import and clear, MSU-1 audio and its one-time ROM patch, the
// solar sensor inputs, integer scaling, HD packs and the light gun.
//
// Like the option operations, each works on the model's live settings and does
// nothing while the capability that offers it is off.
#pragma once
#include "launcher/launcher_model.h"

// ---- Memory cards (card 0 or 1) ----
void launcher_model_set_memcard_path(LauncherModel* model, int card, const char* path);
void launcher_model_toggle_memcard(LauncherModel* model, int card);
// Bit i set when block i (0..14) of the card is in use.
int launcher_model_memcard_blocks_used(const LauncherModel* model, int card);
// Formats a blank card at path and selects it: 1 when the card is in place
// (or the card number is above 1), 0 for an empty path, -1 when formatting failed
// (the card's path is then unchanged).
int launcher_model_new_memcard(LauncherModel* model, int card, const char* path);

// ---- Players, multitap, stylus ----
bool launcher_model_multitap_available(const LauncherModel* model);
bool launcher_model_multitap_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap(LauncherModel* model);
// How many players the pages show (1..8; 1 for a NULL model).
int launcher_model_visible_player_count(const LauncherModel* model);
bool launcher_model_multitap_analog_available(const LauncherModel* model);
bool launcher_model_multitap_analog_enabled(const LauncherModel* model);
void launcher_model_toggle_multitap_analog(LauncherModel* model);
bool launcher_model_virtual_stylus_available(const LauncherModel* model);
bool launcher_model_virtual_stylus_enabled(const LauncherModel* model);
void launcher_model_toggle_virtual_stylus(LauncherModel* model);

// ---- Transfer Paks (port below launcher_model_pak_ports) ----
void launcher_model_set_tpak_rom(LauncherModel* model, int port, const char* path);
void launcher_model_set_tpak_save(LauncherModel* model, int port, const char* path);
void launcher_model_clear_tpak(LauncherModel* model, int port);
bool launcher_model_tpak_enabled(const LauncherModel* model, int port);
void launcher_model_toggle_tpak(LauncherModel* model, int port);

// ---- Audio device, battery save, MSU-1 ----
void launcher_model_set_audio_device(LauncherModel* model, const char* name);
const char* launcher_model_audio_device_label(const LauncherModel* model);
// Replaces the battery save with the file at path, keeping the old save as
// "<save>.bak". Both files are written through the durable replace, and nothing
// is replaced when the backup could not be made.
void launcher_model_import_sram(LauncherModel* model, const char* path);
// Moves the battery save to "<save>.bak" (nothing when there is no save).
void launcher_model_clear_sram(LauncherModel* model);
void launcher_model_toggle_msu1(LauncherModel* model);
void launcher_model_set_msu1_dir(LauncherModel* model, const char* path);
// Writes a patched copy of the game file beside it ("rom.msu1.sfc" for
// "rom.sfc"; the original is never changed) and loads that copy.
void launcher_model_apply_msu1_patch(LauncherModel* model);
void launcher_model_skip_msu1_patch(LauncherModel* model);
// The patched copy's path for a game file: 1 when it fits (at most 599 characters).
int lm_msu1_target_path(const char* game_path, char* out, size_t cap);

// ---- Solar sensor, scaling, HD packs, light gun ----
void launcher_model_set_solar_zip(LauncherModel* model, const char* text);
void launcher_model_set_solar_country(LauncherModel* model, const char* text);
void launcher_model_set_solar_source(LauncherModel* model, int source);
void launcher_model_set_solar_manual_step(LauncherModel* model, int step);
void launcher_model_set_solar_full_sun(LauncherModel* model, int watts);
void launcher_model_toggle_integer_scale(LauncherModel* model);
void launcher_model_toggle_hdpack(LauncherModel* model);
void launcher_model_set_hdpack_dir(LauncherModel* model, const char* path);
void launcher_model_toggle_zapper_mouse(LauncherModel* model);
void launcher_model_toggle_zapper_crosshair(LauncherModel* model);

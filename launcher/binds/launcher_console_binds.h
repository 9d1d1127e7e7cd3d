// The binding stores of the consoles other than the SNES — PlayStation
// keybinds.ini and input.ini, N64 input.cfg and its pad-binds file, NES
// keybinds.ini, Genesis settings.ini and Game Boy runtime_prefs.ini — as the
// binding dispatch, the capture routing and the controller view reach them.
// Players, devices, inputs and slots are 0-based here; every path is the
// store's file (the dispatch gives the binds path or its sibling input.ini).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "launcher/binds/launcher_zor_binds.h"

struct LauncherModel;

// ---- PlayStation ("zor"): keyboard store, players 0..4, inputs 0..23 ----
void lark_zor_binds_init(const char* path);
// slot 1 the alternate key, any other the primary; 0 outside the ranges.
uint32_t lark_zor_binds_get_slot(const char* path, int player, int input, int slot);
void lark_zor_binds_set_slot(const char* path, int player, int input, int slot, uint32_t key);
void lark_zor_binds_reset(const char* path, int player);
// The PlayStation pad store (input.ini beside keybinds.ini).
void lark_zor_pad_binds_init(const char* path);
void lark_zor_pad_binds_label(const char* path, const char* guid, int field, char* out, size_t capacity);
void lark_zor_pad_binds_set(const char* path, const char* guid, int field, int kind, int code, int direction);
void lark_zor_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void lark_zor_pad_binds_reset(const char* path, const char* guid);
// The launcher's PlayStation operations (players 1..8 unless said).
void launcher_binds_hydrate_zor_pad_names(LauncherModel* model);
void launcher_binds_apply_zor_pad_profile(LauncherModel* model, int player_index);
void launcher_binds_rename_zor_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_save_zor_gamepad(LauncherModel* model, int player);
void launcher_binds_save_zor_keyboard(LauncherModel* model, int player);
void launcher_binds_delete_zor_gamepad(LauncherModel* model, int player);
int launcher_binds_zor_known_count(void);
int launcher_binds_zor_known_at(int index, char* guid_out, size_t guid_capacity, char* name_out, size_t name_capacity);
int launcher_binds_zor_name_is_custom(const char* guid);

// ---- N64: input.cfg, device 0 keyboard / 1 pad, inputs 0..17, slots 0..1 ----
void lark_n64_binds_init(const char* path);
void lark_n64_binds_get(const char* path, int device, int input, int slot, int* kind, int* code);
void lark_n64_binds_set(const char* path, int device, int input, int slot, int kind, int code);
void lark_n64_binds_reset_device(const char* path, int device);
void lark_n64_binds_label(int kind, int code, char* out, size_t capacity);
void lark_n64_pad_binds_path(const char* input_cfg_path, char* out, size_t capacity);
void lark_n64_pad_binds_init(const char* path);
void lark_n64_pad_binds_source(const char* path, const char* guid, int field, char* out, size_t capacity);
void lark_n64_pad_binds_set(const char* path, const char* guid, int field, int kind, int code, int direction);
void lark_n64_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void lark_n64_pad_binds_reset(const char* path, const char* guid);
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);

// ---- NES: keybinds.ini in the NES layout, players 0..3, inputs 0..7 ----
void lark_nes_binds_init(const char* path);
uint32_t lark_nes_binds_get(const char* path, int player, int input);
void lark_nes_binds_set(const char* path, int player, int input, uint32_t scancode);
void lark_nes_binds_reset(const char* path, int player);
void lark_nes_zapper_get(const char* path, bool* mouse, bool* crosshair);
// The 3D-camera keys (actions 0..11) with their labels in the model.
void launcher_binds_set_camera(LauncherModel* model, int action, int key_code);
void launcher_binds_reset_camera(LauncherModel* model);
void launcher_binds_refresh_camera(LauncherModel* model);

// ---- Genesis: settings.ini, players 0..3, buttons 0..11 ----
void lark_genesis_binds_init(const char* path);
uint32_t lark_genesis_binds_get_key(const char* path, int player, int button);
void lark_genesis_binds_get_pad(const char* path, int player, int button, int* kind, int* code, int* direction);
void lark_genesis_binds_set_key(const char* path, int player, int button, uint32_t scancode);
void lark_genesis_binds_set_pad(const char* path, int player, int button, int kind, int code, int direction);
void lark_genesis_binds_reset(const char* path, int player);
void genesis_pad_label(int kind, int code, int direction, char* out);  // out holds 32

// ---- Game Boy: runtime_prefs.ini, actions 0..7, slots 0..1 ----
void lark_gb_binds_init(const char* path);
uint32_t lark_gb_binds_get_slot(const char* path, int action, int slot);
int lark_gb_binds_set_slot(const char* path, int action, int slot, uint32_t key);
void lark_gb_binds_reset(const char* path);

// The binding stores of the consoles other than the SNES — PlayStation
// keybinds.ini and input.ini, N64 input.cfg and its pad-binds file, NES
// keybinds.ini, Genesis settings.ini and Game Boy runtime_prefs.ini — as the
// binding dispatch, the capture routing and the controller view reach them.
// Players, devices, inputs and slots are 0-based here; every path is the
// store's file (the dispatch gives the binds path or its sibling input.ini).
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "launcher/binds/lark_pad_binds.h"
#include "launcher/binds/launcher_zor_binds.h"

struct LauncherModel;

// Every store loads itself on first use with the path of that call, and again
// when a later call names another file. Each line reader skips a line longer
// than its limit whole; a file that exists but cannot be read is never
// replaced, and whole-file rewrites go through the durable replace.

// ---- PlayStation ("zor"): keyboard store, players 0..4, inputs 0..23 ----
enum { LARK_ZOR_KB_PLAYERS = 5, LARK_ZOR_INPUTS = 24 };
// "up", "down", ... "rs_right": the keybinds.ini names and the pad fields.
extern const char* const kZorKbKeyName[LARK_ZOR_INPUTS];
extern const LarkPadBindsSpec kZorPadSpec;
// Reads keybinds.ini (null: "keybinds.ini"); a missing or empty file, or one in
// another console's layout, is written from the defaults.
void lark_zor_binds_init(const char* path);
uint32_t lark_zor_binds_get(const char* path, int player, int input);
// slot 1 the alternate key, any other the primary; 0 outside the ranges.
uint32_t lark_zor_binds_get_slot(const char* path, int player, int input, int slot);
// Setting a slot to the key the other slot holds clears the other slot; the
// file is rewritten. 1 when it was written.
int lark_zor_binds_set(const char* path, int player, int input, uint32_t key);
int lark_zor_binds_set_slot(const char* path, int player, int input, int slot, uint32_t key);
int lark_zor_binds_save(const char* path);
int lark_zor_binds_reset(const char* path, int player);
int zor_kb_write_ini(const char* path);
// SDL's scancode names, the aliases of larkspur_key_from_name, "lalt", "ralt",
// "comma", "keypad comma" (the names this store writes for the comma keys),
// "mouse1".."mouse5" and "lmb"/"mmb"/"rmb" (513..515); 0 for anything else.
uint32_t zor_kb_name_to_scancode(const char* name);
// For tests: the store unloaded and back at its defaults.
void lark_zor_binds_forget(void);
// The PlayStation pad store (input.ini beside keybinds.ini).
void lark_zor_pad_binds_init(const char* path);
void lark_zor_pad_binds_label(const char* path, const char* guid, int field, char* out, size_t capacity);
void lark_zor_pad_binds_set(const char* path, const char* guid, int field, int kind, int code, int direction);
void lark_zor_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void lark_zor_pad_binds_reset(const char* path, const char* guid);
void lark_zor_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void lark_zor_pad_binds_rename(const char* path, const char* guid, const char* name);
void lark_zor_pad_binds_delete(const char* path, const char* guid);
int lark_zor_pad_binds_known_count(const char* path);
int lark_zor_pad_binds_known_at(const char* path, int index, char* guid_out, size_t guid_capacity, char* name_out,
                                size_t name_capacity);
void lark_zor_pad_binds_name(const char* path, const char* guid, char* out, size_t capacity);
int lark_zor_pad_binds_name_is_custom(const char* path, const char* guid);
int lark_zor_pad_binds_deadzone(const char* path, const char* guid);
// 1 when another player (0-based index) on Gamepad has this non-empty GUID.
int zor_guid_claimed_by_other(const LauncherModel* model, int player_index, const char* guid);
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
enum { LARK_N64_INPUTS = 18 };
extern const char* const kN64InputKey[LARK_N64_INPUTS];
extern const LarkPadBindsSpec kN64PadSpec;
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
void lark_n64_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void lark_n64_pad_binds_rename(const char* path, const char* guid, const char* name);
void lark_n64_pad_binds_delete(const char* path, const char* guid);
int lark_n64_pad_binds_known_count(const char* path);
int lark_n64_pad_binds_known_at(const char* path, int index, char* guid_out, size_t guid_capacity, char* name_out,
                                size_t name_capacity);
void lark_n64_pad_binds_name(const char* path, const char* guid, char* out, size_t capacity);
int lark_n64_pad_binds_name_is_custom(const char* path, const char* guid);
int lark_n64_pad_binds_deadzone(const char* path, const char* guid);
void lark_n64_binds_forget(void);
void launcher_binds_save_n64_gamepad(LauncherModel* model, int player);
void launcher_binds_rename_n64_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_n64_gamepad(LauncherModel* model, int player);

// ---- NES: keybinds.ini in the NES layout, players 0..3, inputs 0..7 ----
void lark_nes_binds_init(const char* path);
uint32_t lark_nes_binds_get(const char* path, int player, int input);
void lark_nes_binds_set(const char* path, int player, int input, uint32_t scancode);
void lark_nes_binds_reset(const char* path, int player);
void lark_nes_zapper_get(const char* path, bool* mouse, bool* crosshair);
void lark_nes_zapper_set(const char* path, bool mouse, bool crosshair);
uint32_t lark_nes_camera_bind_get(const char* path, int action);
void lark_nes_camera_bind_set(const char* path, int action, uint32_t scancode);
void lark_nes_camera_bind_reset(const char* path);
void lark_nes_binds_forget(void);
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
int gen_button_by_name(const char* name);
void lark_genesis_binds_forget(void);

// ---- Game Boy: runtime_prefs.ini, actions 0..7, slots 0..1 ----
void lark_gb_binds_init(const char* path);
uint32_t lark_gb_binds_get(const char* path, int action);
uint32_t lark_gb_binds_get_slot(const char* path, int action, int slot);
// 0 when stored; non-zero (nothing changed) for an action, slot or key (512
// and above) out of range. The key leaves every other place that held it.
int lark_gb_binds_set_slot(const char* path, int action, int slot, uint32_t key);
int lark_gb_binds_set(const char* path, int action, uint32_t key);
void lark_gb_binds_reset(const char* path);
void lark_gb_binds_forget(void);

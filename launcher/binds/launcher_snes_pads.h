// SNES gamepad layouts in config.ini: [GamepadMap] Controls (player 1) and
// ControlsP2 (player 2), twelve pad tokens each in the game's order, edited in
// place; and per physical controller a saved profile in [Controller.<GUID>]
// (Controls, Deadzone, Name, NameCustom) that comes back whenever the
// controller is assigned to a player. Every write goes through the INI key
// writer, so the rest of config.ini is untouched. All operations act only on
// the SNES profile and players 1 and 2.
//
// Also the SNES description of the generic pad-binds store and its operations,
// which the launcher does not use itself but offers to hosts that keep SNES pad
// bindings in input.ini.
#pragma once
#include <stddef.h>

#include "launcher/binds/lark_pad_binds.h"

struct LauncherModel;
struct LauncherPadInfo;

enum { SNES_PAD_POSITIONS = 12, SNES_PAD_TOKEN_CAP = 48 };
typedef char SnesPadOrder[SNES_PAD_POSITIONS][SNES_PAD_TOKEN_CAP];

// Screen index (Up, Down, Left, Right, A, B, X, Y, L, R, Start, Select) to the
// config position.
extern const int kSnesUiToGamepadConfig[SNES_PAD_POSITIONS];
extern const char* const kSnesDefaultConfigOrder[SNES_PAD_POSITIONS];
extern const LarkPadBindsSpec kSnesPadSpec;

int is_snes_profile(const LauncherModel* model);
int launcher_binds_snes_profile_exists(const LauncherModel* model, int player);
void launcher_binds_apply_snes_pad_profile(LauncherModel* model, int player);
void launcher_binds_save_snes_gamepad(LauncherModel* model, int player);
// A name with a line break is refused (it would add lines to config.ini).
void launcher_binds_rename_snes_gamepad(LauncherModel* model, int player, const char* name);
void launcher_binds_delete_snes_gamepad(LauncherModel* model, int player);
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherPadInfo* pads, int count);

// Player index 0 or 1.
void snes_gamepad_read_config_order(int player_index, SnesPadOrder out);
void snes_gamepad_write_config_order(int player_index, const SnesPadOrder order);
void snes_gamepad_read_controls(int player_index, SnesPadOrder out);
void snes_gamepad_reset_player(int player_index);
// The text shown for a token (at most 31 characters; out holds 32).
void snes_gamepad_label(const char* token, char* out, size_t capacity);
int token_eq(const char* a, const char* b);
// The SNES branch of launcher_binds_set_pad_button (player 1|2, screen index 0..11).
void launcher_binds_set_snes_pad(LauncherModel* model, int player, int index, int kind, int code, int direction);
// A [Controller.<GUID>] value: 1 only when it is not empty.
int snes_profile_get(const char* guid, const char* key, char* out, size_t capacity);

// The SNES operations on the generic store (a null path means "input.ini").
void lark_snes_pad_binds_init(const char* path);
void lark_snes_pad_binds_label(const char* path, const char* guid, int field, char* out, size_t capacity);
void lark_snes_pad_binds_set(const char* path, const char* guid, int field, int kind, int code, int direction);
void lark_snes_pad_binds_reset(const char* path, const char* guid);
void lark_snes_pad_binds_remember(const char* path, const char* guid, const char* name, int deadzone);
void lark_snes_pad_binds_save_profile(const char* path, const char* guid, const char* name, int custom, int deadzone);
void lark_snes_pad_binds_rename(const char* path, const char* guid, const char* name);
void lark_snes_pad_binds_delete(const char* path, const char* guid);
int lark_snes_pad_binds_known_count(const char* path);
int lark_snes_pad_binds_known_at(const char* path, int index, char* guid_out, size_t guid_capacity, char* name_out,
                                 size_t name_capacity);
void lark_snes_pad_binds_name(const char* path, const char* guid, char* out, size_t capacity);
int lark_snes_pad_binds_name_is_custom(const char* path, const char* guid);
int lark_snes_pad_binds_deadzone(const char* path, const char* guid);
// kSnesUiToGamepadConfig[index] for 0..11, else -1.
int lark_snes_pad_binds_index_from_ui(int index);
// The SDL token for a config.ini token ("rb" gives "rightshoulder"), or null.
const char* lark_snes_pad_binds_legacy_token(const char* token);

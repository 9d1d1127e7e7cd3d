// Binding loading, dispatch and labels: the one place that knows which binding
// store belongs to which console. launcher_binds_load loads every store when
// the launcher opens; the setters route each edit of the controller screens and
// the capture loop to the right store and keep the model's label rows (key,
// alternate key, pad, camera and hotkey labels) that the controller view draws.
// Players are numbered from 1 here; players and indexes outside the ranges a
// console has are ignored. User-interface thread only.
#pragma once
#include <stddef.h>
#include <stdint.h>

struct LauncherModel;

// The two paths given to launcher_binds_load (borrowed; null or empty stands
// for the console's default file name in the working folder).
extern const char* g_launcher_config_path;
extern const char* g_launcher_keybinds_path;
// The pad-binds files derived beside the binds path, rebuilt before each use.
extern char zor_input_ini_path[1024];
extern char n64_input_ini_path[1024];

void reload_player_display(LauncherModel* model, int player);
void launcher_binds_set_button(LauncherModel* model, int player, int index, int key_code);
void launcher_binds_set_button_slot(LauncherModel* model, int player, int index, int slot, int key_code);
// N64 only: kind 1 a key (value a scancode), 0 unbound.
void launcher_binds_set_field(LauncherModel* model, int player, int input, int slot, int kind, int value);
// kind 0 unbinds, 1 an SDL gamepad button, 2 an SDL gamepad axis with the sign of direction.
void launcher_binds_set_pad_button(LauncherModel* model, int player, int index, int kind, int code, int direction);
void launcher_binds_reset_player(LauncherModel* model, int player);
// key_code: an SDL key code (0 clears the hotkey); modifiers: SDL modifier bits.
void launcher_binds_set_hotkey(LauncherModel* model, int hotkey, uint32_t key_code, uint32_t modifiers);

// "(unbound)" for 0, "Mouse1".."Mouse5" for 513..517, else SDL's scancode name
// ("(unbound)" when SDL has none).
const char* scancode_label(int key_code);
int is_n64_profile(const LauncherModel* model);
int is_gb_profile(const LauncherModel* model);
// 1 when the model's console profile has this tag ("zor", "n64", ...).
int launcher_binds_tag_is(const LauncherModel* model, const char* tag);
// The binds path given to launcher_binds_load, or `fallback` (the console's
// default file name) when none was given.
const char* launcher_binds_path_or(const char* fallback);
// The pad-binds files beside the binds path (rebuilt into the buffers above).
const char* launcher_binds_zor_input_ini(void);
const char* launcher_binds_n64_input_ini(void);
// The config.ini the SNES profile and the hotkeys use.
const char* launcher_binds_config_path(void);

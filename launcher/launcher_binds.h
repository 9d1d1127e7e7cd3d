// Bindings as the screens see them: loading the binding stores, the per-player
// input-source and capture operations, and the fixed name tables.
#pragma once
#include "launcher/launcher_model.h"
#include "launcher/launcher_peripherals.h"

// ---- Name tables ----
extern const char* const kSrcNames[3];                     // "None", "Keyboard", "Gamepad"
extern const char* const kButtonNames[12];
extern const char* const kViewNames[8];
extern const char* const kHotkeyKey[LAUNCHER_HOTKEY_COUNT];  // config.ini [KeyMap] keys
extern const char* const kHotkeyNames[LAUNCHER_HOTKEY_COUNT];
extern const char* const kHotkeyDefaultLabels[LAUNCHER_HOTKEY_COUNT];
extern const int32_t kKbIndexSnes[12];
extern const int32_t kGbaKbIndex[10];
extern const int32_t kZorGamepadBindOrder[24];

const char* launcher_button_name(int index);
const char* launcher_hotkey_name(int index);
const char* launcher_view_name(int index);

struct LauncherPadInfo;

// ---- Loading ----
// Loads every binding store of the model's console and builds the labels.
void launcher_binds_load(LauncherModel* model, const char* config_path, const char* binds_path);
void launcher_binds_refresh(LauncherModel* model);
// Writes the keyboard keys again when their last write failed (binds_unsaved):
// 1 when nothing is left unsaved, else 0 with save_error saying why.
int launcher_binds_save_unsaved(LauncherModel* model);
const int32_t* active_kb_index(const LauncherModel* model, int* count);
// Fills the players' pad names from the connected pads (the frame calls it
// every frame with the pads of launcher_input_poll).
void launcher_binds_hydrate_snes_pad_names(LauncherModel* model, const LauncherPadInfo* pads, int count);

// ---- Sources and settings (players 0..7) ----
void launcher_model_set_source(LauncherModel* model, int player, int source, int pad_id, const char* pad_name,
                               const char* pad_guid);
int launcher_model_cycle_player_src(LauncherModel* model, int player);
void launcher_model_set_pad_mode(LauncherModel* model, int player, int mode);
int launcher_model_active_button_count(const LauncherModel* model, int player);
void launcher_model_set_deadzone(LauncherModel* model, int player, int value);
int launcher_model_deadzone_delta(LauncherModel* model, int player, int delta);
void launcher_model_set_mouse_source(LauncherModel* model, int on);
void launcher_model_set_mouse_sensitivity(LauncherModel* model, float value);
void launcher_model_toggle_mouse_invert_x(LauncherModel* model);
void launcher_model_toggle_mouse_invert_y(LauncherModel* model);
void launcher_model_set_mouse_bind(LauncherModel* model, int mouse_button, int pad_button);
void launcher_model_set_gyro_sensitivity(LauncherModel* model, float value);
void launcher_model_reset_player_bindings(LauncherModel* model, int player);
void launcher_model_reset_assist_bindings(LauncherModel* model);
void launcher_model_request_skip_toggle(LauncherModel* model);
void launcher_model_skip_confirm(LauncherModel* model);
void launcher_model_skip_cancel(LauncherModel* model);

// The NES light-gun options in the keybinds file (the mouse aims, a crosshair is shown).
void launcher_binds_set_zapper(bool mouse, bool crosshair);

// ---- Capture ----
int launcher_model_begin_capture(LauncherModel* model, int input);
int launcher_model_begin_capture_slot(LauncherModel* model, int input, int slot);
int launcher_model_begin_pad_capture(LauncherModel* model, int input);
void launcher_model_begin_assist_capture(LauncherModel* model, int action, int pad);
void launcher_model_begin_hk_capture(LauncherModel* model, int hotkey);
void launcher_model_cancel_hk_capture(LauncherModel* model);
void launcher_model_begin_camera_capture(LauncherModel* model, int action);
void launcher_model_cancel_camera_capture(LauncherModel* model);
void launcher_model_cancel_capture(LauncherModel* model);
void launcher_model_set_captured_key(LauncherModel* model, int key);
void launcher_model_set_captured_pad(LauncherModel* model, int code);
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* model, int action, int button);
void launcher_model_begin_map_all(LauncherModel* model);
void launcher_model_map_all_advance(LauncherModel* model);

// ---- Labels ----
const char* launcher_model_player_src_label(const LauncherModel* model, int player);
const char* launcher_model_scale_label(const LauncherModel* model);
const char* launcher_model_freq_label(const LauncherModel* model);

// Loading, dispatch, labels and hotkeys.
#include "launcher/binds/launcher_bind_dispatch.h"

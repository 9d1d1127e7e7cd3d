// Input sources, capture and map-all: the LauncherModel operations that hold
// what the input screens decide per player (source, pad mode, deadzone, mouse
// and motion settings), the capture state the launcher frame feeds, and the
// fixed name tables the screens show.
#include <cstdio>
#include <cstring>

#include "launcher/binds/launcher_bind_dispatch.h"
#include "launcher/launcher_binds.h"
#include "launcher/lm_text.h"

// Holds the launcher's input choices: each player's source, pad mode and tuning values, plus the
// capture state that decides where the next key or pad code is stored. A begin function arms a
// capture, a set_captured function writes the code into the bind table that was armed, and a
// cancel function or the end of map-all disarms it. Storing a code does not end the capture, so
// the caller must advance or cancel it. Player numbers are 0-based here and clamped instead of
// rejected. Nearly every operation accepts a null model and then does nothing or returns a
// default.
const char* const kSrcNames[3] = {"None", "Keyboard", "Gamepad"};
const char* const kButtonNames[12] = {"Up", "Down", "Left", "Right", "A", "B", "X", "Y", "L", "R", "Start", "Select"};
const char* const kViewNames[8] = {"Dashboard", "Settings",     "Controller", "Netplay",
                                   "Mods",      "Assist Tools", "Credits",    "Lobby"};
// The three hotkey tables share one index, so a new hotkey needs an entry at the same position in
// each. Index 4, for example, is "Turbo" here, "Fast-forward" on screen and "Tab" as its default
// label. A table with too few entries still compiles and leaves null pointers at its end.
const char* const kHotkeyKey[LAUNCHER_HOTKEY_COUNT] = {
    "Fullscreen",    "Reset",     "Pause",      "PauseDimmed",   "Turbo",          "WindowBigger",
    "WindowSmaller", "VolumeUp",  "VolumeDown", "DisplayPerf",   "ToggleRenderer", "SolarBrighter",
    "SolarDimmer",   "SolarLive", "Rewind",     "SaveStateMenu", "OpenLauncher",   "TurboToggle",
    "ToggleWidescreen", "Screenshot"};
const char* const kHotkeyNames[LAUNCHER_HOTKEY_COUNT] = {"Fullscreen",
                                                         "Reset",
                                                         "Pause",
                                                         "Pause (dimmed)",
                                                         "Fast-forward",
                                                         "Window bigger",
                                                         "Window smaller",
                                                         "Volume up",
                                                         "Volume down",
                                                         "FPS readout",
                                                         "Toggle renderer",
                                                         "Solar level up",
                                                         "Solar level down",
                                                         "Resume live solar",
                                                         "Rewind",
                                                         "Save states menu",
                                                         "Open launcher",
                                                         "Fast-forward toggle",
                                                         "Toggle widescreen",
                                                         "Screenshot"};
const char* const kHotkeyDefaultLabels[LAUNCHER_HOTKEY_COUNT] = {
    "Alt+Return", "Ctrl+R", "Shift+P", "P", "Tab", "",   "",   "Keypad +", "Keypad -",
    "F",          "R",      "",        "",  "",    "F8", "F7", "Ctrl+L",   "F9", "Alt+W", "PrintScreen"};
const int32_t kKbIndexSnes[12] = {8, 9, 10, 11, 0, 1, 2, 3, 4, 5, 6, 7};
// Holds the values of kKbIndexSnes without 2 and 3, so positions part ways after entry 5: entry 6
// is 4 here but 2 there. The two tables cannot stand in for each other.
const int32_t kGbaKbIndex[10] = {8, 9, 10, 11, 0, 1, 4, 5, 6, 7};
// The order in which map-all asks for inputs: the position is the step and the value is the input
// index. It lists each index from 0 to 23 once. It must start with 0, because
// launcher_model_begin_map_all arms input 0 directly without reading the table.
const int32_t kZorGamepadBindOrder[24] = {0,  1,  2,  3,  16, 17, 18, 19, 6,  5,  7,  4,
                                          20, 21, 22, 23, 8,  9,  10, 11, 14, 15, 12, 13};

namespace {

// Clamps instead of failing, so -1 acts on player 0 and 12 acts on player 7. Callers can index the
// eight-player arrays with the result directly.
int player_index(int player) { return player < 0 ? 0 : (player > 7 ? 7 : player); }

// Button count before any pad mode is considered: 12 without a profile, otherwise the profile's
// number held between 0 and RECOMP_LAUNCHER_BIND_INPUTS, which keeps later bind indexes within
// that limit.
int profile_buttons(const LauncherModel* m) {
  int n = m->profile ? m->profile->button_count : 12;
  return n < 0 ? 0 : (n > RECOMP_LAUNCHER_BIND_INPUTS ? RECOMP_LAUNCHER_BIND_INPUTS : n);
}

bool pad_modes_handled(const LauncherModel* m) { return m->pad_modes_offered && m->pad_mode_per_player; }

bool has_mode_table(const LauncherModel* m) {
  return m->profile && m->profile->pad_modes && m->profile->pad_mode_count > 0;
}

// Keeps the pad mode in step with the source when the profile has no mode table: keyboard gives
// mode 2, gamepad gives mode 1, and no source leaves the mode alone. With a table the mode is an
// explicit choice, which a change of source must not overwrite.
void follow_mode(LauncherModel* m, int p) {
  if (!pad_modes_handled(m) || has_mode_table(m)) return;
  if (m->settings.source[p] == 1) m->settings.pad_mode[p] = 2;
  else if (m->settings.source[p] == 2) m->settings.pad_mode[p] = 1;
}

// Common start for button and assist captures. It resets the slot to 0 and clears the assist,
// camera and hotkey flags so that only one kind of capture is armed. Callers that want slot 1 or
// an assist capture must therefore set those fields after this call.
void start_capture(LauncherModel* m, int input, bool pad) {
  m->capture_active = true;
  m->capture_index = input;
  m->capture_slot = 0;
  m->capture_pad = pad;
  m->capture_accept_mouse = true;
  m->assist_capture = m->camera_capture_active = m->hotkey_capture_active = false;
}

}  // namespace

// The name lookups return "?" for an index outside their table, so a screen can print the result
// without checking it.
const char* launcher_button_name(int index) { return index >= 0 && index < 12 ? kButtonNames[index] : "?"; }
const char* launcher_hotkey_name(int index) {
  return index >= 0 && index < LAUNCHER_HOTKEY_COUNT ? kHotkeyNames[index] : "?";
}
const char* launcher_view_name(int index) { return index >= 0 && index < 8 ? kViewNames[index] : "?"; }

void launcher_model_set_source(LauncherModel* m, int player, int source, int pad_id, const char* pad_name,
                               const char* pad_guid) {
  if (!m) return;
  int p = player_index(player);
  source = source < 0 ? 0 : (source > 2 ? 2 : source);
  m->settings.source[p] = source;
  if (source == 2) {
    m->pad_ids[p] = pad_id;
    // The slot is stored one higher than the id so that 0 can mean no pad: id 0 becomes slot 1.
    // The id alone cannot tell the two apart, because the other sources also reset it to 0.
    m->settings.pad_slot[p] = pad_id + 1;
    lm::copy(m->pad_names[p], pad_name ? pad_name : "Gamepad");
    lm::copy(m->settings.guid[p], pad_guid);
  } else {
    m->pad_ids[p] = 0;
    m->settings.pad_slot[p] = 0;
    m->pad_names[p][0] = 0;
    m->settings.guid[p][0] = 0;
  }
  follow_mode(m, p);
}

// Steps none, keyboard, gamepad and back to none. Unlike launcher_model_set_source, it leaves the
// pad's id, name and GUID in place, so cycling round to gamepad again finds the same pad. The
// return value is the player number as passed in, not the clamped one.
int launcher_model_cycle_player_src(LauncherModel* m, int player) {
  if (!m) return player;
  int p = player_index(player);
  m->settings.source[p] = (m->settings.source[p] + 1) % 3;
  follow_mode(m, p);
  return player;
}

void launcher_model_set_pad_mode(LauncherModel* m, int player, int mode) {
  if (!m || !pad_modes_handled(m)) return;
  // Pad mode has two entries here: player 0 uses the first and all other players share the second.
  int entry = player_index(player) == 0 ? 0 : 1;
  if (has_mode_table(m)) {
    // With a mode table only a listed mode is accepted; an unknown one leaves the setting
    // unchanged.
    for (int i = 0; i < m->profile->pad_mode_count; i++)
      if (m->profile->pad_modes[i].mode == mode) m->settings.pad_mode[entry] = mode;
    return;
  }
  // Without a table, a keyboard player can only be given mode 2, matching what follow_mode
  // assigns. For others the value is reduced to 1 or 2, so 0 becomes 1 and 5 becomes 2, although
  // on a keyboard 5 is refused.
  if (mode == 2 || m->settings.source[entry] != 1) m->settings.pad_mode[entry] = mode < 2 ? 1 : 2;
}

// Starts from the profile's count and lets the selected pad mode replace it. If the stored mode is
// not in the table, the profile's count stands. The captured-code setters and map-all use this
// number, so they follow the mode and not just the profile.
int launcher_model_active_button_count(const LauncherModel* m, int player) {
  if (!m) return 12;
  int n = profile_buttons(m);
  if (has_mode_table(m)) {
    int mode = m->settings.pad_mode[player_index(player) == 0 ? 0 : 1];
    for (int i = 0; i < m->profile->pad_mode_count; i++)
      if (m->profile->pad_modes[i].mode == mode) n = m->profile->pad_modes[i].button_count;
  }
  return n < 0 ? 0 : (n > RECOMP_LAUNCHER_BIND_INPUTS ? RECOMP_LAUNCHER_BIND_INPUTS : n);
}

void launcher_model_set_deadzone(LauncherModel* m, int player, int value) {
  if (m) m->settings.deadzone[player_index(player)] = value < 0 ? 0 : (value > 100 ? 100 : value);
}

// Goes through the setter so the same 0 to 100 limit applies, and returns what was stored: 95 with
// a delta of 10 gives 100, not 105.
int launcher_model_deadzone_delta(LauncherModel* m, int player, int delta) {
  if (!m) return 0;
  int p = player_index(player);
  launcher_model_set_deadzone(m, p, m->settings.deadzone[p] + delta);
  return m->settings.deadzone[p];
}

// Mouse input belongs to player 0 and goes with the keyboard, so either value of the switch moves
// that player to the keyboard source and clears the pad identity.
void launcher_model_set_mouse_source(LauncherModel* m, int on) {
  if (!m || !m->mouse_source_offered) return;
  launcher_model_set_source(m, 0, 1, 0, nullptr, nullptr);
  m->settings.mouse_source = on != 0;
}

void launcher_model_set_mouse_sensitivity(LauncherModel* m, float value) {
  if (m) m->settings.mouse_sensitivity = value < 0.01f ? 0.01f : (value > 0.5f ? 0.5f : value);
}

void launcher_model_toggle_mouse_invert_x(LauncherModel* m) {
  if (m) m->settings.mouse_invert_x = !m->settings.mouse_invert_x;
}

void launcher_model_toggle_mouse_invert_y(LauncherModel* m) {
  if (m) m->settings.mouse_invert_y = !m->settings.mouse_invert_y;
}

// Accepts mouse buttons 0 to 2 and ignores others. Any negative pad button is stored as -1,
// leaving one value for the unbound case.
void launcher_model_set_mouse_bind(LauncherModel* m, int mouse_button, int pad_button) {
  if (m && mouse_button >= 0 && mouse_button <= 2)
    m->settings.mouse_binds[mouse_button] = pad_button < 0 ? -1 : pad_button;
}

void launcher_model_set_gyro_sensitivity(LauncherModel* m, float value) {
  if (m && m->gyro_offered) m->settings.gyro_sensitivity = value < 0.25f ? 0.25f : (value > 4.0f ? 4.0f : value);
}

// Restores only the key and pad binds of one player; source, deadzone and pad mode stay as they
// are. The copies take their size from the settings arrays, so the defaults must keep the same
// layout.
void launcher_model_reset_player_bindings(LauncherModel* m, int player) {
  if (!m || !m->binds_in_settings || !m->can_restore_defaults) return;
  int p = player_index(player);
  std::memcpy(m->settings.key_binds[p], m->defaults.key_binds[p], sizeof m->settings.key_binds[p]);
  std::memcpy(m->settings.pad_binds[p], m->defaults.pad_binds[p], sizeof m->settings.pad_binds[p]);
}

void launcher_model_reset_assist_bindings(LauncherModel* m) {
  if (!m) return;
  std::memcpy(m->settings.assist_key_binds, m->assist_key_defaults, sizeof m->settings.assist_key_binds);
  std::memcpy(m->settings.assist_pad_binds, m->assist_pad_defaults, sizeof m->settings.assist_pad_binds);
}

// Turning the skip off takes effect at once, while turning it on only opens the prompt. The
// setting changes in launcher_model_skip_confirm, and cancelling leaves it off.
void launcher_model_request_skip_toggle(LauncherModel* m) {
  if (!m) return;
  if (m->settings.skip_launcher) m->settings.skip_launcher = 0;
  else m->skip_prompt_open = true;
}

void launcher_model_skip_confirm(LauncherModel* m) {
  if (!m) return;
  m->settings.skip_launcher = 1;
  m->skip_prompt_open = false;
}

void launcher_model_skip_cancel(LauncherModel* m) {
  if (m) m->skip_prompt_open = false;
}

// Returns the button count whether or not a capture started, so the result does not tell the
// caller that the input was accepted.
int launcher_model_begin_capture(LauncherModel* m, int input) {
  int n = m ? profile_buttons(m) : 0;
  if (m && input >= 0 && input < n) start_capture(m, input, false);
  return n;
}

// The return value has two meanings: the slot, 0 or 1, when the capture starts, and the button
// count when the input is refused. Any slot other than 1 is treated as 0.
int launcher_model_begin_capture_slot(LauncherModel* m, int input, int slot) {
  int n = m ? profile_buttons(m) : 0;
  if (!m || input < 0 || input >= n) return n;
  start_capture(m, input, false);
  m->capture_slot = slot == 1;
  return m->capture_slot;
}

int launcher_model_begin_pad_capture(LauncherModel* m, int input) {
  int n = m ? profile_buttons(m) : 0;
  if (!m) return n;
  // An input outside the range does not start a capture, but switches a running one from keyboard
  // to pad and keeps its index.
  if (input >= 0 && input < n) start_capture(m, input, true);
  else if (m->capture_active) m->capture_pad = true;
  return n;
}

// Reuses the button capture's index for an assist action, so the assist flag is what sends the
// code to the assist tables. It is set last because start_capture clears it.
void launcher_model_begin_assist_capture(LauncherModel* m, int action, int pad) {
  if (!m || action < 0 || action >= m->assist_action_count) return;
  start_capture(m, action, pad != 0);
  m->assist_capture = true;
}

// Hotkey and camera captures keep their own active flag and index. Each one disarms the other
// kinds when it begins, so a single key press cannot land in two places.
void launcher_model_begin_hk_capture(LauncherModel* m, int hotkey) {
  if (!m || hotkey < 0 || hotkey >= LAUNCHER_HOTKEY_COUNT) return;
  m->capture_active = m->camera_capture_active = false;
  m->hotkey_capture_active = true;
  m->hotkey_capture_index = hotkey;
}

void launcher_model_cancel_hk_capture(LauncherModel* m) {
  if (m) m->hotkey_capture_active = false;
}

void launcher_model_begin_camera_capture(LauncherModel* m, int action) {
  if (!m || action < 0 || action >= LAUNCHER_CAMERA_ACTIONS) return;
  m->capture_active = m->capture_pad = m->hotkey_capture_active = false;
  m->camera_capture_active = true;
  m->camera_capture_index = action;
}

void launcher_model_cancel_camera_capture(LauncherModel* m) {
  if (m) m->camera_capture_active = false;
}

// Also ends a map-all run and rewinds its step. Hotkey and camera captures are left running, as
// they have their own cancel functions.
void launcher_model_cancel_capture(LauncherModel* m) {
  if (!m) return;
  m->capture_active = m->capture_pad = m->assist_capture = m->map_all_active = m->map_all_wait_rest = false;
  m->map_all_step = 0;
}

// Ignored during a pad capture, just as the pad setter ignores a keyboard one. The index is
// checked again before writing because its limit depends on the target: the assist action count,
// or the button count of the configured player's current mode.
void launcher_model_set_captured_key(LauncherModel* m, int key) {
  if (!m || !m->capture_active || m->capture_pad) return;
  int i = m->capture_index;
  if (m->assist_capture) {
    if (i >= 0 && i < m->assist_action_count) m->settings.assist_key_binds[i] = key;
  } else if (i >= 0 && i < launcher_model_active_button_count(m, m->config_player)) {
    m->settings.key_binds[player_index(m->config_player)][i] = key;
  }
}

void launcher_model_set_captured_pad(LauncherModel* m, int code) {
  if (!m || !m->capture_active || !m->capture_pad) return;
  int i = m->capture_index;
  if (m->assist_capture) {
    if (i >= 0 && i < m->assist_action_count) m->settings.assist_pad_binds[i] = code;
  } else if (i >= 0 && i < launcher_model_active_button_count(m, m->config_player)) {
    m->settings.pad_binds[player_index(m->config_player)][i] = code;
  }
}

// Encodes a pad button as its index plus one, which leaves 0 for an invalid button. The chord
// action gets a bit mask offset by 1000 instead: button 3 gives 4 for an ordinary action and 1000
// + 8 = 1008 for the chord.
int launcher_model_assist_pad_button_capture_binding(const LauncherModel* m, int action, int button) {
  if (button < 0 || button >= 32) return 0;
  if (m && action == m->assist_chord_action) return 1000 + (1 << button);
  return button + 1;
}

void launcher_model_begin_map_all(LauncherModel* m) {
  if (!m || profile_buttons(m) == 0) return;
  int p = player_index(m->config_player);
  // Pad capture needs both the gamepad source and a known GUID; otherwise the run asks for keys.
  bool pad = m->settings.source[p] == 2 && m->settings.guid[p][0];
  m->map_all_active = true;
  m->map_all_wait_rest = false;
  m->map_all_step = 0;
  m->hotkey_capture_active = false;
  start_capture(m, 0, pad);
}

void launcher_model_map_all_advance(LauncherModel* m) {
  if (!m || !m->map_all_active) return;
  int count = launcher_model_active_button_count(m, m->config_player);
  // Inputs the player's pad mode does not have are passed over: leaving the
  // capture on the input just bound would bind it a second time.
  do {
    m->map_all_step++;
    // This check must come before the loop condition reads the table, which has no entry 24. With
    // 16 buttons, step 3 is followed by step 8, since steps 4 to 7 hold inputs 16 to 19.
    if (m->map_all_step >= 24) {
      launcher_model_cancel_capture(m);
      return;
    }
  } while (kZorGamepadBindOrder[m->map_all_step] >= count);
  m->capture_index = kZorGamepadBindOrder[m->map_all_step];
  // Set after each step of a pad run and left off for keys.
  m->map_all_wait_rest = m->capture_pad;
}

const char* launcher_model_player_src_label(const LauncherModel* m, int player) {
  if (!m) return kSrcNames[0];
  int p = player_index(player);
  int source = m->settings.source[p];
  if (source == 1)
    return (p == 0 && m->mouse_source_offered && m->settings.mouse_source) ? "Keyboard + Mouse" : "Keyboard";
  if (source != 2) return "None";
  // The generic name says nothing about which pad it is, so the GUID is shown instead when there
  // is one. The returned pointer then refers to the model's own text and changes with the player's
  // source.
  if (m->pad_names[p][0] && std::strcmp(m->pad_names[p], "Gamepad") != 0) return m->pad_names[p];
  if (m->settings.guid[p][0]) return m->settings.guid[p];
  return "Gamepad";
}

const char* launcher_model_scale_label(const LauncherModel* m) {
  // The label lives in a static buffer that the next call overwrites, so a caller that needs to
  // keep it must copy it. Scales are held between 1 and 999, and a null model reads as "1x".
  static char label[8];
  int scale = m && m->settings.window_scale > 1 ? m->settings.window_scale : 1;
  if (scale > 999) scale = 999;
  std::snprintf(label, sizeof label, "%dx", scale);
  return label;
}

const char* launcher_model_freq_label(const LauncherModel* m) {
  static char label[16];
  std::snprintf(label, sizeof label, "%d Hz", m ? (int)m->settings.audio_freq : 0);
  return label;
}

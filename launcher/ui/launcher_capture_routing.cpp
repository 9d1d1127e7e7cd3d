// Capture event routing: while a binding capture runs, the frame hands every
// SDL event here instead of to Dear ImGui, and runs the per-frame checks after
// polling the pads. The routing decides which binding operation receives the
// key, mouse button, pad button or stick movement, and when the capture step
// ends (the next input during map-all, otherwise the capture is over).
#include <SDL3/SDL.h>

#include <cstdlib>
#include <cstring>

#include "launcher/binds/launcher_console_binds.h"
#include "launcher/binds/launcher_input.h"
#include "launcher/launcher_core.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"

namespace {

// The d-pad buttons the PlayStation's first four inputs expect.
constexpr int kExpect[4] = {SDL_GAMEPAD_BUTTON_DPAD_UP, SDL_GAMEPAD_BUTTON_DPAD_DOWN, SDL_GAMEPAD_BUTTON_DPAD_LEFT,
                            SDL_GAMEPAD_BUTTON_DPAD_RIGHT};
// About 61% of SDL's full axis range of 32767, so drift or a light touch does not bind an axis.
constexpr int kAxisThreshold = 20000;

bool tag_is(const LauncherModel* m, const char* tag) {
  return m->profile && m->profile->tag && std::strcmp(m->profile->tag, tag) == 0;
}

// Without a profile this is 0, which sends key captures down the single-column path.
int key_columns(const LauncherModel* m) { return m->profile ? m->profile->key_columns : 0; }

// The result indexes the per-player arrays, so it is forced into 0 to RECOMP_LAUNCHER_MAX_PLAYERS
// - 1. The binding calls number players from 1, hence the p + 1 passed to them.
int player_of(const LauncherModel* m) {
  int p = m->config_player;
  return p < 0 ? 0 : (p >= RECOMP_LAUNCHER_MAX_PLAYERS ? RECOMP_LAUNCHER_MAX_PLAYERS - 1 : p);
}

// Host shortcuts are stored in the settings block; without that the frame
// routes an assist capture like a player's.
bool host_shortcuts(const LauncherModel* m) { return m->binds_in_settings && m->assist_action_count > 0; }

// Called after a binding is stored or cleared. Cancelling the capture only ends the listening;
// what was stored before it stays.
void finish(LauncherModel* m) {
  if (m->map_all_active) launcher_model_map_all_advance(m);
  else launcher_model_cancel_capture(m);
}

// The instance id of the player's pad: the one assigned, else the connected pad
// with the player's GUID; 0 when none is known.
uint32_t player_pad(const LauncherModel* m, int p) {
  if (m->pad_ids[p] != 0) return (uint32_t)m->pad_ids[p];
  if (m->settings.source[p] == 2 && m->settings.guid[p][0])
    for (int i = 0; i < g_pad_count; i++)
      if (std::strcmp(g_pads[i].guid, m->settings.guid[p]) == 0) return g_pads[i].instance_id;
  return 0;
}

// Backspace ends here. The branches choose the same kind of storage a capture would fill and write
// its empty value; during map-all the sequence then moves on, so Backspace clears a slot and steps
// past it.
void clear_binding(LauncherModel* m, int p) {
  int slot = m->capture_index;
  if (m->capture_pad) {
    if (m->assist_capture) launcher_model_set_captured_pad(m, 0);
    else launcher_binds_set_pad_button(m, p + 1, slot, 0, 0, 0);
  } else if (m->assist_capture) {
    launcher_model_set_captured_key(m, 0);
  } else if (key_columns(m) < 2) {
    launcher_binds_set_button(m, p + 1, slot, 0);
  } else if (tag_is(m, "n64")) {
    launcher_binds_set_field(m, p + 1, slot, m->capture_slot, 0, -1);
  } else {
    launcher_binds_set_button_slot(m, p + 1, slot, m->capture_slot, 0);
  }
  finish(m);
}

void key_capture(LauncherModel* m, const SDL_Event* e, int p) {
  int slot = m->capture_index;
  if (e->type == SDL_EVENT_KEY_DOWN) {
    // A key still held from the previous step would otherwise fill one slot after another with its
    // repeats.
    if (e->key.repeat && m->map_all_active) return;
    int sc = (int)e->key.scancode;
    if (m->assist_capture && host_shortcuts(m)) launcher_model_set_captured_key(m, sc);
    else if (key_columns(m) >= 2 && tag_is(m, "n64")) launcher_binds_set_field(m, p + 1, slot, m->capture_slot, 1, sc);
    else if (key_columns(m) >= 2) launcher_binds_set_button_slot(m, p + 1, slot, m->capture_slot, sc);
    else launcher_binds_set_button(m, p + 1, slot, sc);
    finish(m);
  } else if (e->type == SDL_EVENT_MOUSE_BUTTON_DOWN && key_columns(m) >= 2 && m->capture_accept_mouse &&
             e->button.button >= 1 && e->button.button <= 5) {
    // Mouse buttons share the number space of the keys: SDL scancodes stay below 512, so buttons 1
    // to 5 become 513 to 517 without a clash.
    launcher_binds_set_button_slot(m, p + 1, slot, m->capture_slot, 512 + e->button.button);
    finish(m);
  }
}

// Packs the input into one number. SDL's six axes take 100 to 111, and two or more buttons held
// together take 1000 plus their bit mask, so the ranges do not overlap.
void assist_pad_capture(LauncherModel* m, const SDL_Event* e) {
  int code = 0;
  if (e->type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
    int v = e->gaxis.value;
    if (std::abs(v) < kAxisThreshold) return;
    // Two codes per axis, the even one for the negative direction: axis 1 gives 102 for negative
    // and 103 for positive.
    code = 100 + 2 * e->gaxis.axis + (v > 0 ? 1 : 0);
  } else if (e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    int button = e->gbutton.button;
    uint32_t mask = launcher_input_gamepad_button_mask(e->gbutton.which);
    // The event's own button is added in case the polled mask does not hold it yet.
    if (button < 32) mask |= 1u << button;
    int bits = 0;
    for (uint32_t b = mask; b; b &= b - 1) bits++;
    if (bits >= 2) {
      // Buttons 0 and 1 held together give mask 3 and code 1003.
      code = 1000 + (int)mask;
    } else {
      // Select alone is the modifier single-button shortcuts are held with.
      if (std::strcmp(settings_pad_button_label(button), "select") == 0) return;
      code = launcher_model_assist_pad_button_capture_binding(m, m->capture_index, button);
    }
  } else {
    return;
  }
  launcher_model_set_captured_pad(m, code);
  // Ends the capture directly instead of through finish, so a shortcut does not advance a map-all
  // sequence.
  launcher_model_cancel_capture(m);
}

// Button releases are let in only for the rest check; they bind nothing. Stored bindings have kind
// 1 for a button and kind 2 for an axis with a direction of -1 or 1.
void player_pad_capture(LauncherModel* m, const SDL_Event* e, int p) {
  SDL_JoystickID which = 0;
  if (e->type == SDL_EVENT_GAMEPAD_AXIS_MOTION) which = e->gaxis.which;
  else if (e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN || e->type == SDL_EVENT_GAMEPAD_BUTTON_UP) which = e->gbutton.which;
  else return;
  bool zor = tag_is(m, "zor");
  uint32_t pad = player_pad(m, p);
  // With a known pad, only its events count. With none known, the tags zor and n64 refuse all
  // input, while other profiles accept whichever pad sent the event.
  if (pad == 0 ? (zor || tag_is(m, "n64")) : which != pad) return;
  // After a map-all step the pad must first come to rest, or a stick still held over would fill
  // the next slot. The event that finds it at rest is used up too.
  if (m->map_all_wait_rest) {
    if (launcher_input_gamepad_at_rest(which)) m->map_all_wait_rest = false;
    return;
  }
  int slot = m->capture_index;
  if (e->type == SDL_EVENT_GAMEPAD_AXIS_MOTION) {
    int v = e->gaxis.value;
    int axis = e->gaxis.axis;
    if (std::abs(v) < kAxisThreshold) return;
    bool stick = axis <= SDL_GAMEPAD_AXIS_RIGHTY;
    // For this tag the four stick axes may fill only slots 16 to 23; triggers, whose axis numbers
    // are higher, are not held to that.
    if (zor && stick && (slot < 16 || slot > 23)) return;
    launcher_binds_set_pad_button(m, p + 1, slot, 2, axis, v < 0 ? -1 : 1);
    finish(m);
  } else if (e->type == SDL_EVENT_GAMEPAD_BUTTON_DOWN) {
    int button = e->gbutton.button;
    bool dpad = button >= SDL_GAMEPAD_BUTTON_DPAD_UP && button <= SDL_GAMEPAD_BUTTON_DPAD_RIGHT;
    // SDL numbers the d-pad up, down, left, right in a row, so slot 2 accepts only the left
    // button. The next line keeps the d-pad out of the other slots.
    if (zor && slot <= 3 && button != slot + SDL_GAMEPAD_BUTTON_DPAD_UP) return;
    if (zor && slot > 3 && dpad) return;
    launcher_binds_set_pad_button(m, p + 1, slot, 1, button, 0);
    finish(m);
  }
}

void button_capture(LauncherModel* m, const SDL_Event* e) {
  int p = player_of(m);
  if (!m->capture_pad) key_capture(m, e, p);
  else if (m->assist_capture && host_shortcuts(m)) assist_pad_capture(m, e);
  else player_pad_capture(m, e, p);
}

void hotkey_capture(LauncherModel* m, const SDL_Event* e) {
  if (e->type != SDL_EVENT_KEY_DOWN) return;
  int sc = (int)e->key.scancode;
  // A modifier alone waits for the key it is held with.
  if (sc >= SDL_SCANCODE_LCTRL && sc <= SDL_SCANCODE_RGUI) return;
  // Stores the key code with the modifiers held at that moment, unlike the button captures, which
  // store the scancode.
  launcher_binds_set_hotkey(m, m->hotkey_capture_index, e->key.key, e->key.mod);
  launcher_model_cancel_hk_capture(m);
}

}  // namespace

bool launcher_capture_running(const LauncherModel* m) {
  return m && (m->capture_active || m->hotkey_capture_active || m->camera_capture_active);
}

// Escape and Backspace are handled before any capture sees them, so Escape cancels and a fresh
// Backspace press clears instead of being bound. The remaining events go to one capture, the
// camera's first, then buttons, then hotkeys.
void launcher_capture_route_event(LauncherModel* m, const SDL_Event* e) {
  if (!m || !e) return;
  bool key_down = e->type == SDL_EVENT_KEY_DOWN;
  if (key_down && e->key.key == SDLK_ESCAPE) {
    launcher_model_cancel_capture(m);
    launcher_model_cancel_hk_capture(m);
    launcher_model_cancel_camera_capture(m);
    // Escape ends an Auto Map All sequence too, not only its current step.
    launcher_controls_automap_stop();
    return;
  }
  if (key_down && e->key.key == SDLK_BACKSPACE && !e->key.repeat) {
    if (m->camera_capture_active) {
      launcher_binds_set_camera(m, m->camera_capture_index, 0);
      launcher_model_cancel_camera_capture(m);
    } else if (m->hotkey_capture_active) {
      launcher_binds_set_hotkey(m, m->hotkey_capture_index, 0, 0);
      launcher_model_cancel_hk_capture(m);
    } else if (m->capture_active) {
      clear_binding(m, player_of(m));
    }
    return;
  }
  if (m->camera_capture_active) {
    if (!key_down) return;
    launcher_binds_set_camera(m, m->camera_capture_index, (int)e->key.scancode);
    launcher_model_cancel_camera_capture(m);
  } else if (m->capture_active) {
    button_capture(m, e);
  } else if (m->hotkey_capture_active) {
    hotkey_capture(m, e);
  }
}

// Covers what events alone can miss, by polling the player's pad. Key captures and host shortcuts
// need none of it.
void launcher_capture_frame_checks(LauncherModel* m) {
  if (!m || !m->capture_active || !m->capture_pad || (m->assist_capture && host_shortcuts(m))) return;
  int p = player_of(m);
  uint32_t pad = player_pad(m, p);
  if (m->map_all_wait_rest) {
    // A pad lying still may send no further event, so the wait is also ended from the polled
    // state.
    if (pad != 0 && launcher_input_gamepad_at_rest(pad)) m->map_all_wait_rest = false;
    return;
  }
  int slot = m->capture_index;
  if (!tag_is(m, "zor") || slot < 0 || slot > 3 || pad == 0) return;
  int button = kExpect[slot];
  // Binds the expected d-pad direction from its held state, so the step completes even without a
  // new button-down event for it.
  if (launcher_input_gamepad_button_mask(pad) & (1u << button)) {
    launcher_binds_set_pad_button(m, p + 1, slot, 1, button, 0);
    finish(m);
  }
}

// Launcher gamepads over SDL's gamepad API.
#include "launcher/binds/launcher_input.h"

#include <SDL3/SDL.h>

#include <cstdio>
#include <cstring>

#include "launcher/lm_text.h"

namespace {

// The gamepad pointer alone decides whether a slot is in use. An instance_id left behind by a
// failed open means nothing, because find() skips slots with a null pointer.
struct OpenPad {
  uint32_t instance_id;
  SDL_Gamepad* gamepad;  // null: free slot
  int32_t sensor_on;     // this layer switched the gyroscope on
};

OpenPad s_open[LAUNCHER_MAX_PADS];

OpenPad* find(uint32_t id) {
  for (OpenPad& s : s_open)
    if (s.gamepad && s.instance_id == id) return &s;
  return nullptr;
}

// Switches the gyroscope off while the handle is still valid, then blanks the slot, so a second
// call on it does nothing.
void close_slot(OpenPad& s) {
  if (!s.gamepad) return;
  if (s.sensor_on) SDL_SetGamepadSensorEnabled(s.gamepad, SDL_SENSOR_GYRO, false);
  SDL_CloseGamepad(s.gamepad);
  s = OpenPad{};
}

// The flag is set only when SDL reports success, so a pad whose sensor failed to start is tried
// again at each poll that wants motion.
void gyro_on(OpenPad& s) {
  if (SDL_GamepadHasSensor(s.gamepad, SDL_SENSOR_GYRO) && SDL_SetGamepadSensorEnabled(s.gamepad, SDL_SENSOR_GYRO, true))
    s.sensor_on = 1;
}

}  // namespace

int32_t launcher_input_poll(LauncherPadInfo* pads, int32_t capacity, bool sensors) {
  if (!pads || capacity < 1) return 0;
  int n = capacity < LAUNCHER_MAX_PADS ? capacity : LAUNCHER_MAX_PADS;
  std::memset(pads, 0, sizeof(LauncherPadInfo) * (size_t)n);
  int filled = 0;
  int count = 0;
  SDL_JoystickID* ids = SDL_GetGamepads(&count);
  for (int i = 0; ids && i < count && filled < n; i++) {
    LauncherPadInfo& r = pads[filled++];
    r.instance_id = ids[i];
    lm::copy(r.name, lm::or_default(SDL_GetGamepadNameForID(ids[i]), "Gamepad"));
    SDL_GUID guid = SDL_GetGamepadGUIDForID(ids[i]);
    SDL_GUIDToString(guid, r.guid, (int)sizeof r.guid);
    OpenPad* s = find(ids[i]);
    if (!s) {
      for (OpenPad& f : s_open)
        if (!f.gamepad) {
          s = &f;
          break;
        }
      // The record above is already counted, so the pad is still listed with its name and GUID,
      // just without a gyroscope reading.
      if (!s) continue;  // every slot is taken by another pad
      s->instance_id = ids[i];
      s->sensor_on = 0;
      s->gamepad = SDL_OpenGamepad(ids[i]);
      if (!s->gamepad) continue;  // retried at the next poll
      char* mapping = SDL_GetGamepadMapping(s->gamepad);
      std::fprintf(stderr, "[launcher] gamepad opened: id=%u name=\"%s\" guid=%s mapping=\"%s\"\n", (unsigned)ids[i],
                   r.name[0] ? r.name : "Gamepad", r.guid[0] ? r.guid : "unknown", mapping ? mapping : "");
      SDL_free(mapping);
      if (sensors) gyro_on(*s);
    }
    if (!sensors) {
      if (s->gamepad && s->sensor_on) {
        SDL_SetGamepadSensorEnabled(s->gamepad, SDL_SENSOR_GYRO, false);
        s->sensor_on = 0;
      }
    } else if (s->gamepad) {
      if (!s->sensor_on) gyro_on(*s);
      float v[3] = {0, 0, 0};
      if (s->sensor_on && SDL_GetGamepadSensorData(s->gamepad, SDL_SENSOR_GYRO, v, 3)) {
        r.has_gyro = 1;
        r.gyro_rate = v[2];
      }
    }
  }
  SDL_free(ids);
  // Closes slots whose pad is not among the records just filled. That covers unplugged pads and
  // also those beyond the capacity: with two pads open and a capacity of 1, the one listed second
  // is closed. A null list from SDL closes them all.
  for (OpenPad& s : s_open) {
    if (!s.gamepad) continue;
    bool listed = false;
    for (int i = 0; i < filled; i++) listed = listed || pads[i].instance_id == s.instance_id;
    if (!listed) close_slot(s);
  }
  return filled;
}

// An id without an open slot counts as at rest, so a pad that has gone away cannot hold up a
// caller waiting for release.
bool launcher_input_gamepad_at_rest(uint32_t instance_id) {
  OpenPad* s = find(instance_id);
  if (!s) return true;
  for (int b = 0; b < 26; b++)
    if (SDL_GetGamepadButton(s->gamepad, (SDL_GamepadButton)b)) return false;
  for (int a = 0; a < 6; a++) {
    int v = SDL_GetGamepadAxis(s->gamepad, (SDL_GamepadAxis)a);
    // The limits are inclusive: 7999 still counts as rest, 8000 does not. This leaves room for
    // sticks that do not centre at exactly 0.
    if (v < -7999 || v > 7999) return false;
  }
  return true;
}

// Bit b stands for SDL button b, so buttons 0 and 3 held together give 9. An id without an open
// slot gives 0, the same as no button held.
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id) {
  OpenPad* s = find(instance_id);
  if (!s) return 0;
  uint32_t mask = 0;
  for (int b = 0; b < 26; b++)
    if (SDL_GetGamepadButton(s->gamepad, (SDL_GamepadButton)b)) mask |= 1u << b;
  return mask;
}

void launcher_input_shutdown(void) {
  for (OpenPad& s : s_open) close_slot(s);
}

int launcher_input_open_count(void) {
  int n = 0;
  for (const OpenPad& s : s_open) n += s.gamepad != nullptr;
  return n;
}

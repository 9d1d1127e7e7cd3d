// The texts of pad binding codes: a button (code - 1, codes 1..99), an axis
// direction (100 + 2 * axis, +1 when positive; codes 100..999), or a chord of
// buttons (1000 + the button mask).
#include <SDL3/SDL_gamepad.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/lm_text.h"
#include "launcher/ui/launcher_controls_ui.h"

// Builds readable names for pad bindings from SDL's own strings, with five buttons renamed;
// settings_pad_label splits the code by range and asks settings_pad_button_label for each button.
const char* settings_pad_button_label(int button) {
  const char* name = (button >= 0 && button < SDL_GAMEPAD_BUTTON_COUNT)
                         ? SDL_GetGamepadStringForButton((SDL_GamepadButton)button)
                         : nullptr;
  if (!name) return "button";
  struct Rename {
    const char* from;
    const char* to;
  };
  static const Rename kRenames[] = {
      {"back", "select"}, {"leftstick", "l3"}, {"rightstick", "r3"}, {"leftshoulder", "l1"}, {"rightshoulder", "r1"}};
  for (const Rename& r : kRenames)
    if (std::strcmp(name, r.from) == 0) return r.to;
  return name;
}

void settings_pad_label(const LauncherModel*, int code, char* out, size_t cap) {
  if (!out || !cap) return;
  std::string text;
  if (code >= 1 && code < 100) {
    text = settings_pad_button_label(code - 1);
  } else if (code >= 100 && code < 1000) {
    // Code 103 gives axis 1 and, being odd, "+"; 102 gives axis 1 with "-".
    int axis = (code - 100) / 2;
    const char* name = axis < SDL_GAMEPAD_AXIS_COUNT ? SDL_GetGamepadStringForAxis((SDL_GamepadAxis)axis) : nullptr;
    text = std::string(name ? name : "axis") + ((code & 1) ? "+" : "-");
  } else if (code >= 1000) {
    // Code 1005 gives mask 5, so buttons 0 and 2 are joined with " + ".
    uint32_t mask = (uint32_t)(code - 1000);
    for (int b = 0; b < 32; b++) {
      if (!(mask & (1u << b))) continue;
      if (!text.empty()) text += " + ";
      text += settings_pad_button_label(b);
    }
    // Long chords are cut to 95 bytes even when cap allows more.
    if (text.size() > 95) text.resize(95);
  }
  // Codes below 1, and 1000 with its empty mask, end up unbound.
  lm::copy(out, cap, text.empty() ? "(unbound)" : text.c_str());
}

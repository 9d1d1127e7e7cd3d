// Outside text of the program's start-up: the bytes as a [Controller]
// RewindGesture value, a [GamepadMap] Controls value and a
// CORVANE_INPUT_SCRIPT. None may crash, hang or read past the text. (The
// gesture's messages are silenced by -close_fd_mask=2; sanitizer reports are not.)
#include <stdint.h>
#include <string.h>

#include <string>

#include "game/program.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text((const char*)data, size);  // stops at the first NUL as the program's readers do
  game_rewind_gesture_apply(text.c_str());
  if (g_rewind_gesture_ok && __builtin_popcount(g_rewind_pad_mask) + g_rewind_need_r3 + g_rewind_need_l3 < 2)
    __builtin_trap();  // an accepted gesture is always two things held at once
  int map[kGamePadControls];
  memset(map, 0x55, sizeof map);
  const int n = game_pad_map_parse(text.c_str(), map);
  if (n < 0 || n > kGamePadControls) __builtin_trap();
  for (int i = 0; i < n; i++)
    if (map[i] < -100 || map[i] > 14) __builtin_trap();
  for (uint32_t frame : {0u, 1u, 120u, 0xFFFFFFFFu})
    if (game_input_script_mask(text.c_str(), frame) > 0x0FFF) __builtin_trap();
  return 0;
}

// The launcher's gamepads: lists the connected pads each frame, keeps each one
// open while it is connected (eight at most), reads its gyroscope when motion is
// wanted, and answers the two questions of binding capture (which buttons a pad
// holds, whether it is at rest). Main thread only; needs SDL's gamepad and
// sensor subsystems, which the platform layer starts.
#pragma once
#include <stdint.h>

enum { LAUNCHER_MAX_PADS = 8 };

struct LauncherPadInfo {
  uint32_t instance_id;  // SDL joystick instance id
  char name[64];         // SDL's gamepad name, or "Gamepad"
  char guid[40];         // 32 hexadecimal digits; empty when not filled
  int32_t has_gyro;      // a gyroscope reading was taken this poll
  float gyro_rate;       // rotation about z in radians per second (with has_gyro)
};
static_assert(sizeof(LauncherPadInfo) == 116, "pad record is 116 bytes");

// Fills up to min(capacity, 8) records; returns how many. `sensors`: motion wanted.
int32_t launcher_input_poll(LauncherPadInfo* pads, int32_t capacity, bool sensors);
bool launcher_input_gamepad_at_rest(uint32_t instance_id);
uint32_t launcher_input_gamepad_button_mask(uint32_t instance_id);
void launcher_input_shutdown(void);
// For tests: how many slots hold an open pad.
int launcher_input_open_count(void);

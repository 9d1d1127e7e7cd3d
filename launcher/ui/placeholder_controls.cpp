// Stand-in for capture routing and the controller configuration view until
// they are built: a capture counts as running from the model's flags, routed
// events are dropped, there is no automatic mapping, and pad codes are shown
// as numbers.
#include <cstdio>

#include "launcher/launcher_model.h"
#include "launcher/ui/launcher_controls_ui.h"

bool launcher_capture_running(const LauncherModel* m) {
  return m && (m->capture_active || m->hotkey_capture_active || m->camera_capture_active);
}
void launcher_capture_route_event(LauncherModel*, const SDL_Event*) {}
void launcher_capture_frame_checks(LauncherModel*) {}
bool launcher_controls_automap_running(void) { return false; }
void settings_pad_label(const LauncherModel*, int code, char* out, size_t cap) {
  if (!out || !cap) return;
  if (code == 0) std::snprintf(out, cap, "(unbound)");
  else std::snprintf(out, cap, "%d", code);
}

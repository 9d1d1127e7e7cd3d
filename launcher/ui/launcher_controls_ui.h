// Binding capture and the controller configuration view, as the frame and
// the router use them.
#pragma once
#include <stddef.h>

union SDL_Event;
struct LauncherModel;

// Any button, hotkey or camera capture runs.
bool launcher_capture_running(const LauncherModel* model);
// An event taken by a running capture (it does not reach Dear ImGui).
void launcher_capture_route_event(LauncherModel* model, const SDL_Event* event);
// The per-frame checks of a running capture (pads at rest, chords, timeouts).
void launcher_capture_frame_checks(LauncherModel* model);
// The controller configuration view runs its automatic mapping.
bool launcher_controls_automap_running(void);
// The label of a pad binding code.
void settings_pad_label(const LauncherModel* model, int code, char* out, size_t cap);

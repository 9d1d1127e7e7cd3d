// Binding capture and the controller configuration view, as the frame and
// the router use them.
#pragma once
#include <stddef.h>

union SDL_Event;
struct LauncherModel;
struct LauncherTheme;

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

// The card bodies the dashboard panels share, and the controller view.
// The items of an open input-source combo for a player (0-based).
void draw_source_selectables(LauncherModel* model, int player);
// The pak-kind combo of a player port.
void pak_kind_picker(LauncherModel* model, int port, float width);
void draw_pak_card(LauncherModel* model, const LauncherTheme& theme, int port, float width);
// The password row and the battery-save row.
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
// The content of one memory-card card.
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);

// Binding capture and the controller configuration view, as the frame and
// the router use them.
#pragma once
#include <stddef.h>
#include <stdint.h>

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
// SDL's name of a gamepad button, with "select", "l3", "r3", "l1" and "r1" for
// back, the stick clicks and the shoulders; "button" when SDL has none.
const char* settings_pad_button_label(int button);
// Stops the view's Auto Map All sequence (Escape during one of its captures).
void launcher_controls_automap_stop(void);

// The card bodies the dashboard panels share, and the controller view.
// The items of an open input-source combo for a player (0-based).
void draw_source_selectables(LauncherModel* model, int player);
// One gamepad entry of that list.
struct LauncherSourceEntry {
  char guid[40];
  char label[64];
  int32_t instance_id;  // 0 when the pad is not connected
  bool connected;
};
enum { LAUNCHER_SOURCE_ENTRIES = 32 };
// The list's gamepad entries for a player (not on the NES, which lists the
// connected pads directly): the controllers a store remembers (given; the
// PlayStation's), the player's own controller on the PlayStation, then every
// connected pad; no GUID twice, none empty, at most 32. Returns the count.
int launcher_source_entries(const LauncherModel* model, int player, const LauncherSourceEntry* remembered,
                            int remembered_count, LauncherSourceEntry* out);
// The pak-kind combo of a player port.
void pak_kind_picker(LauncherModel* model, int port, float width);
void draw_pak_card(LauncherModel* model, const LauncherTheme& theme, int port, float width);
// The Transfer Pak card's body: the pak, the cartridge and the battery save.
void pak_body_transfer(LauncherModel* model, const LauncherTheme& theme, int port);
// The password row and the battery-save row.
void draw_save_row(LauncherModel* model, const LauncherTheme& theme);
// The content of one memory-card card.
void draw_memcard_slot(LauncherModel* model, const LauncherTheme& theme, int slot);
// The "Controller" page for the player being configured.
void draw_controller_config_view(LauncherModel* model, const LauncherTheme& theme);
// The deadzone slider's upper end as last drawn (50, or 100 for a stored value above 50).
int launcher_controls_deadzone_slider_max(void);

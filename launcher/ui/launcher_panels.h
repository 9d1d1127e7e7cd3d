// The launcher's pages are made of panels: self-contained cards that each draw
// one concern of the model. This header has the panel registry, the dashboard
// and settings panels, the display and audio card bodies, the pickers the
// panels start, and the small drawing helpers every screen shares.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "launcher/launcher_mod_rules.h"
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;

// ---- Panel registry ----

struct LauncherPanel {
  const char* id;
  uint32_t page;    // 0 dashboard, 1 settings, 2 controller configuration
  uint32_t column;  // 0 main, 1 side column of the settings page, 2 full width / own page
  int (*available)(const LauncherModel* model);  // null: always
  void (*draw)(LauncherModel* model, const LauncherTheme* theme);
};

enum { LAUNCHER_PANEL_COUNT = 12 };
// Twelve rows and a terminator row whose id is null.
extern const LauncherPanel kPanelRegistry[LAUNCHER_PANEL_COUNT + 1];

const LauncherPanel* launcher_panels_all(void);
// The registry row with this id (exact), or null.
const LauncherPanel* launcher_panel_find(const char* id);
// 0 for a null panel; 1 when it has no availability function or it says yes.
int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model);

// Dashboard panels.
void panel_game_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_identity_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_save_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_tpak_draw(LauncherModel* model, const LauncherTheme* theme);
int avail_identity(const LauncherModel* model);
int avail_save(const LauncherModel* model);
int avail_tpak(const LauncherModel* model);
// The player tab the controller panel shows (0-based).
extern int s_player_tab;

// Settings panels.
void panel_video_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_audio_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_input_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_system_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_solar_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_hotkeys_draw(LauncherModel* model, const LauncherTheme* theme);
void panel_controller_config_draw(LauncherModel* model, const LauncherTheme* theme);
int avail_input(const LauncherModel* model);
int avail_system(const LauncherModel* model);
int avail_solar(const LauncherModel* model);
// The hotkeys card: the visible hotkey set (bit i = hotkey i) and how many
// columns a card of this width lays them out in (1..3).
uint32_t launcher_hotkeys_visible_mask(const LauncherModel* model);
int launcher_hotkeys_columns(float available_width);

// ---- Display card ----

struct SettingsChoice {
  int32_t value;
  const char* label;
};
extern const SettingsChoice kScaleChoices[6];
extern const SettingsChoice kFullscreenChoices[3];
extern const SettingsChoice kRunAheadChoices[5];

void draw_display_controls(LauncherModel* model, const LauncherTheme& theme);
// The video card is as tall as its content instead of the fixed side height.
bool video_card_grows(const LauncherModel* model);
// The card uses its full layout (false: the compact one).
bool display_full_layout(const LauncherModel* model);
void draw_aspect_row(LauncherModel* model, const LauncherTheme& theme);
// A label row with a combo of choices; the chosen value, or current.
int settings_combo_row(const char* label, const LauncherTheme& theme, const char* id, const SettingsChoice* choices,
                       int count, int current);
// The preview of the lowest dynamic resolution for a stored value.
const char* display_dynamic_res_label(int value);
// The shader-preset row of the display card.
void draw_shader_row(LauncherModel* model, const LauncherTheme& theme, float width);
// The presets under assets/shaders, sorted by label (rebuilt by every scan).
struct ShaderPresetEntry {
  std::string label;
  std::string path;
};
extern std::vector<ShaderPresetEntry> g_shader_presets;
void refresh_shader_presets(void);
// Whether a preset's path and a stored Shader value name the same file (the
// stored text as it is, or through the asset-path routine).
bool shader_path_matches(const char* preset_path, const char* stored);

// ---- Audio card and the BIOS picker ----

void draw_audio_controls(LauncherModel* model, const LauncherTheme& theme);
// Asks for a BIOS file; the answer goes to the model's BIOS check.
void request_bios_picker(LauncherModel* model, const char* title, bool in_setup_wizard);

// ---- Pickers ----

// The game-file picker (title, extension patterns and their description).
void request_rom_picker(LauncherModel* model, const char* title, const char* const* patterns, int count,
                        const char* filter_label, bool in_setup_wizard = false);

// ---- Shared drawing ----

void draw_verdict_block(LauncherModel* model, const LauncherTheme& theme, float width);
// A check (ok) or a cross in a square one text line high.
void state_mark(bool ok, const LauncherTheme& theme);
// One row of a three-column table: key, value, mark.
void kv_row(const char* key, const char* value, const LauncherTheme& theme, bool show_mark, bool ok);
// A section title with an accent bar, in the current theme.
void eyebrow_tracked(const char* text);
// The text shortened at the front ("…" and its tail) to fit max_width; returns out.
char* elide_left(const char* text, float max_width, char* out, size_t out_size);
// A settings row's label in text_dim, kept on the line for its control.
void settings_label_row(const char* label, const LauncherTheme& theme);
// Moves the cursor so that a control w wide ends at the card's right edge.
void settings_place(float w, const LauncherTheme& theme);

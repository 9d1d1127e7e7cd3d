// The launcher's screens: the frame loop (launcher_backend_run), the view
// router (draw_ui), the footer and the state they share with every screen.
#pragma once
#include <imgui.h>

#include <string>

#include "launcher/binds/launcher_input.h"
#include "launcher/launcher_platform.h"
#include "launcher/ui/launcher_theme.h"

struct LauncherModel;
struct LauncherModPreparation;

// ---- The frame (launcher_frame.cpp) ----

// Runs the launcher's user-interface loop until the model asks for an action or
// the window closes; returns the action (1 play or resume, 2 quit, 3 relaunch).
int launcher_backend_run(LauncherPlatform* platform, LauncherModel* model, const LauncherTheme* theme);
const char* launcher_backend_name(void);
// A path under the program's folder (absolute paths are returned unchanged).
std::string asset(const char* relative);

extern const LauncherTheme* g_th;
extern LauncherTexture g_boxart, g_pad, g_pad_analog, g_pad_digital, g_brand, g_wordmark, g_cart[5], g_tpak,
    g_verdict_ok, g_verdict_warn, g_verdict_bad, g_verdict_none, g_memcard;
extern LauncherPadInfo g_pads[LAUNCHER_MAX_PADS];
extern int g_pad_count;
// This run's mod preparation (null outside the loop).
extern LauncherModPreparation* s_launch_commit;

// ---- Fonts and style (launcher_fonts.cpp) ----

// The main font's code-point ranges and those of the merged fonts (0-terminated).
extern const ImWchar kRanges[];
extern const ImWchar kSymbolRanges[];
extern const ImWchar kEmojiRanges[];
struct LauncherFontPaths {
  std::string main, japanese, symbols, emoji;
};
// Rebuilds the fonts (with the colour-emoji sprites) and the style.
void apply_scale(const LauncherTheme& theme, const LauncherFontPaths& fonts, float display_scale);
// The Dear ImGui style the theme gives (dark style underneath).
ImGuiStyle launcher_style_from_theme(const LauncherTheme& theme);

// ---- Shared drawing (launcher_backdrop.cpp) ----

void draw_crt_background(ImVec2 pos, ImVec2 size);
ImU32 theme_u32(const LauncherColor& c, float alpha_scale = 1.0f);
ImVec4 theme_v4(const LauncherColor& c);
// Every user-visible launcher string passes through here (unchanged in this build).
const char* launcher_i18n_text(const char* text);
// Text drawn as an item the item log can find (plain Text has no id).
void ui_text(const char* text);
void ui_text_colored(const LauncherColor& color, const char* text);
// The text with every control character (C0 and DEL) shown as a blank, so that
// a name from outside (a peer's, a file's) stays on its own line and row.
std::string launcher_plain_text(const char* text);
// The same into a fixed buffer (cut to the capacity, always terminated).
void launcher_plain_text(const char* text, char* out, size_t cap);
// Reports a drawn label (not itself a widget) with its rectangle to the item hooks.
void ui_log_item(const char* label, ImVec2 min, ImVec2 max);
// True when the last item holds the navigation focus with the cursor shown:
// exactly when Return (or the pad's accept button) would press it.
bool launcher_nav_cursor_on_item(void);
// Shows the navigation cursor where the focus is, so that a focus the launcher
// sets itself is both seen and acted on by the next Return.
void launcher_show_nav_cursor(void);
// BeginCombo, with the combo's label reported to the item hooks (BeginCombo reports none).
bool ui_begin_combo(const char* label, const char* preview, ImGuiComboFlags flags = 0);

// ---- Router and footer ----

void draw_ui(LauncherModel* model, const LauncherTheme& theme, int width, int height = 0);
void draw_footer(LauncherModel* model, const LauncherTheme& theme);
// The "Could not save settings: ..." line over every screen, while one is due
// (launcher_save_status.cpp).
void draw_save_failure(const LauncherModel* model, const LauncherTheme& theme);
// The call-to-action button: true only when enabled and pressed this frame.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_glyph);
void lobby_pick_game_rom(LauncherModel* model);
void np_host_lobby_action(LauncherModel* model);
void np_automatch_action(LauncherModel* model);
// The host's lobby PLAY: match settings from the worst peer latency, ready, start.
void np_lobby_start(LauncherModel* model);
// The automatic input delay and prediction of a lobby start (worst latency in
// ms, 0 when unknown).
int launcher_lobby_auto_delay(int latency_ms, bool rollback);
int launcher_lobby_auto_prediction(int input_delay);
// Router state read by the panels.
extern float g_game_visible_h;
extern bool g_game_fill_h;
extern bool g_save_fill_h;
extern bool g_settings_two_col;
// Where "< Back" leads from a view.
int launcher_back_target(int view);
// Dashboard columns for a window width (1 or 2).
int launcher_dashboard_columns(int width);
// The lobby browser's footer form for an available width: true for the wide form.
bool launcher_footer_wide(float available_width);

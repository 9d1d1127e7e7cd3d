// The settings page's panels: video and audio cards (their bodies are the
// display and audio controls), input, system (BIOS), solar sensor, hotkeys, and
// the controller page's panel.
#include <imgui.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_panels.h"

namespace {

// Draws the cards of the settings page as Dear ImGui child windows, built anew each frame from the
// LauncherModel. The panels read their state from the model and hand a change back through a
// launcher_model_* call, so the next frame shows what the model made of it. The avail_* functions
// tell whether a panel has anything to offer, and each panel_*_draw does nothing on a null
// pointer. The two solar text editors keep their edit flag and draft in file statics between
// frames. Texts stay in English in the code and pass through T when they are drawn.
const char* T(const char* s) { return launcher_i18n_text(s); }

// The postal-code editor's flag and draft live outside the model, so a half-typed value survives
// from frame to frame and reaches the settings when it is committed. The buffer holds 15 bytes and
// the terminator.
bool s_zip_editing = false;
char s_zip_buf[16];
// The same pair for the country row, separate so that both rows can be in edit mode at once. The
// buffer holds 7 bytes and the terminator.
bool s_cc_editing = false;
char s_cc_buf[8];

// False without a profile or a tag, so such a model gets the general wording. The match is on the
// whole tag and is case-sensitive.
bool tag_is(const LauncherModel* m, const char* tag) {
  return m->profile && m->profile->tag && std::strcmp(m->profile->tag, tag) == 0;
}

// Pushes the next item, w wide, to the right edge by moving the cursor over the unused width. With
// 400 left and w 120 it moves 280. A row that is too narrow still gets a gap of space_md, so the
// item runs over the right edge rather than over the label.
void place(float w, const LauncherTheme& t) {
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(t.space_md, ImGui::GetContentRegionAvail().x - w));
}

// Leaves the cursor on the same line, so whatever the caller draws next becomes the row's value.
// The caller passes the label untranslated.
void label_row(const char* label, const LauncherTheme& t) {
  ImGui::AlignTextToFramePadding();
  ui_text_colored(t.text_dim, T(label));
  ImGui::SameLine();
}

void wrapped_tooltip(const char* text) {
  if (!ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal)) return;
  ImGui::BeginTooltip();
  // The wrap position is an x coordinate within the window, not a width. Adding the cursor's x
  // makes the text 320 wide whatever the padding.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 320);
  ImGui::TextUnformatted(T(text));
  ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

// A card whose card grows with its content, or fills the height beside its
// neighbour on a two-column page.
bool begin_card(const char* id, bool grows) {
  // A one-column page has no neighbour to match, so there each card takes its height from its
  // content.
  if (grows || !g_settings_two_col)
    return ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  // A zero height without auto-resize takes all the height that is left. With scrollbar and mouse
  // wheel off, nothing below the edge can be reached, so content that may outgrow the card has to
  // ask for grows.
  return ImGui::BeginChild(id, ImVec2(0, 0), ImGuiChildFlags_Borders,
                           ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
}

// The card just ended, for the item log of test runs.
void log_card(const char* name) { ui_log_item(name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax()); }

// Returns a static buffer that the next call overwrites; the caller must not free it.
const char* named_bios_picker_title(const char* bios_name) {
  static char title[160];
  // The format itself is translated, so each translation has to keep exactly one %s.
  std::snprintf(title, sizeof title, T("Select %s"), bios_name);
  return title;
}

// Draws the label and the path, then leaves the cursor where a right-aligned button of button_w
// belongs. The caller must draw that button next and with the same width. The fallback, shown
// dimmed when no path is stored, arrives already translated.
void bios_path_line(const LauncherModel* m, const LauncherTheme& t, const char* fallback, float button_w) {
  ImGui::AlignTextToFramePadding();
  ui_text_colored(t.text_dim, T("BIOS"));
  ImGui::SameLine(0, t.space_md);
  const char* path = m->settings.bios_path;
  char shown[512];
  // The path gets what the button and its gap leave over: 500 available, a button of 120 and a
  // space_sm of 8 give 372. The floor of 50 keeps the width positive in a very narrow card.
  elide_left(path[0] ? path : fallback, std::max(50.0f, ImGui::GetContentRegionAvail().x - button_w - t.space_sm), shown,
             sizeof shown);
  ui_text_colored(path[0] ? t.text : t.text_dim, shown);
  ImGui::SameLine();
  place(button_w, t);
}

// The card's body for a model that names its BIOS. The model's own message wins over the composed
// status of name plus "OK" or "required".
void system_named(LauncherModel* m, const LauncherTheme& t) {
  bios_path_line(m, t, T(m->bios_ok ? "Found automatically" : "Not selected"), 120);
  if (ImGui::Button(T("Select BIOS..."), ImVec2(120, 34))) request_bios_picker(m, named_bios_picker_title(m->bios_name), false);
  char status[320];
  if (m->bios_message[0]) std::snprintf(status, sizeof status, "%s", m->bios_message);
  else std::snprintf(status, sizeof status, "%s %s", m->bios_name, T(m->bios_ok ? "OK" : "required"));
  // Green needs both a BIOS that is ok and none that was rejected; bios_ok together with
  // bios_rejected still shows the warning colour.
  const LauncherColor& c = !m->bios_ok ? t.warn : (m->bios_rejected ? t.warn : t.good);
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(c));
  ImGui::TextWrapped("%s", status);
  ImGui::PopStyleColor();
  if (m->settings.bios_path[0]) {
    // An empty path is how this panel asks for the selection to be dropped. The button exists only
    // while a path is stored.
    if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered()) {
      char tip[256];
      std::snprintf(tip, sizeof tip, T("Forget this file and look for %s automatically (beside the game, then in bios/)."),
                    m->bios_name);
      ImGui::SetTooltip("%s", tip);
    }
  }
}

// The card's body without a BIOS name. The tag picks one of three variants: "gba" asks for a
// retail BIOS, "zor" gets the OpenBIOS button and possibly the optimize block, and other tags get
// a plain Clear.
void system_default(LauncherModel* m, const LauncherTheme& t) {
  bool gba = tag_is(m, "gba"), zor = tag_is(m, "zor");
  bios_path_line(m, t, T(gba ? "Retail GBA BIOS required" : "OpenBIOS"), 96);
  if (ImGui::Button(T("Browse"), ImVec2(96, 34)))
    request_bios_picker(m, T(gba ? "Select Game Boy Advance BIOS (gba_bios.bin)" : "Select BIOS file"), false);
  bool has_path = m->settings.bios_path[0] != 0;
  // With no stored path there is nothing to clear and the card ends here. "zor" goes on, because
  // its button stays visible and is merely greyed out.
  if (!has_path && !zor) return;
  // Label width plus the gap used in bios_path_line, so the button starts under the path and not
  // under the label.
  float indent = ImGui::CalcTextSize(T("BIOS")).x + t.space_md;
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + indent);
  if (!zor) {
    if (ImGui::Button(T("Clear"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", T(gba ? "Remove this selection. A retail GBA BIOS is required before the game can launch."
                                    : "Stop using this BIOS and go back to the one included with this build."));
    return;
  }
  ImGui::BeginDisabled(!has_path);
  if (ImGui::Button(T("Use OpenBIOS"), ImVec2(0, 34))) launcher_model_request_bios_path(m, "");
  ImGui::EndDisabled();
  // ImGui reports a disabled item as not hovered unless this flag is given, and the greyed button
  // is the one that needs explaining.
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", T(has_path ? "Switch to bundled OpenBIOS (no rebuild)." : "OpenBIOS is already selected."));
  if (!m->pgo_optimize) return;
  ImGui::Dummy(ImVec2(0, 14));
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.text_dim));
  ImGui::TextWrapped("%s", T("Train this PC on the intro FMV, then rebuild with profile-guided optimization. Safe for "
                             "rollback netplay \xE2\x80\x94 each peer may optimize independently."));
  ImGui::PopStyleColor();
  ImGui::Dummy(ImVec2(0, 8));
  // A size label of "--" counts as no game even when a path is set. A running job blocks the
  // button too, so a second one can't be requested on top of it from here.
  bool disabled = !m->has_game || !m->game_path[0] || std::strcmp(m->game_size_label, "--") == 0 || m->job_running;
  ImGui::BeginDisabled(disabled);
  if (ImGui::Button(T("Optimize FMV Playback"), ImVec2(0, 34))) launcher_model_request_pgo_optimize(m);
  ImGui::EndDisabled();
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) {
    if (disabled)
      ImGui::SetTooltip("%s", T(m->job_running ? "A build job is already running." : "Select a disc image first."));
    else
      ImGui::SetTooltip("%s", T("Instrument \xE2\x86\x92 play intro (~3 min) \xE2\x86\x92 rebuild with PGO. Uses "
                                "existing generated C (no setup wizard)."));
  }
}

// One postal-code or country row: the stored text and "Edit", or the editor.
void solar_text_row(LauncherModel* m, const LauncherTheme& t, const char* label, const char* field_id, bool* editing,
                    char* buf, size_t cap, float min_w, const char* stored, const char* empty_text, bool empty_dim,
                    const char* save_id, const char* cancel_id, const char* edit_id,
                    void (*commit)(LauncherModel*, const char*)) {
  // The row has two modes, chosen by *editing. The draft in buf goes to commit on Enter or Save;
  // Cancel just leaves the mode and the stored value stays as it was.
  label_row(label, t);
  if (*editing) {
    // 156 is the two 78-wide buttons, and two gaps come on top: 500 available with a space_sm of 8
    // leaves 328 for the field.
    float w = std::max(min_w, ImGui::GetContentRegionAvail().x - 156 - 2 * t.space_sm);
    ImGui::SetNextItemWidth(w);
    // With EnterReturnsTrue the call returns true on Enter and not on each keystroke, so typing
    // alone commits nothing.
    bool enter = ImGui::InputText(field_id, buf, cap, ImGuiInputTextFlags_EnterReturnsTrue);
    ImGui::SameLine(0, t.space_sm);
    bool save = ImGui::Button(T(save_id), ImVec2(78, 28));
    ImGui::SameLine(0, t.space_sm);
    bool cancel = ImGui::Button(T(cancel_id), ImVec2(78, 28));
    if (enter || save) {
      commit(m, buf);
      *editing = false;
    } else if (cancel) {
      *editing = false;
    }
    return;
  }
  if (stored[0]) ui_text(stored);
  else ui_text_colored(empty_dim ? t.text_dim : t.text, T(empty_text));
  ImGui::SameLine();
  place(78, t);
  if (ImGui::Button(T(edit_id), ImVec2(78, 28))) {
    // Filling the draft at each Edit replaces whatever a cancelled edit left behind.
    lm::copy(buf, cap, stored);
    *editing = true;
  }
}

}  // namespace

// Asks the same three questions that panel_input_draw asks per checkbox, so the panel is offered
// only when at least one of them would appear.
int avail_input(const LauncherModel* m) {
  return launcher_model_multitap_available(m) || launcher_model_multitap_analog_available(m) ||
         launcher_model_virtual_stylus_available(m);
}

int avail_system(const LauncherModel* m) { return m && launcher_model_bios_applies(m); }

int avail_solar(const LauncherModel* m) { return m && m->solar_offered; }

void panel_video_draw(LauncherModel* m, const LauncherTheme* t) {
  if (!m || !t) return;
  // The result of begin_card can be ignored: ImGui wants EndChild after BeginChild even when that
  // returned false.
  begin_card("disp", video_card_grows(m));
  draw_display_controls(m, *t);
  ImGui::EndChild();
  // Has to follow EndChild, because only then is the card itself the last item whose rectangle
  // gets logged.
  log_card("##card_disp");
}

void panel_audio_draw(LauncherModel* m, const LauncherTheme* t) {
  if (!m || !t) return;
  // Any one of these lets the card size itself to its content; otherwise it fills the height
  // beside its neighbour on a two-column page.
  begin_card("audio", m->spu_hq_offered || m->language_count > 0 || m->audio_device_count > 0);
  draw_audio_controls(m, *t);
  ImGui::EndChild();
  log_card("##card_audio");
}

void panel_input_draw(LauncherModel* m, const LauncherTheme* tp) {
  if (!m || !tp) return;
  const LauncherTheme& t = *tp;
  ImGui::BeginChild("input", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(T("INPUT"));
  bool drawn = false;
  auto box = [&](const char* label, bool available, bool enabled, void (*toggle)(LauncherModel*), const char* tip) {
    if (!available) return;
    // The gap goes in front of every box but the first one shown, so an unavailable box leaves no
    // empty space.
    if (drawn) ImGui::Dummy(ImVec2(0, t.space_sm));
    drawn = true;
    bool v = enabled;
    // The checkbox edits a copy and the model does the toggling. The next frame reads the state
    // back, so the box shows what the model holds.
    if (ImGui::Checkbox(T(label), &v) && v != enabled) toggle(m);
    if (tip) wrapped_tooltip(tip);
  };
  box("Multitap", launcher_model_multitap_available(m), launcher_model_multitap_enabled(m), launcher_model_toggle_multitap,
      "Enable SCPH-1070 multitap for 3+ player seats. Off limits Play Local to two native controller ports. Netplay "
      "lobbies with 3 or more players always use multitap.");
  box("Multitap analog (hack)", launcher_model_multitap_analog_available(m), launcher_model_multitap_analog_enabled(m),
      launcher_model_toggle_multitap_analog,
      "Allow DualShock sticks on multitap tap seats (not faithful \xE2\x80\x94 many titles expect digital taps). Saved "
      "to game.toml / settings. Netplay hosts can enforce this for the lobby.");
  box("Virtual Stylus", launcher_model_virtual_stylus_available(m), launcher_model_virtual_stylus_enabled(m),
      launcher_model_toggle_virtual_stylus, nullptr);
  ImGui::EndChild();
}

void panel_system_draw(LauncherModel* m, const LauncherTheme* tp) {
  if (!m || !tp) return;
  const LauncherTheme& t = *tp;
  // Pushed before BeginChild and popped after EndChild, so the push and pop sit at the same window
  // level and the whole card gets the larger buttons.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(14, 8));
  ImGui::BeginChild("system", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(T("SYSTEM"));
  if (!lm::empty(m->bios_name)) system_named(m, t);
  else system_default(m, t);
  ImGui::EndChild();
  ImGui::PopStyleVar();
}

void panel_solar_draw(LauncherModel* m, const LauncherTheme* tp) {
  if (!m || !tp) return;
  const LauncherTheme& t = *tp;
  RecompLauncherCSettings& s = m->settings;
  ImGui::BeginChild("solar", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(T("SOLAR SENSOR"));
  label_row("Light source", t);
  // Reserves both buttons and the gap between them as one block: 200 with a space_sm of 8.
  place(96 * 2 + t.space_sm, t);
  char live[32], fixed[32];
  std::snprintf(live, sizeof live, "%s%s", T("Live"), s.solar_source == 0 ? " \xE2\x9C\x93" : "");
  std::snprintf(fixed, sizeof fixed, "%s%s", T("Fixed"), s.solar_source == 1 ? " \xE2\x9C\x93" : "");
  // The pushed ids keep the two buttons apart even if a translation gives them the same text.
  ImGui::PushID("live");
  if (ImGui::Button(live, ImVec2(96, 28))) launcher_model_set_solar_source(m, 0);
  ImGui::PopID();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Read the current sunlight where you are."));
  ImGui::SameLine(0, t.space_sm);
  ImGui::PushID("fixed");
  if (ImGui::Button(fixed, ImVec2(96, 28))) launcher_model_set_solar_source(m, 1);
  ImGui::PopID();
  if (ImGui::IsItemHovered()) ImGui::SetTooltip("%s", T("Hold a chosen level. Makes no network request."));
  ImGui::Dummy(ImVec2(0, 4));
  // Source 1 shows the fixed level; any other value shows the fields for the live reading.
  if (s.solar_source == 1) {
    label_row("Level", t);
    place(200, t);
    ImGui::SetNextItemWidth(200);
    int v = s.solar_manual_step;
    if (ImGui::SliderInt("##solarlevel", &v, 0, 8, "%d / 8")) launcher_model_set_solar_manual_step(m, v);
  } else {
    solar_text_row(m, t, "Postal code", "##solarzip", &s_zip_editing, s_zip_buf, sizeof s_zip_buf, 80, s.solar_zip,
                   "(not set \xE2\x80\x94 sensor stays dark)", true, "Save", "Cancel", "Edit",
                   launcher_model_set_solar_zip);
    ImGui::Dummy(ImVec2(0, 4));
    // The part after ## is not displayed but keeps this row's button ids distinct from the
    // postal-code row's, which may be open at the same time.
    solar_text_row(m, t, "Country", "##solarcc", &s_cc_editing, s_cc_buf, sizeof s_cc_buf, 60, s.solar_country, "us",
                   true, "Save##cc", "Cancel##cc", "Edit##cc", launcher_model_set_solar_country);
    ImGui::Dummy(ImVec2(0, 4));
    label_row("Full sun", t);
    place(200, t);
    ImGui::SetNextItemWidth(200);
    // Zero or less means no value is stored, and the slider then starts at 900. That default is
    // not written back until the user moves the slider.
    int v = s.solar_full_sun > 0 ? s.solar_full_sun : 900;
    if (ImGui::SliderInt("##solarfullsun", &v, 300, 1200, "%d W/m\xC2\xB2")) launcher_model_set_solar_full_sun(m, v);
    if (ImGui::IsItemHovered())
      ImGui::SetTooltip("%s", T("Irradiance that reads as a full gauge. Lower it in winter or at high latitude."));
  }
  ImGui::EndChild();
}

// Bit i stands for hotkey i. Without a profile the default 0x7FF shows hotkeys 0 to 10, a solar
// sensor adds 11 to 13, and the extras start at 16, so an extra value of 3 sets bits 16 and 17.
// The last step drops bits beyond the known hotkeys; its shift needs LAUNCHER_HOTKEY_COUNT to stay
// below 32.
uint32_t launcher_hotkeys_visible_mask(const LauncherModel* m) {
  uint32_t mask = (m && m->profile) ? m->profile->hotkey_mask : 0x7FFu;
  if (!m) return mask;
  if (m->solar_offered) mask |= (1u << 11) | (1u << 12) | (1u << 13);
  uint32_t extra = m->config ? (uint32_t)m->config->extra_hotkeys : m->extra_hotkeys;
  mask |= extra << 16;
  return mask & ((1u << LAUNCHER_HOTKEY_COUNT) - 1);
}

// One column per full 280 of width: 600 gives 2 and 900 gives 3. The lower bound matters because a
// table needs at least one column.
int launcher_hotkeys_columns(float available_width) {
  return std::clamp((int)std::floor(available_width / 280.0f), 1, 3);
}

void panel_hotkeys_draw(LauncherModel* m, const LauncherTheme* tp) {
  if (!m || !tp) return;
  const LauncherTheme& t = *tp;
  ImGui::BeginChild("hotkeys", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(T("HOTKEYS"));
  uint32_t mask = launcher_hotkeys_visible_mask(m);
  // A first pass over the visible names finds the widest, so the buttons line up within each
  // column.
  float widest = 0;
  for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++)
    if (mask & (1u << i)) widest = std::max(widest, ImGui::CalcTextSize(T(launcher_hotkey_name(i))).x);
  int cols = launcher_hotkeys_columns(ImGui::GetContentRegionAvail().x);
  if (ImGui::BeginTable("hk", cols)) {
    for (int i = 0; i < LAUNCHER_HOTKEY_COUNT; i++) {
      if (!(mask & (1u << i))) continue;
      ImGui::TableNextColumn();
      // Several buttons can read "(unbound)", and without the index they would share one id.
      ImGui::PushID(i);
      // Taken after the column change, so the button's offset counts from this cell and not from
      // the window's edge.
      float x = ImGui::GetCursorPosX();
      ImGui::AlignTextToFramePadding();
      ui_text_colored(t.text_dim, T(launcher_hotkey_name(i)));
      ImGui::SameLine();
      ImGui::SetCursorPosX(x + widest + 16);
      // Read once into a local: the click below may start a capture, and the colour must be popped
      // exactly when it was pushed.
      bool capturing = m->hotkey_capture_active && m->hotkey_capture_index == i;
      const char* label = capturing ? T("[ press... ]") : (m->hotkey_labels[i][0] ? m->hotkey_labels[i] : T("(unbound)"));
      if (capturing) ImGui::PushStyleColor(ImGuiCol_Button, theme_v4(t.accent));
      if (ImGui::Button(label, ImVec2(130, 0))) launcher_model_begin_hk_capture(m, i);
      if (capturing) ImGui::PopStyleColor();
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::EndChild();
  log_card("##card_hotkeys");
}

void panel_controller_config_draw(LauncherModel* m, const LauncherTheme* t) {
  if (m && t) draw_controller_config_view(m, *t);
}

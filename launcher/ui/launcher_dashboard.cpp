// The panel registry with its lookups, and the five dashboard panels: game,
// controller, identity, save and Transfer Pak.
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
#include "launcher/ui/launcher_pick.h"

// Zero-based index of the player shown in the controller panel. It lives outside the draw
// functions because the panel is redrawn from scratch each frame; draw_player_tabs writes it and
// panel_controller_draw brings it back into range before use.
int s_player_tab = 0;

// The row with a null id ends the table, which is why the array holds one entry more than
// LAUNCHER_PANEL_COUNT. Loops stop at that row instead of counting, so it has to stay last. A null
// fourth field means the panel has no availability condition.
const LauncherPanel kPanelRegistry[LAUNCHER_PANEL_COUNT + 1] = {
    {"game", 0, 0, nullptr, panel_game_draw},
    {"controller", 0, 1, nullptr, panel_controller_draw},
    {"identity", 0, 1, avail_identity, panel_identity_draw},
    {"save", 0, 2, avail_save, panel_save_draw},
    {"tpak", 0, 1, avail_tpak, panel_tpak_draw},
    {"video", 1, 0, nullptr, panel_video_draw},
    {"audio", 1, 1, nullptr, panel_audio_draw},
    {"input", 1, 1, avail_input, panel_input_draw},
    {"system", 1, 1, avail_system, panel_system_draw},
    {"solar", 1, 1, avail_solar, panel_solar_draw},
    {"hotkeys", 1, 2, nullptr, panel_hotkeys_draw},
    {"controller_config", 2, 2, nullptr, panel_controller_config_draw},
    {nullptr, 0, 0, nullptr, nullptr},
};

const LauncherPanel* launcher_panels_all(void) { return kPanelRegistry; }

// Linear, case-sensitive search up to the null-id row. An unknown id and a null id both give
// nullptr, which launcher_panel_available accepts and reports as 0.
const LauncherPanel* launcher_panel_find(const char* id) {
  if (!id) return nullptr;
  for (const LauncherPanel* p = kPanelRegistry; p->id; p++)
    if (std::strcmp(p->id, id) == 0) return p;
  return nullptr;
}

// The model is handed on unchecked, so each availability function has to cope with a null model
// itself, as the ones below do.
int launcher_panel_available(const LauncherPanel* panel, const LauncherModel* model) {
  if (!panel) return 0;
  if (!panel->available) return 1;
  return panel->available(model) ? 1 : 0;
}

int avail_identity(const LauncherModel* m) { return m && m->identity_offered; }

// Card saves count without any path, while battery saves also need save_path to be set. Any other
// save kind hides the panel.
int avail_save(const LauncherModel* m) {
  if (!m || !m->profile) return 0;
  if (m->profile->save_kind == LAUNCHER_SAVE_CARDS) return 1;
  return m->profile->save_kind == LAUNCHER_SAVE_BATTERY && m->save_path;
}

// Needs the tpak_panel flag and at least one enabled port. The same flag makes
// panel_controller_draw return at once, so the two panels do not draw together.
int avail_tpak(const LauncherModel* m) {
  if (!m || !m->tpak_panel) return 0;
  int ports = launcher_model_pak_ports(m);
  for (int i = 0; i < ports; i++)
    if (launcher_model_tpak_enabled(m, i)) return 1;
  return 0;
}

namespace {

const char* T(const char* s) { return launcher_i18n_text(s); }

// The size test matters as much as the id: the drawing code divides by width and height to keep
// proportions.
bool loaded(const LauncherTexture& t) { return t.id != 0 && t.width > 0 && t.height > 0; }

ImTextureRef tex(const LauncherTexture& t) { return ImTextureRef((ImTextureID)(intptr_t)t.id); }

const char* noun(const LauncherModel* m) { return lm::or_default(m->medium_noun, "ROM"); }

// The game-file patterns: the configuration's when it has some, else the profile's.
void rom_patterns(const LauncherModel* m, const char* const** patterns, int* count, const char** label) {
  *patterns = nullptr;
  *count = 0;
  *label = nullptr;
  // Pointer and count must both be usable before a source is taken, and the three outputs come
  // from that one source, so a label is not paired with another source's patterns. When neither
  // qualifies, the outputs stay null, 0 and null.
  if (m->rom_patterns && m->rom_pattern_count > 0) {
    *patterns = m->rom_patterns;
    *count = m->rom_pattern_count;
    *label = m->rom_filter_label;
  } else if (m->profile && m->profile->rom_patterns && m->profile->rom_pattern_count > 0) {
    *patterns = m->profile->rom_patterns;
    *count = m->profile->rom_pattern_count;
    *label = m->profile->rom_filter_label;
  }
}

void wrapped(const LauncherColor& c, const char* text, float width) {
  // The wrap position is measured in window coordinates, not from the cursor, so the cursor's x is
  // added to turn a width into a position.
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + width);
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(c));
  // The text goes through "%s" so that a percent sign in a message or a file name is not read as a
  // format.
  ImGui::TextWrapped("%s", text);
  ImGui::PopStyleColor();
  ImGui::PopTextWrapPos();
  ui_log_item(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// The cartridge drawn from rectangles when there is no box art.
void draw_placeholder_cartridge(float W, float H) {
  // g_th is dereferenced without a test here; draw_game_panel checks it before calling.
  const LauncherTheme& t = *g_th;
  // The shell is 0.72 times as wide as it is high unless the panel is narrower. With H = 368 and W
  // = 300 it is about 265 wide; with W = 200 it is 200.
  float U = std::min(0.72f * H, W);
  ImVec2 c = ImGui::GetCursorScreenPos();
  ImVec2 b0(c.x + (W - U) / 2, c.y), b1(b0.x + U, b0.y + H);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddRectFilled(b0, b1, theme_u32(t.panel_raised), 6);
  dl->AddRect(b0, b1, theme_u32(t.border), 6, 0, 1);
  // D, the body's width, is the unit for the remaining shapes, so they scale together. The body is
  // 1.04 D high and starts 0.52 D above the centre, which centres it vertically.
  float D = 0.52f * U;
  float cx = (b0.x + b1.x) / 2, cy = (b0.y + b1.y) / 2;
  float lx = cx - D / 2, ly = cy - 0.52f * D, rx = lx + D, ry = ly + 1.04f * D;
  dl->AddRectFilled(ImVec2(lx, ly), ImVec2(rx, ry), theme_u32(t.accent_deep), 0.1f * D);
  // Three ridges, each 0.12 D wide, straddle the body's top edge. The last ends at 0.68 + 0.12 =
  // 0.80 D, leaving the same 0.20 D margin as on the left.
  for (float a : {0.20f, 0.44f, 0.68f})
    dl->AddRectFilled(ImVec2(lx + a * D, ly - 0.052f * D), ImVec2(lx + (a + 0.12f) * D, ly + 0.104f * D),
                      theme_u32(t.accent), 0.03f * D);
  dl->AddRectFilled(ImVec2(lx + 0.16f * D, ly + 0.312f * D), ImVec2(rx - 0.16f * D, ry - 0.1664f * D),
                    theme_u32(t.panel), 0.04f * D);
  // Draw-list shapes take no layout space. Moving the cursor and submitting a Dummy reserves the
  // area, so the next widget lands below the picture.
  ImGui::SetCursorScreenPos(b0);
  ImGui::Dummy(ImVec2(U, H));
  ui_log_item("##cartridge", b0, b1);
  ui_log_item("##cartridge_label", ImVec2(lx, ly), ImVec2(rx, ry));
}

void draw_box_art(float W, float H) {
  // Fits the image by height first, then by width if that overflows. A square image with W = 300
  // and H = 368 starts at 368 by 368 and ends at 300 by 300. The result is centred horizontally
  // and reserves its reduced height, not the full H.
  float w = H * ((float)g_boxart.width / (float)g_boxart.height), h = H;
  if (w > W) {
    w = W;
    h = W * ((float)g_boxart.height / (float)g_boxart.width);
  }
  ImVec2 c = ImGui::GetCursorScreenPos();
  ImVec2 p0(c.x + (W - w) / 2, c.y), p1(p0.x + w, p0.y + h);
  ImDrawList* dl = ImGui::GetWindowDrawList();
  dl->AddImageRounded(tex(g_boxart), p0, p1, ImVec2(0, 0), ImVec2(1, 1), IM_COL32_WHITE, 4);
  dl->AddRect(p0, p1, theme_u32(g_th->border), 4, 0, 1);
  ImGui::SetCursorScreenPos(p0);
  ImGui::Dummy(ImVec2(w, h));
}

// The game file named at start could not be used: said until one is chosen.
bool start_notice_shown(const LauncherModel* m) { return m->start_notice[0] && !m->has_game; }

float start_notice_height(const LauncherModel* m, float W) {
  const ImGuiStyle& st = ImGui::GetStyle();
  // Mirrors the layout of draw_start_notice: text wrapped inside the window padding, padding above
  // and below, and the spacing after the item. A change to that box needs the same change here, or
  // the art gets the wrong height.
  return ImGui::CalcTextSize(m->start_notice, nullptr, false, W - 2 * st.WindowPadding.x).y + 2 * st.WindowPadding.y +
         st.ItemSpacing.y + 2;
}

void draw_start_notice(const LauncherModel* m, const LauncherTheme& t, float W) {
  ImGui::PushStyleColor(ImGuiCol_Border, theme_v4(t.warn));
  ImGui::BeginChild("start_notice", ImVec2(W, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY,
                    ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
  wrapped(t.warn, m->start_notice, ImGui::GetContentRegionAvail().x);
  ImGui::EndChild();
  ImGui::PopStyleColor();
}

// Reserved heights below the art, so the card never scrolls.
float art_reserve(const LauncherModel* m, bool disc, bool picker_note, float W) {
  // Pixel estimates, one for each optional block that draw_game_panel can add under the art. With
  // a save path and the picker note on a non-disc game the sum is 198 + 96 + 84 = 378. A new block
  // in the panel needs its own term here, otherwise the content outgrows the visible height.
  float R = disc ? 318 : 198;
  if (launcher_model_disc_count(m) >= 2) R += 62;
  if (m->save_path) R += 96;
  if (m->password_text_file || m->password_save_file) R += 96;
  if (m->bios_name && launcher_model_bios_missing(m)) R += 110;
  if (m->msu1_patch_pending) R += 198;
  if (picker_note) R += 84;
  // An error message can have any length, so it is measured as wrapped text instead of getting a
  // fixed allowance.
  if (m->job_error[0]) R += ImGui::CalcTextSize(m->job_error, nullptr, false, W).y + ImGui::GetStyle().ItemSpacing.y;
  if (start_notice_shown(m)) R += start_notice_height(m, W);
  return R;
}

void draw_game_panel(LauncherModel* m, const LauncherTheme& t) {
  // Without the auto-resize flag a child of height 0 takes the remaining height of its parent;
  // with it, the card shrinks or grows to its content.
  ImGuiChildFlags flags = ImGuiChildFlags_Borders | (g_game_fill_h ? 0 : ImGuiChildFlags_AutoResizeY);
  ImGui::BeginChild("game", ImVec2(0, 0), flags);
  float W = ImGui::GetContentRegionAvail().x;
  bool disc = m->profile && m->profile->media_kind == LAUNCHER_MEDIA_DISC;
  bool picker_note = g_native_picker_failed || !launcher_native_file_picker_available();

  if (start_notice_shown(m)) draw_start_notice(m, t, W);
  // The art gets what is left of the visible height after padding and reserved blocks. With 700
  // visible, a vertical padding of 8 and a reserve of 378, that is 700 - 16 - 378 = 306. The
  // notice drawn above is already part of the reserve, so it is not subtracted again.
  float H = g_game_visible_h - 2 * ImGui::GetStyle().WindowPadding.y - art_reserve(m, disc, picker_note, W);
  // Under 96 pixels the art is dropped altogether, and above 368 it stops growing.
  if (H >= 96) {
    float h = H > 368 ? 368 : H;
    if (loaded(g_boxart)) draw_box_art(W, h);
    else if (g_th) draw_placeholder_cartridge(W, h);
    else ImGui::Dummy(ImVec2(W, h));
    ImGui::Dummy(ImVec2(0, 10));
  }

  if (disc) {
    draw_verdict_block(m, t, W);
  } else {
    bool verified = launcher_model_rom_verified(m) != 0;
    char line[96];
    // The translated text serves as the format string here and in the picker titles below, so
    // every translation must keep the same placeholders in the same order.
    if (verified) std::snprintf(line, sizeof line, T("%s verified"), noun(m));
    else if (m->has_game) std::snprintf(line, sizeof line, T("%s not recognized"), noun(m));
    else std::snprintf(line, sizeof line, T("No %s loaded"), noun(m));
    // The state mark is counted as one text line wide, plus the gap of 6 used by SameLine. The max
    // keeps a line wider than the card from being shifted left of its edge.
    float total = ImGui::CalcTextSize(line).x + ImGui::GetTextLineHeight() + 6;
    ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (W - total) / 2));
    state_mark(verified, t);
    ImGui::SameLine(0, 6);
    ui_text_colored(verified ? t.good : t.warn, line);
  }

  ImGui::Dummy(ImVec2(0, 10));
  if (ImGui::BeginTable("meta", 2, ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn("k", ImGuiTableColumnFlags_WidthFixed, 76);
    ImGui::TableSetupColumn("v", ImGuiTableColumnFlags_WidthStretch);
    auto row = [&](const char* key, const char* value) {
      ImGui::TableNextRow();
      ImGui::TableNextColumn();
      ui_text_colored(t.text_dim, T(key));
      ImGui::TableNextColumn();
      ui_text(value);
    };
    if (!disc && !lm::empty(m->subtitle)) row("Region", m->subtitle);
    row("File", m->game_name[0] ? m->game_name : "(none)");
    ImGui::EndTable();
  }

  ImGui::Dummy(ImVec2(0, 12));
  const char* const* patterns;
  int count;
  const char* filter;
  rom_patterns(m, &patterns, &count, &filter);
  int discs = launcher_model_disc_count(m);
  // Zero stands for "no disc number" and selects the unnumbered labels; it applies when there are
  // fewer than two discs.
  int number = discs >= 2 ? launcher_model_disc_number(m, launcher_model_disc_selected(m)) : 0;
  const char* sbi = m->sbi_attach ? " / SBI" : "";
  char label[48], title[96];
  if (number >= 1) {
    std::snprintf(label, sizeof label, "%s %s %d%s", T("Browse For"), noun(m), number, sbi);
    std::snprintf(title, sizeof title, T("Select %s %d"), noun(m), number);
  } else {
    std::snprintf(label, sizeof label, "%s %s%s", T("Browse For"), noun(m), sbi);
    std::snprintf(title, sizeof title, T("Select %s%s"), noun(m), sbi);
  }
  if (ImGui::Button(label, ImVec2(W, 34))) request_rom_picker(m, title, patterns, count, filter, false);

  if (picker_note) {
    ui_text_colored(t.text_dim, T(g_native_picker_failed ? "The desktop file picker could not run."
                                                          : "No desktop file picker (zenity/kdialog) found."));
    char builtin[64];
    std::snprintf(builtin, sizeof builtin, "%s %s%s", T("Browse For"), noun(m), T(" (built-in)"));
    if (ImGui::Button(builtin, ImVec2(W, 28))) {
      char plain[96];
      std::snprintf(plain, sizeof plain, T("Select %s"), noun(m));
      PickRequest r = rom_pick_request(m, plain, patterns, count, filter, false);
      // The callback keeps the model pointer and may run after this function has returned, so the
      // model must outlive the open picker. A null path leaves the current game as it is.
      r.on_done = [m](const char* path) {
        if (path) launcher_model_set_rom(m, path);
      };
      open_builtin_picker(m, std::move(r));
    }
  }

  if (m->bios_name && launcher_model_bios_missing(m)) {
    ImGui::Dummy(ImVec2(0, 10));
    char need[160];
    std::snprintf(need, sizeof need, "%s %s", m->bios_name, T("required"));
    wrapped(t.warn, need, W);
    if (m->bios_message[0]) wrapped(t.text_dim, m->bios_message, W);
    wrapped(t.text_dim, T("Select it in Settings > System."), W);
  }
  if (m->job_error[0]) wrapped(t.warn, m->job_error, W);

  if (m->msu1_patch_pending) {
    ImGui::Dummy(ImVec2(0, 10));
    // Both colours stay pushed until after EndChild and are removed together by PopStyleColor(2),
    // so the block must not be left early.
    ImGui::PushStyleColor(ImGuiCol_ChildBg, theme_v4(t.panel_raised));
    ImGui::PushStyleColor(ImGuiCol_Border, theme_v4(t.warn));
    ImGui::BeginChild("msu1_patch_block", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY,
                      ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse);
    float bw = ImGui::GetContentRegionAvail().x;
    ui_text_colored(t.warn, T("MSU-1 patch available"));
    wrapped(t.text_dim,
            !lm::empty(m->msu1_note) ? m->msu1_note
                                     : T("An MSU-1 patch exists for this game. Patch a copy beside your ROM (the "
                                         "original is never modified)?"),
            bw);
    ImGui::Dummy(ImVec2(0, 8));
    if (ImGui::Button(T("Patch ROM"), ImVec2(-FLT_MIN, 32))) launcher_model_apply_msu1_patch(m);
    ImGui::Dummy(ImVec2(0, t.space_xs));
    if (ImGui::Button(T("Skip (Play Unpatched)"), ImVec2(-FLT_MIN, 32))) launcher_model_skip_msu1_patch(m);
    ImGui::EndChild();
    ImGui::PopStyleColor(2);
  }

  // These are the same fields that add the two 96-pixel terms in art_reserve; the conditions have
  // to stay in step.
  if (m->save_path || m->password_text_file || m->password_save_file) {
    ImGui::Dummy(ImVec2(0, 8));
    ImGui::PushStyleColor(ImGuiCol_Separator, theme_v4(t.border));
    ImGui::Separator();
    ImGui::PopStyleColor();
    ImGui::Dummy(ImVec2(0, 6));
    draw_save_row(m, t);
  }
  ImGui::EndChild();
  // After EndChild the child itself is the last item, so this rectangle covers the whole card and
  // not its last widget.
  ui_log_item("##card_game", ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// ---- Controller panel ----

const RecompLauncherCNetplayCallbacks* netplay_table(const LauncherModel* m) {
  // Null means netplay is off or has no callbacks. netplay_local_slot dereferences the result
  // without a test, so callers check this function first.
  return m->netplay_enabled ? m->netplay : nullptr;
}

// This peer's slot in the match: from the pending launch block, else by its
// name among the lobby members, else 0.
int netplay_local_slot(const LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = netplay_table(m);
  if (np->cb_fill_launch) {
    // The block is cleared first so that fields the callback leaves alone read as zero; an
    // untouched valid field then fails the test below, and the search by name takes over.
    RecompLauncherCNetplayLaunch launch;
    std::memset(&launch, 0, sizeof launch);
    if (np->cb_fill_launch(np->user, &launch) && launch.valid > 0) return launch.local_slot;
  }
  // The name from the settings wins; the callback's name is used when that one is empty. With no
  // name at all there is nothing to match, and slot 0 is returned.
  const char* name = m->settings.player_name[0] ? m->settings.player_name
                                                 : (np->cb_player_name ? np->cb_player_name(np->user) : nullptr);
  if (lm::empty(name) || !np->cb_member_count || !np->cb_member_get) return 0;
  int n = np->cb_member_count(np->user);
  for (int i = 0; i < n; i++) {
    RecompLauncherCNetplayMember row;
    std::memset(&row, 0, sizeof row);
    if (!np->cb_member_get(np->user, i, &row)) continue;
    // The name is terminated by force before strcmp, since a callback that fills the whole field
    // would otherwise let the comparison read past its end.
    row.name[sizeof row.name - 1] = 0;
    // A negative slot falls back to the member's position in the list: slot -1 at index 2 gives 2,
    // which the panel title shows as player 3. Rows that could not be read still count towards the
    // index.
    if (std::strcmp(row.name, name) == 0) return row.slot >= 0 ? row.slot : i;
  }
  return 0;
}

const LauncherTexture& pad_picture(const LauncherModel* m, int player) {
  const LauncherSystemProfile* p = m->profile;
  // Without an analog image in the profile the general pad picture is used whatever the mode.
  // Otherwise a keyboard player on a system without its own mode table gets the digital picture,
  // and everyone else follows the chosen mode, where 2 is digital.
  if (!p || lm::empty(p->pad_analog_image)) return g_pad;
  bool keyboard = m->settings.source[player] == 1;
  if (keyboard && (!p->pad_modes || p->pad_mode_count <= 0)) return g_pad_digital;
  return m->settings.pad_mode[player] == 2 ? g_pad_digital : g_pad_analog;
}

void draw_pad_picture(const LauncherModel* m, int player) {
  const LauncherTexture& t = pad_picture(m, player);
  float w = 120, h = 78;
  if (loaded(t)) {
    // The smaller ratio fits the picture inside 120 by 78 with its proportions kept. A 240 by 120
    // texture gives min(0.5, 0.65) = 0.5 and is drawn at 120 by 60. Small textures are enlarged by
    // the same rule.
    float s = std::min(120.0f / (float)t.width, 78.0f / (float)t.height);
    w = (float)t.width * s;
    h = (float)t.height * s;
  }
  ImGui::SetCursorPosX(ImGui::GetCursorPosX() + std::max(0.0f, (ImGui::GetContentRegionAvail().x - w) / 2));
  if (loaded(t)) ImGui::Image(tex(t), ImVec2(w, h));
  else ImGui::Dummy(ImVec2(w, h));
}

// Leaves four colours on the ImGui stack; the caller must call PopStyleColor(4) after its button.
void push_button_colors(const LauncherColor& normal, const LauncherColor& hover, const LauncherColor& active,
                        const LauncherColor& text) {
  ImGui::PushStyleColor(ImGuiCol_Button, theme_v4(normal));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, theme_v4(hover));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, theme_v4(active));
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(text));
}

void draw_pad_modes(LauncherModel* m, const LauncherTheme& t, int player) {
  if (!m->pad_modes_offered || !m->pad_mode_per_player) return;
  static const LauncherPadMode kDefaultModes[2] = {{1, "Analog", 0, 0, 0}, {2, "D-Pad", 0, 0, 0}};
  const LauncherSystemProfile* p = m->profile;
  // A profile's own mode table is used when it has entries, cut to eight buttons; otherwise the
  // two default modes apply.
  bool table = p && p->pad_modes && p->pad_mode_count > 0;
  const LauncherPadMode* modes = table ? p->pad_modes : kDefaultModes;
  int n = table ? std::min<int>(p->pad_mode_count, 8) : 2;
  bool keyboard = m->settings.source[player] == 1;
  // The buttons share the row equally after the gaps: 300 pixels and two modes give (300 - 4) / 2
  // = 148 each.
  float gap = 4, w = (ImGui::GetContentRegionAvail().x - gap * (float)(n - 1)) / (float)n;
  for (int i = 0; i < n; i++) {
    if (i) ImGui::SameLine(0, gap);
    ImGui::PushID(i);
    // The analog default is blocked for a keyboard player. A profile's own table is exempt, so all
    // of its modes stay selectable.
    bool disabled = keyboard && !table && modes[i].mode == 1;
    bool current = modes[i].mode == m->settings.pad_mode[player];
    if (disabled) push_button_colors(t.frame, t.frame, t.frame, t.text_dim);
    else if (current) push_button_colors(t.accent, t.accent, t.accent, t.on_accent);
    else push_button_colors(t.frame, t.frame_hover, t.accent, t.text);
    // The flag is fixed before the button runs, so BeginDisabled and EndDisabled stay paired even
    // when the click changes the mode.
    if (disabled) ImGui::BeginDisabled();
    if (ImGui::Button(T(lm::or_empty(modes[i].label)), ImVec2(w, 28))) launcher_model_set_pad_mode(m, player, modes[i].mode);
    if (disabled) ImGui::EndDisabled();
    ImGui::PopStyleColor(4);
    ImGui::PopID();
  }
  ImGui::Dummy(ImVec2(0, 6));
}

void draw_player_tabs(LauncherModel* m, const LauncherTheme& t, int P) {
  float width = ImGui::GetContentRegionAvail().x;
  // Tabs are at most 120 wide and shrink to fit: eight players in 600 pixels get (600 - 28) / 8 =
  // 71.5 each.
  float w = std::min(120.0f, (width - 4 * (float)(P - 1)) / (float)P);
  for (int i = 0; i < P; i++) {
    if (i) ImGui::SameLine(0, 4);
    char label[48];
    // The part after ### alone forms the widget's ID, so a tab keeps its identity when the
    // translated word in front changes.
    std::snprintf(label, sizeof label, "%s %d###ptab%d", T("PLAYER"), i + 1, i);
    if (i == s_player_tab) push_button_colors(t.accent, t.accent, t.accent, t.on_accent);
    else push_button_colors(t.frame, t.frame_hover, t.accent, m->settings.source[i] != 0 ? t.text : t.text_dim);
    // A click takes effect within the frame: the tabs are drawn before panel_controller_draw reads
    // the index, so the card below already shows the new player, while the tab colours follow in
    // the next frame.
    if (ImGui::Button(label, ImVec2(w, 30))) s_player_tab = i;
    ImGui::PopStyleColor(4);
  }
  ImGui::Dummy(ImVec2(0, t.space_sm));
}

// "Configure" and, beside it, the connection dot and its word.
void draw_configure_row(LauncherModel* m, const LauncherTheme& t, int player) {
  float avail = ImGui::GetContentRegionAvail().x;
  float bw = (avail - t.space_sm) / 2;
  if (ImGui::Button(T("Configure"), ImVec2(bw, 32))) launcher_model_open_config(m, player);
  ImGui::SameLine(0, t.space_sm);
  bool on = m->settings.source[player] != 0;
  const char* word = T(on ? "connected" : "not assigned");
  const LauncherColor& c = on ? t.good : t.text_dim;
  ImVec2 ts = ImGui::CalcTextSize(word);
  float half = avail - bw - t.space_sm;
  ImVec2 o = ImGui::GetCursorScreenPos();
  // The dot (10), a gap (8) and the word are centred as one group in the right half. With 140
  // pixels and a 60-pixel word, the group is 78 wide and starts 31 in. The y offset of 16 is the
  // middle of the 32-pixel button beside it.
  float x = o.x + std::max(0.0f, (half - (10 + 8 + ts.x)) / 2), cy = o.y + 16;
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // Filled against outlined shows the state by shape as well as by colour.
  if (on) dl->AddCircleFilled(ImVec2(x + 5, cy), 5, theme_u32(c));
  else dl->AddCircle(ImVec2(x + 5, cy), 5, theme_u32(c), 0, 1.5f);
  ImVec2 tp(x + 18, cy - ts.y / 2);
  dl->AddText(tp, theme_u32(c), word);
  ImGui::Dummy(ImVec2(half, 32));
  ui_log_item(on ? "##dot_filled" : "##dot_outline", ImVec2(x, cy - 5), ImVec2(x + 10, cy + 5));
  ui_log_item(word, tp, ImVec2(tp.x + ts.x, tp.y + ts.y));
}

}  // namespace

void panel_game_draw(LauncherModel* m, const LauncherTheme* t) {
  if (m && t) draw_game_panel(m, *t);
}

void panel_controller_draw(LauncherModel* m, const LauncherTheme* tp) {
  if (!m || !tp || m->tpak_panel) return;
  const LauncherTheme& t = *tp;
  int P = std::clamp(launcher_model_visible_player_count(m), 1, 8);
  // The number of visible players can drop between frames, so a tab that no longer exists falls
  // back to the first player.
  if (s_player_tab < 0 || s_player_tab >= P) s_player_tab = 0;
  if (P >= 2) draw_player_tabs(m, t, P);
  int i = s_player_tab;
  float width = ImGui::GetContentRegionAvail().x;
  bool pak_port = i < launcher_model_pak_ports(m);
  // Side by side needs room for two cards of at least 300 pixels plus the gap. With space_md at 16
  // the limit is 616, where each card gets (616 - 16) / 2 = 300.
  bool wide = pak_port && width >= t.space_md + 600;
  float card_w = wide ? (width - t.space_md) / 2 : width;

  // The outer child is a transparent wrapper that makes the card one layout item for the SameLine
  // below. The colour is popped right after BeginChild so the bordered card inside keeps the
  // theme's background.
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("pc", ImVec2(card_w, 0), ImGuiChildFlags_AutoResizeY);
  ImGui::PopStyleColor();
  char name[24];
  std::snprintf(name, sizeof name, "player%d", i);
  ImGui::BeginChild(name, ImVec2(card_w, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  char title[64];
  // In netplay the first tab stands for the local player, so its title carries the match slot plus
  // one instead of the tab number.
  if (i == 0 && netplay_table(m))
    std::snprintf(title, sizeof title, "%s %d / %s", T("PLAYER"), netplay_local_slot(m) + 1, T("NETPLAY"));
  else
    std::snprintf(title, sizeof title, "%s %d", T("PLAYER"), i + 1);
  eyebrow_tracked(title);
  draw_pad_picture(m, i);
  ImGui::Dummy(ImVec2(0, 6));
  draw_pad_modes(m, t, i);
  ImGui::SetNextItemWidth(-FLT_MIN);
  // EndCombo belongs inside the branch: ImGui requires it when the combo is open and forbids it
  // otherwise.
  if (ui_begin_combo("##src", launcher_model_player_src_label(m, i))) {
    draw_source_selectables(m, i);
    ImGui::EndCombo();
  }
  ImGui::Dummy(ImVec2(0, 4));
  draw_configure_row(m, t, i);
  if (pak_port) {
    ImGui::Dummy(ImVec2(0, 6));
    pak_kind_picker(m, i, ImGui::GetContentRegionAvail().x);
  }
  ImGui::EndChild();
  ImGui::EndChild();

  if (pak_port && launcher_model_tpak_enabled(m, i)) {
    if (wide) ImGui::SameLine(0, t.space_md);
    else ImGui::Dummy(ImVec2(0, t.space_md));
    draw_pak_card(m, t, i, card_w);
  }
}

void panel_identity_draw(LauncherModel* m, const LauncherTheme* tp) {
  if (!m || !tp) return;
  const LauncherTheme& t = *tp;
  ImGui::BeginChild("identity", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(T("ONLINE"));
  ui_text_colored(t.text_dim, T("Player name"));
  ImGui::SetNextItemWidth(-FLT_MIN);
  // ImGui edits the model's buffer in place, limited by its size, so the new name is in the
  // settings without a copy step. The hint appears while the buffer is empty.
  ImGui::InputTextWithHint("##identity_name", T("console default"), m->settings.identity_name,
                           sizeof m->settings.identity_name);
  if (ImGui::IsItemHovered())
    ImGui::SetTooltip("%s", T("The name other players see online (the console nickname). Leave empty for the default."));
  if (!lm::empty(m->identity_note)) {
    ImGui::Dummy(ImVec2(0, 4));
    wrapped(t.text_dim, m->identity_note, ImGui::GetContentRegionAvail().x);
  }
  ImGui::EndChild();
}

void panel_save_draw(LauncherModel* m, const LauncherTheme* tp) {
  if (!m || !tp) return;
  const LauncherTheme& t = *tp;
  if (!m->profile || m->profile->save_kind != LAUNCHER_SAVE_CARDS) {
    ImGui::BeginChild("save", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
    eyebrow_tracked(T("SAVES"));
    draw_save_row(m, t);
    ImGui::EndChild();
    return;
  }
  // Slot counts other than 1 and 2 are treated as 2.
  int S = (m->profile->card_slots == 1 || m->profile->card_slots == 2) ? m->profile->card_slots : 2;
  float width = ImGui::GetContentRegionAvail().x;
  float sm = t.space_sm;
  float card_w = 300;
  // Counts how many 300-pixel cards fit in a row; adding one gap to the width makes up for the
  // last card having none. With a gap of 8, a width of 608 gives 616 / 308 = 2, and 607 gives 1.
  int N = std::clamp((int)std::floor((sm + width) / (sm + card_w)), 1, S);
  if (N == 1 && width < 300) {
    card_w = width;
    N = std::clamp((int)std::floor((sm + width) / (sm + card_w)), 1, S);
  }
  // Cards stretch to the bottom when the layout asks for it and more than 180 pixels remain;
  // otherwise they take the height of their content.
  bool fill = g_save_fill_h && ImGui::GetContentRegionAvail().y > 180;
  for (int k = 0; k < S; k++) {
    // The first card of a later row gets a vertical gap, and the others continue on the current
    // line.
    if (k % N == 0) {
      if (k) ImGui::Dummy(ImVec2(0, sm));
    } else {
      ImGui::SameLine(0, sm);
    }
    char outer[16], inner[16];
    std::snprintf(outer, sizeof outer, "mcc%d", k);
    std::snprintf(inner, sizeof inner, "mcp%d", k);
    ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
    ImGui::BeginChild(outer, ImVec2(card_w, fill ? ImGui::GetContentRegionAvail().y : 0),
                      fill ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
    ImGui::PopStyleColor();
    ImGuiChildFlags inner_flags = ImGuiChildFlags_Borders | (fill ? 0 : ImGuiChildFlags_AutoResizeY);
    ImGuiWindowFlags inner_window = fill ? (ImGuiWindowFlags_NoScrollbar | ImGuiWindowFlags_NoScrollWithMouse) : 0;
    ImGui::BeginChild(inner, ImVec2(card_w, 0), inner_flags, inner_window);
    draw_memcard_slot(m, t, k);
    ImGui::EndChild();
    ImGui::EndChild();
  }
}

void panel_tpak_draw(LauncherModel* m, const LauncherTheme* tp) {
  if (!m || !tp) return;
  const LauncherTheme& t = *tp;
  int ports[LAUNCHER_PAK_PORTS], n = 0;
  int total = launcher_model_pak_ports(m);
  // Collects the enabled ports in ascending order, bounded by the array size. An empty result
  // returns before the clamp below, which needs n to be at least 1.
  for (int i = 0; i < total && n < LAUNCHER_PAK_PORTS; i++)
    if (launcher_model_tpak_enabled(m, i)) ports[n++] = i;
  if (n == 0) return;
  float width = ImGui::GetContentRegionAvail().x, md = t.space_md;
  // At least 300 pixels per card decides the column count, then the cards widen to fill the row.
  // With a gap of 16 and a width of 948, three would fit; two enabled ports limit it to 2, each
  // (948 - 16) / 2 = 466 wide.
  int N = std::clamp((int)std::floor((md + width) / (300 + md)), 1, n);
  float card_w = (width - (float)(N - 1) * md) / (float)N;
  if (card_w < 1) card_w = width;
  for (int k = 0; k < n; k++) {
    if (k % N != 0) ImGui::SameLine(0, md);
    else if (k) ImGui::Dummy(ImVec2(0, md));
    ImGui::PushID(k);
    // The card gets the real port number, not its position: with ports 0 and 2 enabled, the second
    // card is drawn for port 2. The pushed ID keeps equal widget labels in different cards apart.
    draw_pak_card(m, t, ports[k], card_w);
    ImGui::PopID();
  }
}

// draw_ui: the launcher's one full-window frame — header, the body of the
// current view, the footer, the setup wizard and the dialogs — and the four
// pages it draws itself (dashboard, settings, Assist Tools, credits).
#include <SDL3/SDL.h>
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_chat_ui.h"
#include "launcher/ui/launcher_controls_ui.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_mod_prep.h"
#include "launcher/ui/launcher_netplay_ui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_setup_ui.h"

// Draws one frame in a fixed order: the lobby state first settles which view is current, the
// header offers the buttons that change it, a switch draws the matching body, and the footer and
// dialogs follow. The dashboard, settings and controller pages look panel ids up in the profile's
// lists; an id that is absent or unavailable becomes null, and the drawing code skips it. These
// four globals carry layout decisions to code outside the page functions, so each is set before
// the panels it concerns are drawn. Everything else the pages read or change lives in the
// LauncherModel.
float g_game_visible_h = 0;
// True only in the two-column dashboard without a save panel, where the left column takes the
// whole remaining height instead of fitting its content.
bool g_game_fill_h = false;
// True only while the save panel is drawn in the fixed-height right column used for three or more
// players.
bool g_save_fill_h = false;
bool g_settings_two_col = false;

namespace {

const char* T(const char* s) { return launcher_i18n_text(s); }

// Gives null when netplay is off even if a callback table is set, so callers need only one null
// test before looking at the individual callbacks.
const RecompLauncherCNetplayCallbacks* table(const LauncherModel* m) { return m->netplay_enabled ? m->netplay : nullptr; }

// The panel with this id when the list names it and it is available.
const LauncherPanel* listed_panel(const LauncherModel* m, const char* const* list, const char* id) {
  // The list is a null-terminated array of ids and may itself be null when there is no profile.
  // The first matching id decides the result: if its panel is unavailable, the search stops with
  // null.
  if (!list) return nullptr;
  for (const char* const* p = list; *p; p++) {
    if (std::strcmp(*p, id) != 0) continue;
    const LauncherPanel* panel = launcher_panel_find(id);
    return launcher_panel_available(panel, m) ? panel : nullptr;
  }
  return nullptr;
}

// Accepts null, so a listed_panel result can be passed straight in and an unlisted panel simply
// draws nothing.
void draw_panel(const LauncherPanel* panel, LauncherModel* m, const LauncherTheme& t) {
  if (panel && panel->draw) panel->draw(m, &t);
}

// When the table has cb_in_lobby, its answer alone counts; the model's np_room_lan flag is
// consulted only when that callback is absent.
bool in_room(const LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = table(m);
  if (!np) return false;
  if (np->cb_in_lobby) return np->cb_in_lobby(np->user) != 0;
  return m->np_room_lan;
}

// Keeps the view in step with room membership. It runs before the header and body so both work
// from the corrected view. While the player is in a room, any other view is switched back to the
// room on the next frame; once the room is gone, only the room view is replaced, by the lobby
// browser.
void follow_lobby(LauncherModel* m) {
  if (!m->netplay_enabled) return;
  bool room = in_room(m);
  if (room && m->view != LAUNCHER_VIEW_LOBBY_ROOM) {
    launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY_ROOM);
    g_lobby_settings_synced = false;
  } else if (!room && m->view == LAUNCHER_VIEW_LOBBY_ROOM) {
    // Leaving clears the room flags so its panels do not reappear with the next room. Resetting
    // np_list_requested below marks the lobby list as not yet asked for.
    m->np_room_lan = m->np_show_room_info = m->np_show_lobby_mods = false;
    g_lobby_settings_synced = false;
    launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY_BROWSER);
    m->np_list_requested = false;
  }
}

// The name the header's player button shows and edits: the signed-in
// account's handle, else the saved player name.
const char* display_name(const LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = table(m);
  // Only account state 2 uses the handle. A null or empty handle falls through to the saved name,
  // so the result can still be an empty string, which the header handles with a placeholder.
  if (np && np->cb_account_state && np->cb_account_state(np->user) == 2 && np->cb_account_handle) {
    const char* h = np->cb_account_handle(np->user);
    if (h && *h) return h;
  }
  return m->settings.player_name;
}

// Writes the header's room line, cut to cap bytes. Without a mod provider it is just the lobby
// label; with one, it names the first enabled, listed feature and counts the rest. Three such
// features A, B and C give "Mods: A +2 more".
void room_status(const LauncherModel* m, char* out, size_t cap) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  if (!mp) {
    std::snprintf(out, cap, "%s", T("LOBBY"));
    return;
  }
  if (!mp->feature_count || !mp->feature_get) {
    std::snprintf(out, cap, "%s", T("Mods: vanilla match"));
    return;
  }
  int listed = 0;
  char first[128] = "";
  int n = mp->feature_count(mp->ctx);
  for (int i = 0; i < n; i++) {
    RecompLauncherCModFeature f;
    // Zeroed for each feature, so fields that feature_get leaves alone do not carry over from the
    // previous one.
    std::memset(&f, 0, sizeof f);
    if (!mp->feature_get(mp->ctx, i, &f) || !f.enabled || !launcher_mod_feature_listed(mp, &f)) continue;
    if (listed++ == 0) lm::copy(first, f.name);
  }
  if (listed == 0) std::snprintf(out, cap, "%s", T("Mods: vanilla match"));
  else if (listed == 1) std::snprintf(out, cap, T("Mods: %s"), first);
  else std::snprintf(out, cap, T("Mods: %s +%d more"), first, listed - 1);
}

void draw_logo(const LauncherModel* m, float top, float line) {
  // Returning before the cursor moves lets the title start at the left edge when there is no logo.
  if (!g_brand.id || g_brand.width <= 0) return;
  float bw = 44, bh = 33;
  const char* named = m->profile ? m->profile->brand_image : nullptr;
  if (named && *named && g_brand.height > 0) {
    bh = 32;
    // A profile's own image gets a box 32 high and as wide as its proportions ask, up to 130. A
    // 400x100 image gives 128x32; an 800x100 one would need 256, so it is held to 130 and the
    // scale below shrinks it to about 130x16.
    bw = std::min(130.0f, (float)g_brand.width * 32.0f / (float)g_brand.height);
  }
  float h = g_brand.height > 0 ? (float)g_brand.height : bh;
  float s = std::min(bw / (float)g_brand.width, bh / h);
  // Centres the picture on the title line, the item spacing and one subtitle line. With a text
  // line of 16 and spacing of 4 that block is 24.8 + 4 + 16 = 44.8 high, so a picture 32 high
  // starts 6.4 below the top.
  ImGui::SetCursorPosY(top + (1.55f * line + ImGui::GetStyle().ItemSpacing.y + line - h * s) / 2);
  if (g_brand.height > 0)
    ImGui::Image(ImTextureRef((ImTextureID)(intptr_t)g_brand.id), ImVec2(g_brand.width * s, g_brand.height * s));
  else
    ImGui::Dummy(ImVec2(bw, bh));
  ImGui::SameLine(0, 12);
  // SameLine returns to the logo's shifted height, so the cursor goes back to the top for the
  // title group.
  ImGui::SetCursorPosY(top);
}

// Places the button at absolute window coordinates, which moves the layout cursor; draw_header
// restores it once its buttons are done.
bool header_button(const char* label, float x, float y, float w = 110) {
  ImGui::SetCursorPos(ImVec2(x, y));
  return ImGui::Button(T(label), ImVec2(w, 34));
}

void draw_header(LauncherModel* m, const LauncherTheme& t) {
  float top = ImGui::GetCursorPosY();
  float line = ImGui::GetTextLineHeight();
  float right = ImGui::GetCursorPosX() + ImGui::GetContentRegionAvail().x;
  draw_logo(m, top, line);

  ImGui::BeginGroup();
  ImGui::PushFont(nullptr, ImGui::GetStyle().FontSizeBase * 1.55f);
  ui_text(m->title);
  ImGui::PopFont();
  if (g_wordmark.id && g_wordmark.width > 0) {
    ImGui::Dummy(ImVec2(0, 2));
    if (g_wordmark.height > 0) {
      float s = std::min(240.0f / (float)g_wordmark.width, 20.0f / (float)g_wordmark.height);
      ImGui::Image(ImTextureRef((ImTextureID)(intptr_t)g_wordmark.id),
                   ImVec2(g_wordmark.width * s, g_wordmark.height * s));
    } else {
      ImGui::Dummy(ImVec2(240, 20));
    }
  } else if (m->subtitle && *m->subtitle) {
    ui_text_colored(t.text_dim, m->subtitle);
  }
  ImGui::EndGroup();
  // Remembered before the right-hand controls are placed, so the separator starts under the title
  // block wherever those controls leave the cursor.
  ImVec2 below = ImGui::GetCursorPos();

  float y = top + 6;
  int view = m->view;
  if (view == LAUNCHER_VIEW_DASHBOARD) {
    struct Page {
      const char* label;
      int view;
    } pages[4];
    int n = 0;
    pages[n++] = {"Settings", LAUNCHER_VIEW_SETTINGS};
    if (m->mod_provider) pages[n++] = {"Mods", LAUNCHER_VIEW_MODS};
    if (m->assist_tools_offered) pages[n++] = {"Assist Tools", LAUNCHER_VIEW_ASSIST};
    if (m->credits_text && *m->credits_text) pages[n++] = {"Credits", LAUNCHER_VIEW_CREDITS};
    // Right-aligns n buttons of 110 with gaps of 6. Three buttons take 3 * 110 + 2 * 6 = 342, and
    // the loop steps by 116, one button plus one gap.
    float x = right - ((float)n * 110 + (float)(n - 1) * 6);
    for (int i = 0; i < n; i++, x += 116)
      if (header_button(pages[i].label, x, y)) launcher_model_set_view(m, pages[i].view);
  } else if (view == LAUNCHER_VIEW_LOBBY_ROOM) {
    char status[192];
    room_status(m, status, sizeof status);
    char shown[256];
    // The status can contain emoji, so it is converted first and the converted text is measured;
    // measuring the raw text could misplace the right edge.
    emoji_display(status, shown, sizeof shown);
    float w = ImGui::CalcTextSize(shown).x;
    ImGui::SetCursorPos(ImVec2(right - w, y + (34 - line) / 2));
    ui_text_colored(t.link, shown);
  } else {
    if ((view == LAUNCHER_VIEW_LOBBY_BROWSER || view == LAUNCHER_VIEW_NETPLAY_MODE) && m->netplay_enabled) {
      const char* name = display_name(m);
      char label[96];
      emoji_display(lm::empty(name) ? T("Set player name") : name, label, sizeof label);
      // Leaves room for the Back button: with right at 1000, this button spans 714 to 884 and Back
      // starts at 890, a gap of 6.
      ImGui::SetCursorPos(ImVec2(right - 110 - 176, y));
      // The label is a player's name, and Dear ImGui derives a button's ID from its label. The
      // pushed ID keeps a name equal to another button's label from clashing with it.
      ImGui::PushID("player_name");
      if (ImGui::Button(label, ImVec2(170, 34))) {
        // The editor starts from the raw name, not from the label, which has been converted for
        // display and may be cut to fit.
        lm::copy(m->np_name_edit, display_name(m));
        m->np_name_error[0] = 0;
        m->np_show_player_name = true;
      }
      ImGui::PopID();
    }
    if (header_button("< Back", right - 110, y)) launcher_model_set_view(m, launcher_back_target(view));
  }

  ImGui::SetCursorPos(below);
  ImGui::Dummy(ImVec2(0, 8));
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 p0 = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  // The colours run clockwise from the upper left, so the line fades from 0.9 opacity on the left
  // to 0.15 on the right.
  dl->AddRectFilledMultiColor(p0, ImVec2(p0.x + width, p0.y + 2), theme_u32(t.link, 0.9f), theme_u32(t.link, 0.15f),
                              theme_u32(t.link, 0.15f), theme_u32(t.link, 0.9f));
  ImVec2 g0(p0.x, p0.y + 2), g1(p0.x + width / 2, p0.y + 2);
  const float grow[3] = {6, 4, 2};
  const float alpha[3] = {1.0f / 60, 1.0f / 30, 0.05f};
  // Builds a soft glow under the left half of the line from three stacked rectangles, widest and
  // faintest first. Where all three overlap, their opacities add up to nearly 0.1.
  for (int i = 0; i < 3; i++)
    dl->AddRectFilled(ImVec2(g0.x - grow[i], g0.y - grow[i]), ImVec2(g1.x + grow[i], g1.y + grow[i]),
                      theme_u32(t.link, alpha[i]), grow[i]);
  // Draw-list shapes take no layout space, so this reserves the line's two pixels before the gap
  // to the body.
  ImGui::Dummy(ImVec2(width, 2));
  ImGui::Dummy(ImVec2(0, 12));
}

// Arranges the listed panels in one or two columns. The right column has three forms, chosen by
// whether there is a save panel and whether at least three players are visible.
void draw_dashboard(LauncherModel* m, const LauncherTheme& t, int width) {
  const char* const* list = m->profile ? m->profile->dashboard_panels : nullptr;
  const LauncherPanel* game = listed_panel(m, list, "game");
  const LauncherPanel* ctrl = listed_panel(m, list, "controller");
  const LauncherPanel* save = listed_panel(m, list, "save");
  const LauncherPanel* tpak = listed_panel(m, list, "tpak");
  const LauncherPanel* ident = listed_panel(m, list, "identity");
  float G = t.space_md;
  const ImGuiChildFlags fit = ImGuiChildFlags_AutoResizeY;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (launcher_dashboard_columns(width) == 2) {
    bool with_save = save != nullptr;
    g_game_fill_h = !with_save;
    // The left child is made even when only the controller panel exists. It holds the 400-wide
    // column open and gives the SameLine below an item to stand beside.
    if (game || ctrl) {
      ImGui::BeginChild("dash_l", ImVec2(400, with_save ? 0 : ImGui::GetContentRegionAvail().y),
                        with_save ? fit : ImGuiChildFlags_None);
      draw_panel(game, m, t);
      ImGui::EndChild();
    }
    if (ctrl) {
      ImGui::SameLine(0, G);
      // With one or two visible players the right column grows with its content, and the body
      // scrolls if the stack is too tall.
      if (with_save && launcher_model_visible_player_count(m) < 3) {
        ImGui::BeginChild("dash_r", ImVec2(0, 0), fit);
        for (const LauncherPanel* p : {ctrl, tpak, ident, save}) {
          if (!p) continue;
          if (p != ctrl) ImGui::Dummy(ImVec2(0, G));
          draw_panel(p, m, t);
        }
        ImGui::EndChild();
      } else if (with_save) {
        ImGui::BeginChild("dash_r", ImVec2(0, std::max(80.0f, ImGui::GetContentRegionAvail().y)), ImGuiChildFlags_None,
                          ImGuiWindowFlags_NoScrollbar);
        // The controller panel gets its own scrolling child so that many players cannot push the
        // save panel out of reach. It takes what is left after 300 and a gap: with 700 available
        // and a gap of 12 it is 388 high. In a short window it stays at 100.
        ImGui::BeginChild("dash_ctrl", ImVec2(0, std::max(100.0f, ImGui::GetContentRegionAvail().y - 300 - G)));
        draw_panel(ctrl, m, t);
        ImGui::EndChild();
        for (const LauncherPanel* p : {tpak, ident}) {
          if (!p) continue;
          ImGui::Dummy(ImVec2(0, G));
          draw_panel(p, m, t);
        }
        ImGui::Dummy(ImVec2(0, G));
        // Raised for this one draw and lowered again, because the other layouts draw the same save
        // panel without a fixed height to fill.
        g_save_fill_h = true;
        draw_panel(save, m, t);
        g_save_fill_h = false;
        ImGui::EndChild();
      } else {
        ImGui::BeginChild("dash_r", ImVec2(0, 0));
        for (const LauncherPanel* p : {ctrl, tpak, ident}) {
          if (!p) continue;
          if (p != ctrl) ImGui::Dummy(ImVec2(0, G));
          draw_panel(p, m, t);
        }
        ImGui::EndChild();
      }
    }
  } else {
    // Cleared here because an earlier, wider frame may have left it set.
    g_game_fill_h = false;
    bool first = true;
    for (const LauncherPanel* p : {game, ctrl, tpak, ident, save}) {
      if (!p) continue;
      if (!first) ImGui::Spacing();
      first = false;
      draw_panel(p, m, t);
    }
  }
  ImGui::PopStyleColor();
}

// Places video and audio side by side when there is room, then stacks further panels under audio.
// Because those are positioned by hand, the bottom of each column is tracked so that later content
// can start below both.
void draw_settings(LauncherModel* m, const LauncherTheme& t) {
  float G = t.space_md;
  float A = ImGui::GetContentRegionAvail().x;
  float H = (A - G) / 2;
  // Two columns need half the width to hold three gaps, a long option label and 150 for its
  // control. With 1000 available, a gap of 16 and a label 200 wide, each half is 492 against 398
  // needed, so both columns fit.
  bool two = H >= 3 * t.space_md + ImGui::CalcTextSize("Affine background smoothing").x + 150;
  g_settings_two_col = two;
  float W = two ? H : A;
  const char* const* list = m->profile ? m->profile->settings_panels : nullptr;
  const LauncherPanel* video = listed_panel(m, list, "video");
  const LauncherPanel* audio = listed_panel(m, list, "audio");
  const LauncherPanel* hotkeys = listed_panel(m, list, "hotkeys");
  // Without a device list, the HQ option or a language list, the audio card has little to show, so
  // in two columns it takes the same fixed height of 240 as a video card that does not grow.
  bool audio_plain = m->audio_device_count <= 0 && !m->spu_hq_offered && m->language_count <= 0;
  bool side_fixed = two && audio_plain;
  bool zor = m->profile && m->profile->tag && std::strcmp(m->profile->tag, "zor") == 0;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImVec2 start = ImGui::GetCursorPos();
  float left_bottom = start.y, side_bottom = start.y, side_x = start.x;
  if (video) {
    bool fit = !two || video_card_grows(m);
    ImGui::BeginChild("set_l", ImVec2(W, fit ? 0 : 240), fit ? ImGuiChildFlags_AutoResizeY : ImGuiChildFlags_None);
    draw_panel(video, m, t);
    ImGui::EndChild();
    // Item rectangles are in screen coordinates, while SetCursorPos expects window coordinates
    // that include scrolling. A bottom edge at 500 in a window at 100, scrolled by 50, becomes
    // 450.
    left_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  if (audio) {
    if (two && video) ImGui::SameLine(0, G);
    else if (video) ImGui::SetCursorPosX(start.x + G);
    // Kept so that the panels stacked below line up with the audio card.
    side_x = ImGui::GetCursorPosX();
    ImGui::BeginChild("set_r", ImVec2(W, side_fixed ? 240 : 0), side_fixed ? ImGuiChildFlags_None : ImGuiChildFlags_AutoResizeY);
    draw_panel(audio, m, t);
    ImGui::EndChild();
    side_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
  }
  bool side_drawn = false;
  bool hotkeys_in_side = false;
  const char* const* ids = list;
  // Walks the list in its own order, so the profile decides how the side panels are stacked. Only
  // panels of column 1 qualify, except that the "zor" profile also puts hotkeys here; video and
  // audio are already drawn.
  for (; ids && *ids; ids++) {
    const char* id = *ids;
    if (!std::strcmp(id, "video") || !std::strcmp(id, "audio")) continue;
    bool is_hotkeys = !std::strcmp(id, "hotkeys");
    if (is_hotkeys && !zor) continue;
    const LauncherPanel* p = listed_panel(m, list, id);
    if (!p || (p->column != 1 && !is_hotkeys)) continue;
    if (is_hotkeys) hotkeys_in_side = true;
    if (audio) {
      char child[48];
      // Each child needs an ID of its own; sharing one would append the panels to the same child
      // window.
      std::snprintf(child, sizeof child, "set_r_%s", id);
      ImGui::SetCursorPos(ImVec2(side_x, side_bottom + G));
      ImGui::BeginChild(child, ImVec2(W, 0), ImGuiChildFlags_AutoResizeY);
      draw_panel(p, m, t);
      ImGui::EndChild();
      side_bottom = ImGui::GetItemRectMax().y - ImGui::GetWindowPos().y + ImGui::GetScrollY();
      side_drawn = true;
    } else {
      draw_panel(p, m, t);
    }
  }
  if (side_drawn) {
    // Continues below the taller column: bottoms at 240 and 400 with a gap of 16 put the next item
    // at 416.
    ImGui::SetCursorPos(ImVec2(start.x, std::max(left_bottom, side_bottom) + G));
    ImGui::Dummy(ImVec2(0, 0));  // a moved cursor must be followed by an item
  }
  // Other profiles get hotkeys below the columns; the flag stops a panel already placed at the
  // side from being drawn twice.
  if (hotkeys && !hotkeys_in_side) draw_panel(hotkeys, m, t);
  ImGui::PopStyleColor();
}

bool zor_profile(const LauncherModel* m) { return m->profile && m->profile->tag && !std::strcmp(m->profile->tag, "zor"); }

// Player 1's pad is connected (the Assist Tools table's controller column).
bool player1_pad_connected(const LauncherModel* m) {
  for (int i = 0; i < g_pad_count; i++) {
    // Matches by live instance id first, where 0 means no pad is assigned, then by the saved GUID.
    // SDL can report the same GUID for identical controllers, so another pad of the same kind also
    // counts.
    if ((int32_t)g_pads[i].instance_id == m->pad_ids[0] && m->pad_ids[0] != 0) return true;
    if (m->settings.guid[0][0] && !std::strcmp(g_pads[i].guid, m->settings.guid[0])) return true;
  }
  return false;
}

void draw_assist(LauncherModel* m, const LauncherTheme& t) {
  ImGui::BeginChild("assist_tools_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(T("ASSIST TOOLS / CHEATS"));
  bool on = m->settings.assist_tools_enabled != 0;
  if (ImGui::Checkbox(T("Enable Assist Tools / Cheats"), &on)) m->settings.assist_tools_enabled = on ? 1 : 0;
  ImGui::Dummy(ImVec2(0, 6));
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.text_dim));
  ImGui::TextWrapped("%s", !lm::empty(m->assist_tools_note)
                               ? m->assist_tools_note
                               : T("This optional host mode enables game-specific convenience features. The game "
                                   "window should disclose when it is active."));
  ImGui::PopStyleColor();
  // The slider appears only when the range holds more than one speed; equal limits would leave
  // nothing to choose.
  if (m->fast_forward_min < m->fast_forward_max) {
    ImGui::Dummy(ImVec2(0, 8));
    ui_text_colored(t.link, T("FAST-FORWARD SPEED"));
    ui_text_colored(t.text_dim, T("Target emulation speed while Fast-forward is held or latched."));
    ImGui::SetNextItemWidth(360);
    int speed = m->settings.fast_forward_speed;
    if (ImGui::SliderInt("##assist_fast_forward_speed", &speed, m->fast_forward_min, m->fast_forward_max, "%dx"))
      m->settings.fast_forward_speed = speed;
  }
  if (m->assist_action_count > 0 && m->assist_action_names) {
    ImGui::Dummy(ImVec2(0, 8));
    bool assist = m->assist_tools_offered;
    ui_text_colored(t.link, T(assist ? "ASSIST CONTROLS" : "HOST SHORTCUTS"));
    ui_text_colored(t.text_dim, T(assist ? "Global controls; they only operate while Assist Tools is enabled."
                                         : "Press a controller button or chord."));
    bool zor = zor_profile(m);
    bool p1_pad = m->settings.source[0] == 2;
    // Only the "zor" profile ever hides the controller column, when player 1's source is not a
    // gamepad or its pad is not connected. The two-column hint below the table tells those cases
    // apart.
    int cols = (!zor || (p1_pad && player1_pad_connected(m))) ? 3 : 2;
    bool single_button = false;
    if (ImGui::BeginTable("assist_binds", cols, ImGuiTableFlags_SizingFixedFit | ImGuiTableFlags_RowBg)) {
      ImGui::TableSetupColumn(T("Action"), ImGuiTableColumnFlags_WidthFixed, 150);
      ImGui::TableSetupColumn(T("Keyboard"), ImGuiTableColumnFlags_WidthFixed, 180);
      if (cols == 3) ImGui::TableSetupColumn(T("Controller"), ImGuiTableColumnFlags_WidthFixed, 180);
      ImGui::TableHeadersRow();
      // At most eight actions are listed, whatever the count says: with ten, rows 0 to 7 appear.
      for (int i = 0; i < m->assist_action_count && i < 8; i++) {
        ImGui::PushID(i);
        ImGui::TableNextRow();
        ImGui::TableNextColumn();
        ImGui::AlignTextToFramePadding();
        ImGui::TextUnformatted(lm::or_empty(m->assist_action_names[i]));
        ImGui::TableNextColumn();
        // One capture state serves every binding, so the assist flag, device and row must all
        // match before this button shows the prompt.
        bool key_cap = m->capture_active && m->assist_capture && !m->capture_pad && m->capture_index == i;
        int key = m->settings.assist_key_binds[i];
        // Key 0 means unbound. SDL returns an empty name for a scancode it cannot name, and that
        // shows as unbound too.
        const char* kname = key ? SDL_GetScancodeName((SDL_Scancode)key) : "";
        // Several buttons can read "(unbound)" at once. The row number plus "key" or "pad" keeps
        // their IDs distinct, and clicks reach the right binding.
        ImGui::PushID("key");
        if (ImGui::Button(key_cap ? T("[ press a key... ]") : (lm::empty(kname) ? T("(unbound)") : kname),
                          ImVec2(170, 0)))
          launcher_model_begin_assist_capture(m, i, 0);
        ImGui::PopID();
        if (cols == 3) {
          ImGui::TableNextColumn();
          bool pad_cap = m->capture_active && m->assist_capture && m->capture_pad && m->capture_index == i;
          int code = m->settings.assist_pad_binds[i];
          char label[96], shown[112];
          settings_pad_label(m, code, label, sizeof label);
          // For this profile, codes 1 to 999 are single buttons that need Select held, so the
          // label says so; code 0 and codes from 1000 up are shown as they are. The prefix adds 9
          // characters to at most 95, which fits the 112-byte buffer.
          if (zor && code >= 1 && code <= 999) {
            std::snprintf(shown, sizeof shown, "select + %s", label);
            single_button = true;
          } else {
            std::snprintf(shown, sizeof shown, "%s", label);
          }
          ImGui::PushID("pad");
          if (ImGui::Button(pad_cap ? T("[ press a button... ]") : shown, ImVec2(170, 0)))
            launcher_model_begin_assist_capture(m, i, 1);
          ImGui::PopID();
        }
        ImGui::PopID();
      }
      ImGui::EndTable();
    }
    // Shown only if some row carried the Select prefix, since the note would explain nothing
    // otherwise.
    if (cols == 3 && zor && single_button)
      ui_text_colored(t.text_dim, T("Single-button shortcuts fire with Select held; capture two buttons together "
                                    "for a chord without Select."));
    if (cols == 2)
      ui_text_colored(t.text_dim, T(p1_pad ? "Controller shortcuts hidden: Player 1's gamepad is not connected."
                                           : "Controller shortcuts hidden: set Player 1's input source to a gamepad."));
    if (ImGui::Button(T(assist ? "Reset Assist Controls" : "Reset Host Shortcuts")))
      launcher_model_reset_assist_bindings(m);
    if (m->capture_active && m->assist_capture)
      ui_text_colored(t.warn, T("Listening... (Esc cancels, Backspace unbinds)"));
  }
  ImGui::EndChild();
}

void draw_credits(LauncherModel* m, const LauncherTheme& t) {
  ImGui::BeginChild("credits_page", ImVec2(0, 0), ImGuiChildFlags_Borders | ImGuiChildFlags_AutoResizeY);
  eyebrow_tracked(T("CREDITS"));
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(t.text));
  // Passed as an argument rather than as the format, so percent signs in the credits print
  // literally.
  ImGui::TextWrapped("%s", !lm::empty(m->credits_text) ? m->credits_text
                                                        : T("Credits have not been supplied for this title."));
  ImGui::PopStyleColor();
  ImGui::EndChild();
}

}  // namespace

// Sign-in and the lobby browser go back one level to the netplay mode page; every other view, that
// page included, returns to the dashboard. From the browser, two presses reach the dashboard.
int launcher_back_target(int view) {
  return (view == LAUNCHER_VIEW_SIGN_IN || view == LAUNCHER_VIEW_LOBBY_BROWSER) ? LAUNCHER_VIEW_NETPLAY_MODE
                                                                                 : LAUNCHER_VIEW_DASHBOARD;
}

// The limit is inclusive: 820 gives two columns, 819 gives one.
int launcher_dashboard_columns(int width) { return width >= 820 ? 2 : 1; }

void draw_ui(LauncherModel* m, const LauncherTheme& t, int width, int) {
  ImGuiViewport* vp = ImGui::GetMainViewport();
  ImGui::SetNextWindowPos(vp->Pos, ImGuiCond_Always, ImVec2(0, 0));
  ImGui::SetNextWindowSize(vp->Size, ImGuiCond_Always);
  draw_crt_background(vp->Pos, vp->Size);
  // Begin reads this colour, so it is pushed first to leave the backdrop visible through the
  // window, and popped right after so that later windows keep their own background.
  ImGui::PushStyleColor(ImGuiCol_WindowBg, ImVec4(0, 0, 0, 0));
  ImGui::Begin("##launcher", nullptr,
               ImGuiWindowFlags_NoTitleBar | ImGuiWindowFlags_NoResize | ImGuiWindowFlags_NoMove |
                   ImGuiWindowFlags_NoCollapse | ImGuiWindowFlags_NoBringToFrontOnFocus);
  ImGui::PopStyleColor();

  follow_lobby(m);
  draw_header(m, t);

  // Keeps 92 for the footer, so 600 of remaining height gives a body of 508. The floor of 80 keeps
  // the body usable in a very short window, where the footer then falls lower.
  float body_h = std::max(80.0f, ImGui::GetContentRegionAvail().y - 92);
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  ImGui::BeginChild("body", ImVec2(0, body_h));
  ImGui::PopStyleColor();
  switch (m->view) {
    case LAUNCHER_VIEW_DASHBOARD:
      // Set before the dashboard is drawn so that its panels see this frame's height, not the last
      // one's.
      g_game_visible_h = body_h;
      draw_dashboard(m, t, width);
      break;
    case LAUNCHER_VIEW_SETTINGS:
      draw_settings(m, t);
      break;
    case LAUNCHER_VIEW_CONTROLLER: {
      const char* const* list = m->profile ? m->profile->controller_panels : nullptr;
      draw_panel(listed_panel(m, list, "controller_config"), m, t);
      break;
    }
    case LAUNCHER_VIEW_MODS:
      draw_mods_view(m, t);
      break;
    case LAUNCHER_VIEW_ASSIST:
      draw_assist(m, t);
      break;
    case LAUNCHER_VIEW_CREDITS:
      draw_credits(m, t);
      break;
    // Views without a case of their own, such as the lobby browser and room, go to the netplay
    // view, which receives the view number to tell them apart.
    default:
      draw_netplay_view(m, t, m->view);
      break;
  }
  // Dear ImGui requires EndChild after every BeginChild, even when the child is clipped. Closing
  // it here also puts the footer and dialogs in the main window, outside the scrolling body.
  ImGui::EndChild();

  draw_footer(m, t);
  // While a launch commit job is busy, neither the wizard nor any dialog is drawn; the header,
  // body and footer still are. They return once the job is no longer busy or there is no commit.
  if (!(s_launch_commit && s_launch_commit->job.busy)) {
    draw_setup_wizard_modal(m, t);
    draw_launcher_dialogs(m, t);
    draw_netplay_dialogs(m, t);
    draw_moderation_dialogs(m, t);
  }
  ImGui::End();
}

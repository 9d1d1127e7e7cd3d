// The launcher footer: PLAY / RESUME with QUIT GAME or NETPLAY, the lobby
// browser's and the lobby room's action rows, the lobby start, and the
// call-to-action button they share.
#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "launcher/launcher_core.h"
#include "launcher/lm_text.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_mod_prep.h"
#include "launcher/ui/launcher_netplay_ui.h"
#include "launcher/ui/launcher_panels.h"
#include "launcher/ui/launcher_setup_ui.h"

// Draws the band at the bottom of the launcher and carries out what its buttons ask for.
// draw_footer picks a row by the model's view and passes the screen edges on to the browser, room
// or normal variant. A press opens a dialog through a flag in the LauncherModel, changes the view,
// calls a netplay callback or sets m->action, which ends the launcher's loop. Entries of the
// netplay table may be null, so each one is tested before its call. PLAY goes through press_play,
// which hands over to s_launch_commit when that is set, and the action may then come later from
// the loop.
bool s_lobby_rom_dismissed = false;

namespace {

const char* T(const char* s) { return launcher_i18n_text(s); }

// Null while netplay is off, even if the model holds a table, so one null test covers both cases.
// A table that is not null can still lack single callbacks.
const RecompLauncherCNetplayCallbacks* table(const LauncherModel* m) { return m->netplay_enabled ? m->netplay : nullptr; }

const char* rom_noun(const LauncherModel* m) { return lm::or_default(m->medium_noun, "ROM"); }

// Acts on the item drawn just before the call, so it has to follow that item directly. A null text
// draws nothing, which lets the room footer pass the result of lobby_play_blocker straight in.
// ImGui reports a disabled item as not hovered unless AllowWhenDisabled is given, and a disabled
// button is where the reason is needed.
void tooltip_when_hovered(const char* text) {
  if (!text || !ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) return;
  ImGui::BeginTooltip();
  ui_text(text);  // an item the item log can find
  ImGui::EndTooltip();
}

// Placed like tooltip_when_hovered, but waits for ImGui's normal hover delay. The text is used
// without a null test.
void tooltip_after_delay(const char* text) {
  if (ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled))
    ImGui::SetTooltip("%s", text);
}

// Automatch state for both lobby-browser forms.
struct Automatch {
  bool slot;       // the table offers automatch at all
  // True only when slot is, since the answer comes from that callback.
  bool available;
  int state;       // 1 queued, 2 or 3 an offer waits for an answer
  int waiting;
  // Time in the queue as the callback gives it; automatch_label raises a negative value to zero.
  int secs;
  bool offer_waiting() const { return state == 2 || state == 3; }
  // An open offer disables the button, but being queued does not, because the same button then
  // leaves the queue.
  bool enabled() const { return available && !offer_waiting(); }
};

// Asks the callbacks afresh on each call and stores nothing between frames. Without a table, or
// for a callback that is null, the fields stay zero: no automatch, not queued, nobody waiting.
Automatch read_automatch(const LauncherModel* m) {
  Automatch a{};
  const RecompLauncherCNetplayCallbacks* np = table(m);
  if (!np) return a;
  a.slot = np->cb_automatch_available != nullptr;
  a.available = a.slot && np->cb_automatch_available(np->user) != 0;
  a.state = np->cb_automatch_state ? np->cb_automatch_state(np->user) : 0;
  a.waiting = np->cb_automatch_pool ? np->cb_automatch_pool(np->user) : 0;
  a.secs = np->cb_automatch_queued_secs ? np->cb_automatch_queued_secs(np->user) : 0;
  return a;
}

// The tests go from the most basic reason to the most specific, so a build without the callback is
// not blamed on the server.
const char* automatch_hover(const Automatch& a) {
  if (!a.slot) return T("This build has no automatch support yet");
  if (!a.available) return T("This lobby server does not offer automatch");
  if (a.offer_waiting()) return T("Answer the match offer to continue");
  if (a.state == 1 && a.waiting > 0) return T("Others are waiting in this queue - click to leave");
  if (a.state == 1) return T("Nobody else is waiting yet - click to leave");
  return T("Queue for a match against anyone else waiting");
}

void automatch_label(const Automatch& a, char* out, size_t cap) {
  char raw[64];
  if (a.state == 1) {
    // Below zero counts as zero, so the clock shows no minus sign; 125 seconds gives 2:05.
    int secs = a.secs < 0 ? 0 : a.secs;
    std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s %d:%02d", T("Queued"), secs / 60, secs % 60);
  } else {
    std::snprintf(raw, sizeof raw, "\xE2\x9A\xA1 %s", T("Automatch"));
  }
  emoji_display(raw, out, cap);
}

void open_network_settings(LauncherModel* m) {
  // The field shows what the player typed before, empty when the game's own
  // (or the environment's) lobby server is in use.
  lm::copy(m->np_lobby_url_edit, m->np_lobby_url_typed);
  m->np_show_network_settings = true;
}

void refresh_action(LauncherModel* m) { np_refresh_lobby_list(m); }

// left and right are screen x positions, row is the top of the 46-pixel buttons. The automatch
// state is read once, so label, enabled test and tooltip agree within the frame. The wide and the
// compact form offer the same actions, so a new action belongs in both.
void draw_browser_footer(LauncherModel* m, float left, float right, float row) {
  Automatch a = m->netplay_enabled ? read_automatch(m) : Automatch{};
  char label[80];
  automatch_label(a, label, sizeof label);
  // Tab 1 offers Join Direct in place of automatch; np_host_lobby_action uses the same test to
  // host on the LAN.
  bool lan_tab = m->np_browser_tab == 1;
  if (launcher_footer_wide(right - left)) {
    ImGui::SetCursorScreenPos(ImVec2(left, row));
    if (neon_cta("##np_host", T("Host Lobby"), ImVec2(190, 46), true, false)) np_host_lobby_action(m);
    ImGui::SetCursorScreenPos(ImVec2(left + 200, row));
    if (ImGui::Button(T("Network Settings"), ImVec2(170, 46))) open_network_settings(m);
    ImGui::SetCursorScreenPos(ImVec2(left + 380, row));
    if (ImGui::Button(T("Refresh"), ImVec2(120, 46))) refresh_action(m);
    tooltip_when_hovered(T("Reload server lobbies and rescan LAN/Direct IP"));
    ImGui::SetCursorScreenPos(ImVec2(right - 190, row));
    if (lan_tab) {
      if (ImGui::Button(T("Join Direct"), ImVec2(190, 46))) m->np_show_join_direct = true;
    } else {
      if (neon_cta("##np_automatch", label, ImVec2(190, 46), a.enabled(), false)) np_automatch_action(m);
      tooltip_when_hovered(automatch_hover(a));
      if (a.state == 1) {
        char waiting[32];
        std::snprintf(waiting, sizeof waiting, T("%d waiting"), a.waiting);
        float w = ImGui::CalcTextSize(waiting).x;
        // Centres the count 2 pixels under the 190-wide button: a text 70 wide starts 60 pixels in
        // from the button's left edge.
        ImGui::SetCursorScreenPos(ImVec2(right - 190 + (190 - w) / 2, row + 46 + 2));
        ui_text_colored(g_th->text_dim, waiting);
      }
    }
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(left, row));
  // Too narrow for a row, so the actions move into a popup. OpenPopup and BeginPopup need the same
  // id at the same level of the id stack, or the popup never shows.
  if (ImGui::Button(T("Actions##np_footer"), ImVec2(160, 46))) ImGui::OpenPopup("##netplay_footer_menu");
  if (ImGui::BeginPopup("##netplay_footer_menu")) {
    ImGui::BeginChild("##np_footer_scroll", ImVec2(220, 168));
    if (ImGui::Selectable(T("Host Lobby"))) np_host_lobby_action(m);
    if (ImGui::Selectable(T("Network Settings"))) open_network_settings(m);
    if (ImGui::Selectable(T("Refresh"))) refresh_action(m);
    tooltip_when_hovered(T("Reload server lobbies and rescan LAN/Direct IP"));
    if (lan_tab) {
      if (ImGui::Selectable(T("Join Direct"))) m->np_show_join_direct = true;
    } else {
      ImGui::BeginDisabled(!a.enabled());
      if (ImGui::Selectable(label)) np_automatch_action(m);
      // Closed before the tooltip call, whose hover test still accepts the disabled entry.
      ImGui::EndDisabled();
      tooltip_when_hovered(automatch_hover(a));
    }
    ImGui::EndChild();
    ImGui::EndPopup();
  }
}

// Closes the room's dialogs and zeroes its seat limit before the leave callback runs. Without a
// table the view still changes, so the player is not held in the room.
void leave_lobby(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = table(m);
  s_lobby_rom_dismissed = false;
  m->np_room_lan = m->np_show_room_info = m->np_show_lobby_mods = false;
  m->np_room_max_seats = 0;
  if (np && np->cb_leave) np->cb_leave(np->user);
  launcher_model_set_view(m, LAUNCHER_VIEW_LOBBY_BROWSER);
  // Withdraws the mark that np_host_lobby_action sets after asking for the list, so the earlier
  // request no longer counts.
  m->np_list_requested = false;
}

// The first rule that keeps the lobby PLAY disabled, or null.
const char* lobby_play_blocker(const LobbySnapshot& s) {
  // The order decides which message wins when several rules fail. What the host can put right
  // alone, the game and the local files, comes before the rules that depend on every player.
  if (s.players < 2) return T("Waiting for another player to join");
  if (s.need_game) return T("Select your copy of the game first");
  if (s.local_missing_files > 0) return T("Select the files this lobby's mods need first");
  if (s.not_ready > 0) return T("Waiting for every player to be ready (their copy of the game, or this lobby's mods)");
  if (s.missing_files > 0) return T("Waiting for every player to select the files this lobby's mods need");
  return nullptr;
}

}  // namespace

// The host's PLAY. The order matters: rollback mode, input delay, the prediction worked out from
// that delay, ready, and only then the start request, so the settings are handed over before a
// match can begin. With rollback on and a worst latency of 90 ms the delay becomes 7 and the
// prediction 11.
void np_lobby_start(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = table(m);
  if (!np) return;
  if (np->cb_rollback_set) np->cb_rollback_set(np->user, m->np_rollback ? 1 : 0);
  // Starting at 0 means a negative latency never wins. If no remote member reports a positive one,
  // worst stays 0 and the automatic delay is 4 in either mode.
  int worst = 0;
  int count = np->cb_member_count ? np->cb_member_count(np->user) : 0;
  for (int i = 0; i < count && np->cb_member_get; i++) {
    RecompLauncherCNetplayMember row;
    // Cleared for each member, so a field the callback leaves alone reads as zero and not as
    // leftover data.
    std::memset(&row, 0, sizeof row);
    if (!np->cb_member_get(np->user, i, &row) || row.local) continue;
    worst = std::max(worst, (int)row.latency_ms);
  }
  // A delay set by hand is kept, and the automatic prediction below is still derived from it.
  if (!m->np_input_delay_manual) {
    m->np_input_delay = launcher_lobby_auto_delay(worst, m->np_rollback);
    if (np->cb_input_delay_set) np->cb_input_delay_set(np->user, m->np_input_delay);
  }
  if (m->np_rollback && !m->np_prediction_manual) {
    m->np_prediction = launcher_lobby_auto_prediction(m->np_input_delay);
    if (np->cb_input_prediction_set) np->cb_input_prediction_set(np->user, m->np_prediction);
  }
  if (np->cb_set_ready) {
    // Missing lobby mods turn the ready mark off; without this callback nothing counts as missing.
    bool missing = np->cb_lobby_mods_missing && np->cb_lobby_mods_missing(np->user) != 0;
    np->cb_set_ready(np->user, missing ? 0 : 1);
  }
  // Zero means accepted. A missing callback is treated like a refusal.
  if (!np->cb_request_start || np->cb_request_start(np->user, &m->settings) != 0) {
    lm::copy(m->np_status, T("Could not start lobby (need at least two players, or server rejected start)."));
    return;
  }
  m->np_status[0] = 0;
  // The launch can already be pending when the request returns; then it is tried at once.
  if (np->cb_launch_pending && np->cb_launch_pending(np->user)) np_try_launch(m);
  else lm::copy(m->np_status, T("Starting match\xE2\x80\xA6"));
}

namespace {

// One row for host and guest, with the same button positions and different labels. The snapshot is
// refilled before anything reads it; being static, it is one buffer shared by all calls.
void draw_room_footer(LauncherModel* m, float left, float right, float row) {
  const RecompLauncherCNetplayCallbacks* np = table(m);
  if (!np) return;
  static LobbySnapshot snap;
  np_lobby_snapshot(m, &snap);
  // The callback decides who is host; the snapshot answers only when there is no callback.
  bool host = np->cb_is_host ? np->cb_is_host(np->user) != 0 : snap.is_host;
  ImGui::SetCursorScreenPos(ImVec2(left, row));
  ImGui::PushStyleColor(ImGuiCol_Button, ImVec4(0.72f, 0.20f, 0.24f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonHovered, ImVec4(0.84f, 0.28f, 0.32f, 1));
  ImGui::PushStyleColor(ImGuiCol_ButtonActive, ImVec4(0.58f, 0.14f, 0.18f, 1));
  ImGui::PushStyleColor(ImGuiCol_Text, ImVec4(1, 1, 1, 1));
  bool leave = ImGui::Button(T("Leave Lobby"), ImVec2(150, 46));
  // Popped before the press is handled, so the early return below leaves ImGui's colour stack
  // balanced.
  ImGui::PopStyleColor(4);
  // Drawing stops here because the snapshot and the host flag describe the lobby just left.
  if (leave) {
    leave_lobby(m);
    return;
  }
  ImGui::SetCursorScreenPos(ImVec2(left + 160, row));
  if (ImGui::Button(T(host ? "Settings" : "Room Info"), ImVec2(130, 46))) {
    g_lobby_settings_synced = false;
    m->np_show_room_info = true;
  }
  tooltip_after_delay(T(host ? "Room address, match settings, and the mod plan"
                             : "Room address and the settings the host chose"));
  if (m->mod_provider) {
    ImGui::SetCursorScreenPos(ImVec2(left + 300, row));
    if (ImGui::Button(T(host ? "Mods" : "View Mods"), ImVec2(130, 46))) m->np_show_lobby_mods = true;
    tooltip_after_delay(T(host ? "Pick the mods everyone in this lobby will run"
                               : "See the mods the host has enabled for this lobby"));
  }
  ImGui::SetCursorScreenPos(ImVec2(right - 210, row));
  if (host) {
    // Null both lights PLAY and suppresses its tooltip.
    const char* blocker = lobby_play_blocker(snap);
    if (neon_cta("##lobby_play", T("PLAY"), ImVec2(210, 46), blocker == nullptr, true)) np_lobby_start(m);
    tooltip_when_hovered(blocker);
  } else if (snap.need_game) {
    // A guest without the game gets a picker button here; a host in the same position sees a
    // disabled PLAY with that reason.
    char label[64];
    std::snprintf(label, sizeof label, T("Select %s\xE2\x80\xA6"), rom_noun(m));
    if (neon_cta("##lobby_select_rom", label, ImVec2(210, 46), true, true)) lobby_pick_game_rom(m);
    tooltip_when_hovered(T("The match cannot start until you select your copy of the game."));
  } else {
    const char* wait = T("Waiting for the host to start\xE2\x80\xA6");
    ImGui::SetCursorScreenPos(ImVec2(right - 210, row + (46 - ImGui::GetTextLineHeight()) / 2));
    ui_text_colored(g_th->text_dim, wait);
  }
}

// Names the first reason found for a disabled PLAY, with the BIOS ahead of the game. The last
// branch is the general answer when no test matches. The text lives in one static buffer, so it
// must be used before the next call overwrites it.
const char* play_blocker(const LauncherModel* m) {
  static char text[160];
  const char* noun = rom_noun(m);
  if (!lm::empty(m->bios_name) && launcher_model_bios_missing(m)) {
    std::snprintf(text, sizeof text, T("Select the %s first"), m->bios_name);
  } else if (m->bios_offered && !m->bios_ok) {
    std::snprintf(text, sizeof text, "%s", T("Select a valid BIOS first (or Use OpenBIOS when this build allows it)."));
  } else if (!m->has_game || !std::strcmp(m->game_size_label, "--")) {
    // A size label of "--" counts as no game, even when has_game is set.
    std::snprintf(text, sizeof text, T("Select a valid %s first"), noun);
  } else if (m->profile && m->profile->media_kind == LAUNCHER_MEDIA_DISC &&
             (m->disc_verdict == 0 || m->disc_verdict == LAUNCHER_DISC_FAILED)) {
    // On a disc system a chosen game is not enough: a verdict of 0 or a failed one also leads
    // here.
    std::snprintf(text, sizeof text, T("Select a verified %s first"), noun);
  } else if (m->job_running) {
    std::snprintf(text, sizeof text, "%s", T("Wait for the current setup job to finish"));
  } else {
    std::snprintf(text, sizeof text, T("Select a valid %s first"), noun);
  }
  return text;
}

// Checks the BIOS, then the ROM patch, then the mods. A step that fails returns without setting
// m->action, so the launcher stays open.
void press_play(LauncherModel* m) {
  if (launcher_model_bios_blocks_play(m)) {
    launcher_model_bios_play_prompt(m);
    return;
  }
  if (!launcher_model_prepare_rom_patch(m)) {
    if (m->rom_patch_offered && m->settings.rom_patch_enabled) launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
    return;
  }
  const char* rom = launcher_model_effective_rom_path(m);
  if (s_launch_commit) {
    // The result can be neither failed nor done. Nothing is set then, and the loop in
    // launcher_backend_run sets the action once a job meant to launch has ended well.
    int r = s_launch_commit->launch(m->mod_provider, m->resume_mode, rom);
    if (r == MOD_PREP_FAILED) {
      const char* detail = s_launch_commit->prep_error_text;
      // The preparation's own text comes first; the job's text is used when that is empty.
      lm::copy(m->mod_error, detail[0] ? detail : s_launch_commit->job.error_text);
      launcher_model_set_view(m, LAUNCHER_VIEW_MODS);
    } else if (r == MOD_PREP_DONE) {
      m->mod_error[0] = 0;
      m->action = LAUNCHER_ACTION_PLAY;
    }
    return;
  }
  const RecompLauncherCModProvider* mp = m->mod_provider;
  // With no preparation object the provider commits within this call. A provider that is null or
  // has no commit lets the game start directly.
  if (mp && mp->commit && !mp->commit(mp->ctx, rom ? rom : "")) {
    const char* e = mp->error ? mp->error(mp->ctx) : nullptr;
    lm::copy(m->mod_error, lm::or_default(e, "The mod operation failed."));
    return;
  }
  m->action = LAUNCHER_ACTION_PLAY;
}

void draw_normal_footer(LauncherModel* m, float right, float row) {
  ImGuiIO& io = ImGui::GetIO();
  // These keys jump to the footer, but not while text is typed, a widget is held or a popup is
  // open, where they may have another use. The false argument turns key repeat off, so a held key
  // moves the focus once.
  bool focus_next = !io.WantTextInput && !ImGui::IsAnyItemActive() &&
                    !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId | ImGuiPopupFlags_AnyPopupLevel) &&
                    (ImGui::IsKeyPressed(ImGuiKey_GamepadFaceRight, false) ||
                     ImGui::IsKeyPressed(ImGuiKey_GamepadStart, false) || ImGui::IsKeyPressed(ImGuiKey_Backspace, false));
  // The focus moves to the next button drawn; its ring shows only when Return
  // there would act (a disabled PLAY takes the focus without one).
  auto take_focus = [&](bool acts) {
    if (focus_next) {
      ImGui::SetKeyboardFocusHere();
      if (acts) launcher_show_nav_cursor();
    }
    // Used up by the first button, so when two are drawn the left one gets the focus.
    focus_next = false;
  };
  // PLAY is 210 wide. The button to its left starts 182 before it and is 170 wide, which leaves a
  // gap of 12.
  float play_x = right - 210;
  int view = m->view;
  if (m->resume_mode) {
    ImGui::SetCursorScreenPos(ImVec2(play_x - 182, row));
    take_focus(true);
    if (ImGui::Button(T("QUIT GAME"), ImVec2(170, 46))) m->action = LAUNCHER_ACTION_QUIT;
  } else if (m->netplay_enabled && view >= 0 && view <= 2) {
    ImGui::SetCursorScreenPos(ImVec2(play_x - 182, row));
    take_focus(true);
    if (ImGui::Button(T("NETPLAY"), ImVec2(170, 46))) launcher_model_set_view(m, LAUNCHER_VIEW_NETPLAY_MODE);
  }
  if (view == LAUNCHER_VIEW_NETPLAY_MODE) return;
  ImGui::SetCursorScreenPos(ImVec2(play_x, row));
  // A BIOS that blocks play still leaves the button lit, because press_play answers the press with
  // the BIOS prompt.
  bool enabled = launcher_model_can_launch(m) || launcher_model_bios_blocks_play(m);
  take_focus(enabled);
  bool pressed = neon_cta("##play", T(m->resume_mode ? "RESUME" : "PLAY"), ImVec2(210, 46), enabled, true);
  ImGui::SetItemDefaultFocus();
  // The default focus is one Return away from playing: show it as such, but
  // only when Return would play; a disabled PLAY keeps no ring.
  if (enabled && GImGui->NavInitResult.ID != 0 && GImGui->NavInitResult.ID == ImGui::GetItemID())
    launcher_show_nav_cursor();
  if (!enabled) {
    tooltip_when_hovered(play_blocker(m));
    // A disabled item reports no press, so the click is tested against its rectangle by hand.
    ImVec2 a = ImGui::GetItemRectMin(), b = ImGui::GetItemRectMax();
    if (launcher_setup_wizard_offered(m) && ImGui::IsMouseHoveringRect(a, b) && ImGui::IsMouseClicked(0))
      launcher_open_setup_wizard(m);
  }
  if (pressed) press_play(m);
}

}  // namespace

// The browser row's left group ends at 500 (380 + 120) and its right button takes 190, so 708
// leaves at least 18 pixels between them.
bool launcher_footer_wide(float available_width) { return available_width >= 708; }

// With rollback the delay goes up in steps from 4 to 10, and each limit belongs to the next step:
// 79 ms gives 5, 80 ms gives 7. Without rollback it grows by one for each started 33 ms on a base
// of 3.
int launcher_lobby_auto_delay(int latency_ms, bool rollback) {
  if (rollback) {
    if (latency_ms < 50) return 4;
    if (latency_ms < 80) return 5;
    if (latency_ms < 120) return 7;
    if (latency_ms < 160) return 8;
    if (latency_ms < 200) return 9;
    return 10;
  }
  if (latency_ms == 0) return 4;  // no latency known
  if (latency_ms < 0) return 3;
  // The latency is a peer's number: capped where the delay reaches its top
  // (17 x 33 ms) before any arithmetic, so no value can overflow.
  int ms = std::min(latency_ms, 17 * 33);
  // Adding 32 rounds the division up: 33 ms gives 65 / 33 = 1 and a delay of 4, 34 ms gives 66 /
  // 33 = 2 and a delay of 5. The cap of 561 gives 17, so 20 is the top.
  return 3 + (ms + 32) / 33;
}

// Delays below 2 count as 2, so the result lies between 6 and 16: 0 gives 6, 7 gives 11, and from
// 12 on it stays 16.
int launcher_lobby_auto_prediction(int input_delay) { return std::min(std::max(input_delay, 2) + 4, 16); }

// ImGui handles press, hover and focus through an invisible button, and the look is painted by
// hand on the draw list. The id is separate from the label, so a label that changes, such as the
// queue clock, does not turn it into another button.
bool neon_cta(const char* id, const char* label, ImVec2 size, bool enabled, bool play_glyph) {
  const LauncherTheme& t = *g_th;
  ImVec2 p0 = ImGui::GetCursorScreenPos();
  ImVec2 p1(p0.x + size.x, p0.y + size.y);
  if (!enabled) ImGui::BeginDisabled();
  // ImGui leaves an InvisibleButton out of keyboard and gamepad navigation unless EnableNav is
  // given.
  bool pressed = ImGui::InvisibleButton(id, size, ImGuiButtonFlags_EnableNav);
  bool hovered = enabled && ImGui::IsItemHovered();
  bool focused = enabled && launcher_nav_cursor_on_item();
  ImDrawList* dl = ImGui::GetWindowDrawList();
  // GetColorU32 multiplies in the style's alpha, so the disabled block fades these shapes as well.
  auto col = [&](const LauncherColor& c, float a) { return ImGui::GetColorU32(ImVec4(c.r, c.g, c.b, c.a * a)); };
  if (enabled) {
    float g = hovered ? 0.16f : 0.10f;
    // Six stacked rectangles shrink from 12 to 2 pixels beyond the edge while their alpha rises
    // from g / 6 to g, which makes a glow that is strongest at the button.
    for (int k = 1; k <= 6; k++) {
      float grow = (float)(14 - 2 * k);
      dl->AddRectFilled(ImVec2(p0.x - grow, p0.y - grow), ImVec2(p1.x + grow, p1.y + grow),
                        col(t.accent, g * (float)k / 6.0f), t.radius_sm + grow);
    }
    dl->AddRectFilled(p0, p1, col(t.accent_deep, 1), t.radius_sm);
    dl->PushClipRect(p0, p1, true);
    dl->AddRectFilledMultiColor(p0, p1, col(t.accent, 1), col(t.accent, 1), col(t.accent_deep, 1),
                                col(t.accent_deep, 1));
    dl->PopClipRect();
    dl->AddRect(p0, p1, col(t.accent, hovered ? 0.9f : 0.5f), t.radius_sm, 0, 1.0f);
  } else {
    // Unlit: no glow and no gradient, a faint face of the deep accent under
    // the disabled block's alpha, so it keeps its place but never reads as a
    // button to press.
    dl->AddRectFilled(p0, p1, col(t.accent_deep, 0.55f), t.radius_sm);
    dl->AddRect(p0, p1, col(t.accent, 0.35f), t.radius_sm, 0, 1.0f);
  }
  if (focused)
    dl->AddRect(ImVec2(p0.x - 2, p0.y - 2), ImVec2(p1.x + 2, p1.y + 2), col(t.focus, 1), t.radius_sm + 2, 0,
                t.focus_width);
  // ImGui treats text from ## on as id only, so it is neither measured nor drawn.
  const char* end = ImGui::FindRenderedTextEnd(label);
  ImVec2 ts = ImGui::CalcTextSize(label, end);
  // 11 for the triangle and 10 for the gap, counted in so that glyph and text are centred as a
  // pair: with a text 59 wide in a 210-wide button the pair is 80 wide and starts 65 in.
  float glyph_w = play_glyph ? 11.0f + 10.0f : 0.0f;
  float x = p0.x + (size.x - (glyph_w + ts.x)) / 2;
  float cy = p0.y + size.y / 2;
  ImU32 on = enabled ? col(t.on_accent, 1) : col(t.text_dim, 1);
  if (play_glyph) {
    float h = 12.1f;
    dl->AddTriangleFilled(ImVec2(x, cy - h / 2), ImVec2(x + 11, cy), ImVec2(x, cy + h / 2), on);
    x += glyph_w;
  }
  dl->AddText(ImVec2(x, cy - ts.y / 2), on, label, end);
  // Text painted on the draw list is not an ImGui item, so it is logged by hand, under the
  // button's id.
  ImGui::PushID(id);
  ui_log_item(label, ImVec2(x, cy - ts.y / 2), ImVec2(x + ts.x, cy + ts.y / 2));
  ImGui::PopID();
  if (!enabled) ImGui::EndDisabled();
  return pressed && enabled;
}

// Patterns, count and description come from one source, the model before the system profile, so a
// list is never paired with the other's count. With neither, null and 0 go to the picker.
void lobby_pick_game_rom(LauncherModel* m) {
  char title[64];
  std::snprintf(title, sizeof title, T("Select %s"), rom_noun(m));
  const char* const* patterns = nullptr;
  int count = 0;
  const char* description = nullptr;
  if (m->rom_patterns && m->rom_pattern_count > 0) {
    patterns = m->rom_patterns;
    count = m->rom_pattern_count;
    description = m->rom_filter_label;
  } else if (m->profile && m->profile->rom_patterns && m->profile->rom_pattern_count > 0) {
    patterns = m->profile->rom_patterns;
    count = m->profile->rom_pattern_count;
    description = m->profile->rom_filter_label;
  }
  request_rom_picker(m, title, patterns, count, description);
}

// Opens the host dialog once a disc and a name are in order; otherwise it leaves a message or
// opens the name dialog and returns. Outside the LAN tab it also connects and asks for the lobby
// list before the dialog shows.
void np_host_lobby_action(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = table(m);
  if (!launcher_model_netplay_disc_ok(m)) {
    lm::copy(m->np_status, m->disc_note[0] ? m->disc_note : T("Mount the supported .cue dump before hosting."));
    return;
  }
  const char* name = m->settings.player_name;
  // In account state 2 a handle that is not empty replaces the stored player name.
  if (np && np->cb_account_state && np->cb_account_state(np->user) == 2 && np->cb_account_handle) {
    const char* h = np->cb_account_handle(np->user);
    if (h && *h) name = h;
  }
  if (lm::empty(name)) {
    lm::copy(m->np_name_edit, m->settings.player_name);
    m->np_name_error[0] = 0;
    m->np_show_player_name = true;
    return;
  }
  m->np_host_lan = m->np_browser_tab == 1;
  if (!m->np_host_lan && np) {
    if (m->settings.player_name[0] && np->cb_set_player_name) np->cb_set_player_name(np->user, m->settings.player_name);
    // A connection still being made counts as busy too, so a second press does not start another.
    bool busy = (np->cb_connecting && np->cb_connecting(np->user)) || (np->cb_connected && np->cb_connected(np->user));
    if (!busy && np->cb_connect) np->cb_connect(np->user);
    if (np->cb_request_list) np->cb_request_list(np->user);
    m->np_list_requested = true;
    if (!(np->cb_connected && np->cb_connected(np->user))) lm::copy(m->np_status, T("Connecting to lobby server\xE2\x80\xA6"));
  }
  np_refresh_host_ip(m);
  // Filled in only when empty, so a name typed earlier survives, while the password is cleared on
  // each opening.
  if (!m->np_lobby_name[0]) std::snprintf(m->np_lobby_name, sizeof m->np_lobby_name, T("%s's Lobby"), name);
  m->np_lobby_password[0] = 0;
  m->np_show_host_lobby = true;
}

// Joins or leaves the queue, going by the state at the moment of the press and not by what was
// last drawn.
void np_automatch_action(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = table(m);
  if (!np) return;
  int state = np->cb_automatch_state ? np->cb_automatch_state(np->user) : 0;
  if (state == 1) {
    if (np->cb_automatch_cancel) np->cb_automatch_cancel(np->user);
    return;
  }
  int rulesets = np->cb_automatch_ruleset_count ? np->cb_automatch_ruleset_count(np->user) : 0;
  // With two or more rulesets the player has to choose first, so only the dialog opens; with none
  // or one the queue is joined at once.
  if (rulesets >= 2) {
    m->np_show_rulesets = true;
    return;
  }
  // A missing callback yields -1 and so takes the failure path.
  int r = np->cb_automatch_queue ? np->cb_automatch_queue(np->user, "") : -1;
  if (r != 0) {
    const char* e = np->cb_automatch_error ? np->cb_automatch_error(np->user) : nullptr;
    lm::copy(m->np_status, lm::or_default(e, T("Could not join the automatch queue.")));
  } else {
    m->np_status[0] = 0;
  }
}

void draw_footer(LauncherModel* m, const LauncherTheme& t) {
  ImDrawList* dl = ImGui::GetWindowDrawList();
  ImVec2 band = ImGui::GetCursorScreenPos();
  float width = ImGui::GetContentRegionAvail().x;
  float left = band.x, right = band.x + width;
  dl->AddRectFilledMultiColor(band, ImVec2(right, band.y + 1.5f), theme_u32(t.border, 0.2f), theme_u32(t.link, 0.7f),
                              theme_u32(t.link, 0.7f), theme_u32(t.border, 0.2f));
  float row = band.y + 23.75f;
  if (m->view == LAUNCHER_VIEW_DASHBOARD) {
    float fh = ImGui::GetFrameHeight();
    ImGui::SetCursorScreenPos(ImVec2(left, row + (46 - fh) / 2));
    bool skip = m->settings.skip_launcher != 0;
    // The checkbox edits a copy. The model changes only through the request, so until that takes
    // effect the box goes back to the stored setting on the next frame.
    if (ImGui::Checkbox(T("Skip launcher on boot"), &skip)) launcher_model_request_skip_toggle(m);
  } else if (m->view == LAUNCHER_VIEW_SETTINGS && launcher_model_can_restore_defaults(m)) {
    // 34 high with 6 above and below, which centres it in the 46-pixel row.
    ImGui::SetCursorScreenPos(ImVec2(left, row + 6));
    if (ImGui::Button(T("Restore Defaults"), ImVec2(150, 34))) launcher_model_request_restore_defaults(m);
  }
  if (m->view == LAUNCHER_VIEW_LOBBY_BROWSER) draw_browser_footer(m, left, right, row);
  else if (m->view == LAUNCHER_VIEW_LOBBY_ROOM) {
    if (m->netplay_enabled && m->netplay) draw_room_footer(m, left, right, row);
  } else {
    draw_normal_footer(m, right, row);
  }
  // Keep the window's content bounds at the band's bottom.
  ImGui::SetCursorScreenPos(ImVec2(left, row + 46));
  // Moving the cursor does not enlarge the window's content by itself; the empty item placed there
  // does.
  ImGui::Dummy(ImVec2(0, 0));
}

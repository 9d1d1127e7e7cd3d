// The small netplay operations several screens share: the lobby's last-error
// code as a sentence, taking up an accepted match, joining the selected room,
// asking for the room list and the host's addresses, the mod error line, and
// the netplay screens' text helpers.
#include <imgui.h>

#include <cstdio>
#include <cstring>

#include "launcher/lm_text.h"
#include "launcher/netplay/launcher_udp.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_netplay_internal.h"

// Carries out the small steps between the netplay screens and the lobby's callback table, and
// leaves its results in the shared LauncherModel. Each step fetches the table or takes it as an
// argument, checks that a callback exists before calling it, and turns failures into text such as
// np_status. A started match travels through np_try_launch into the launch block and then the PLAY
// action. Joining works on np_selected_row, so a list refresh resets that row. English texts act
// as keys that np_T translates when they are shown.
const char* np_T(const char* s) { return launcher_i18n_text(s); }

// Values above 9999 share one fixed text, so the column stays narrow: 45 with approximate gives
// "~45 ms", 12000 gives "~9999+ ms". The text is cut to cap.
void np_latency_text(int32_t ms, bool approximate, char* out, size_t cap) {
  if (ms > 9999) std::snprintf(out, cap, "%s9999+ ms", approximate ? "~" : "");
  else std::snprintf(out, cap, approximate ? "~%d ms" : "%d ms", (int)ms);
}

// A negative wrap means no wrapping, 0 wraps at the window's edge, and a positive value is a width
// counted from the current cursor position. The log call has to follow the text directly, because
// the item rectangle is that of the last item drawn.
void np_label(const LauncherColor& color, const char* text, float wrap) {
  if (!text) text = "";
  ImGui::PushStyleColor(ImGuiCol_Text, theme_v4(color));
  if (wrap >= 0) ImGui::PushTextWrapPos(wrap > 0 ? ImGui::GetCursorPosX() + wrap : 0.0f);
  ImGui::TextUnformatted(text);
  if (wrap >= 0) ImGui::PopTextWrapPos();
  ImGui::PopStyleColor();
  ui_log_item(text, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
}

// Must directly follow the item it explains. The text goes through "%s", so a percent sign in it
// is not read as a format, and disabled controls show their hint too.
void np_hover(const char* text) {
  if (text && *text && ImGui::IsItemHovered(ImGuiHoveredFlags_AllowWhenDisabled)) ImGui::SetTooltip("%s", text);
}

// Here wrap is a position inside the tooltip's own window, so it needs no cursor offset as in
// np_label; 0 or less leaves lines unwrapped.
void np_hover_delayed(const char* text, float wrap) {
  if (!text || !*text || !ImGui::IsItemHovered(ImGuiHoveredFlags_DelayNormal | ImGuiHoveredFlags_AllowWhenDisabled))
    return;
  ImGui::BeginTooltip();
  if (wrap > 0) ImGui::PushTextWrapPos(wrap);
  ImGui::TextUnformatted(text);
  if (wrap > 0) ImGui::PopTextWrapPos();
  ImGui::EndTooltip();
}

void np_display_aspect_combo(LauncherModel* m) {
  if (!m->aspect_names || m->aspect_count <= 1) return;
  int cur = m->settings.display_aspect;
  // An index outside the list is shown as the first entry, but the stored setting changes only
  // when the user picks one.
  if (cur < 0 || cur >= m->aspect_count) cur = 0;
  ImGui::SetNextItemWidth(200);
  if (ui_begin_combo("Your display##netplay_view", lm::or_empty(m->aspect_names[cur]))) {
    for (int i = 0; i < m->aspect_count; i++)
      if (ImGui::Selectable(lm::or_empty(m->aspect_names[i]), i == cur)) m->settings.display_aspect = i;
    ImGui::EndCombo();
  }
  np_hover(np_T("Only changes your view. Other players can use a different size."));
}

// Accepts digits only, with a value from 1 to 65535; leading zeros pass, while a sign or a space
// fails.
bool np_port_text_ok(const char* text) {
  if (lm::empty(text)) return false;
  long v = 0;
  for (const char* p = text; *p; p++) {
    if (*p < '0' || *p > '9') return false;
    v = v * 10 + (*p - '0');
    // Testing after each digit keeps v from overflowing on long input: "65536" fails at its last
    // digit, and "999999" at its fifth.
    if (v > 65535) return false;
  }
  return v >= 1;
}

// ImGui keeps the clock in its context, so without one the time is 0 instead of a call that would
// crash.
double np_now() { return ImGui::GetCurrentContext() ? ImGui::GetTime() : 0.0; }

// Returns untranslated text, so callers pass it through np_T. The flag changes the wording of
// relay_unavailable alone; whether a code is recognised does not depend on it.
const char* launcher_model_relay_error_text(const char* code, bool relay_via_ice) {
  if (lm::empty(code)) return nullptr;
  if (!std::strcmp(code, "ice_not_connected"))
    return "Couldn't start: not every player has a connection to the host yet. Wait for each seat to show connected, "
           "remove anyone stuck, and press Play again. Spectators can't join a match carried by the host.";
  if (!std::strcmp(code, "host_relay_unproven"))
    return "Couldn't start through the host: a guest hasn't proven it can reach you. Wait for every seat to show "
           "connected, then press Play again.";
  if (!std::strcmp(code, "host_relay_spectators"))
    return "A match carried by the host can't include spectators. Remove them and press Play again.";
  if (!std::strcmp(code, "relay_unavailable"))
    return relay_via_ice ? "Couldn't start through the host. A guest has no connection to you yet. Wait for each seat "
                           "to show connected and remove any spectators."
                         : "Couldn't start through the host. A guest can't reach your port, or no public endpoint was "
                           "found. Check port forwarding/UPnP and remove any spectators.";
  return nullptr;
}

namespace {

// One row pairs an exact code with its English text, which np_ingest_last_error translates before
// showing.
struct CodeText {
  const char* code;
  const char* text;
};

// Codes whose message goes into np_status, in the order they are tested.
constexpr CodeText kStatusBefore[] = {
    {"password_invalid", "That password can't be used. Use a shorter one without control characters."},
    {"need_players", "Need two players before starting."},
    {"missing_endpoints", "Peer connection info missing \xE2\x80\x94 have guests rejoin, then retry Play."},
    {"lobby_no_answer", "The lobby server did not answer."},
};
// Searched after the first table and the relay texts. No code occurs in two of these places, so
// the order does not decide which text appears; a new code needs to be added in one place only.
constexpr CodeText kStatusAfter[] = {
    {"host_slot_fixed", "Host stays in seat 1. Rearrange guests among the other seats."},
    {"not_host", "Only the host can start the match."},
    {"not_all_ready", "Lobby server is outdated (ready gate). Retry Play, or redeploy tidewire-server main."},
    {"connect_timeout_ice",
     "Online connection timed out. Allow the game through your firewall, then rejoin and retry."},
    {"connect_timeout_lan",
     "LAN connection timed out. Check the address, firewall, and that both players are still in the lobby."},
    {"peer_disconnected", "The other player stopped responding. Rejoin to retry."},
    {"transport_unavailable", "Online transport could not start. This build must include ICE/NAT traversal."},
    {"netplay_start_failed", "Netplay could not start. Check the log and retry."},
    {"disc_mismatch", "Disc dump does not match the host (TOC / tracks). Mount the same supported .cue dump."},
    {"version_mismatch", "Game version does not match the lobby."},
    {"game_mismatch", "This lobby is for a different game."},
    {"peer_needs_mods",
     "Cannot start yet: a player is missing mods this lobby uses. Open Mods to see who, or turn the mod off."},
    {"peer_not_ready", "Cannot start yet: a player has not selected their copy of the game."},
    {"local_not_ready", "Cannot start yet: select your copy of the game first."},
    {"peer_needs_files",
     "Cannot start yet: a player has not selected the files this lobby's mods need (a ROM of another game)."},
    {"need_mods", "This lobby needs mods you do not have. Open Mods to see which, install them, then join again."},
    {"mod_offer_too_large", "Too many mods installed to announce to the lobby. Remove some and try again."},
};

// The comparison is exact and case-sensitive. Null tells np_ingest_last_error to try its next
// branch.
const char* find_code(const CodeText* table, size_t n, const char* code) {
  for (size_t i = 0; i < n; i++)
    if (!std::strcmp(table[i].code, code)) return table[i].text;
  return nullptr;
}

const char* rom_noun(const LauncherModel* m) { return lm::or_default(m->medium_noun, "ROM"); }

// Splits a room id into the LAN flag and the address: "lan:HOST" gives true and "HOST", while
// other ids give false and an empty address, so nothing stays from an earlier room.
void set_room_from_id(LauncherModel* m, const char* id) {
  if (!std::strncmp(id, "lan:", 4)) {
    m->np_room_lan = true;
    lm::copy(m->np_room_address, id + 4);
  } else {
    m->np_room_lan = false;
    m->np_room_address[0] = 0;
  }
}

}  // namespace

// Sorts the code into one of three outcomes: a rejected name reopens its dialog and leaves
// np_status alone, a known code sets text for the shared copy at the end, and the cooldown or an
// unknown code formats np_status directly.
void np_ingest_last_error(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np) {
  if (!m || !np || !np->cb_last_error) return;
  const char* raw = np->cb_last_error(np->user);
  if (lm::empty(raw)) return;
  char code[128];
  lm::copy(code, raw);  // the text stays valid only until the next call into the table
  const char* text = nullptr;
  if (!std::strcmp(code, "name_rejected")) {
    lm::copy(m->np_name_error, np_T("That name can't be used. Please pick another one."));
    // With the stored name empty, np_push_player_name sends nothing until the player enters
    // another one.
    m->settings.player_name[0] = 0;
    m->np_name_edit[0] = 0;
    m->np_show_player_name = true;
    m->np_name_prompted = true;
  } else if (!std::strcmp(code, "lobby_name_rejected")) {
    lm::copy(m->np_host_error, np_T("That lobby name can't be used. Please rename the lobby."));
    m->np_show_host_lobby = true;
  } else if ((text = find_code(kStatusBefore, sizeof kStatusBefore / sizeof kStatusBefore[0], code))) {
  } else if (launcher_model_relay_error_text(code, false)) {
    // The test above passed false merely to recognise the code; the real route is asked for here,
    // and a missing callback counts as not ICE.
    bool ice = np->cb_relay_via_ice_get && np->cb_relay_via_ice_get(np->user) != 0;
    text = launcher_model_relay_error_text(code, ice);
  } else if ((text = find_code(kStatusAfter, sizeof kStatusAfter / sizeof kStatusAfter[0], code))) {
  } else if (!std::strcmp(code, "cooldown")) {
    const char* e = np->cb_automatch_error ? np->cb_automatch_error(np->user) : nullptr;
    char detail[128];
    lm::copy(detail, lm::or_default(e, "Cooldown For Declining"));
    std::snprintf(m->np_status, sizeof m->np_status, np_T("Matchmaking: %s"), detail);
  } else {
    // The translated text is itself the format, so a translation has to keep its single %s. An
    // unknown code is shown as received.
    std::snprintf(m->np_status, sizeof m->np_status, np_T("Lobby error: %s"), code);
  }
  // Still null after the name, cooldown and unknown-code branches, which have already written
  // their own message.
  if (text) lm::copy(m->np_status, np_T(text));
  // Cleared last, once the message is in the model, so that the same code is not reported again.
  if (np->cb_clear_last_error) np->cb_clear_last_error(np->user);
}

// Turns a start announced by the lobby into a game launch. It checks the game file first, then
// applies the mods, and sets the action only when both succeeded; without a valid block it returns
// silently, since there is nothing to start.
void np_try_launch(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np || !np->cb_fill_launch) return;
  RecompLauncherCNetplayLaunch block;
  // Zeroed so that valid stays 0 unless the callback sets it.
  std::memset(&block, 0, sizeof block);
  if (!np->cb_fill_launch(np->user, &block) || block.valid == 0) return;
  if (!launcher_model_can_launch(m)) {
    std::fprintf(stderr, "netplay: launch refused: no verified %s selected\n", rom_noun(m));
    std::snprintf(m->np_status, sizeof m->np_status, np_T("Cannot start: select your %s first."), rom_noun(m));
    // Drops the pending start, so that the refusal is not repeated for the same one.
    if (np->cb_clear_launch_pending) np->cb_clear_launch_pending(np->user);
    return;
  }
  const RecompLauncherCModProvider* mp = m->mod_provider;
  // Mods are applied before the block is taken over, so a failure here leaves the launch block and
  // the action untouched. A provider without this function skips the step.
  if (mp && mp->commit_for_netplay) {
    const char* rom = launcher_model_effective_rom_path(m);
    if (!mp->commit_for_netplay(mp->ctx, lm::or_empty(rom))) {
      mod_note_error(m);
      if (m->mod_error[0]) std::snprintf(m->np_status, sizeof m->np_status, np_T("Cannot start: %s"), m->mod_error);
      else
        std::snprintf(m->np_status, sizeof m->np_status, np_T("Cannot start: %s"),
                      np_T("this lobby's mods could not be applied on this machine."));
      return;
    }
  }
  // block is local to this call, so its bytes are copied into the settings, where they outlive it.
  std::memcpy(&m->settings.launch_block, &block, sizeof block);
  if (np->cb_clear_launch_pending) np->cb_clear_launch_pending(np->user);
  m->action = LAUNCHER_ACTION_PLAY;
}

// Joins the selected room directly if it is open, or opens the password dialog if it is locked.
void np_join_selected(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  if (m->np_selected_row < 0) {
    lm::copy(m->np_status, np_T("Select a lobby from the server list."));
    return;
  }
  RecompLauncherCNetplayRoom row;
  std::memset(&row, 0, sizeof row);
  // The selection is only an index, so the row is read again here; the room may have gone since it
  // was clicked.
  if (!np->cb_list_get || !np->cb_list_get(np->user, m->np_selected_row, &row)) {
    lm::copy(m->np_status, np_T("Selected lobby is no longer available."));
    return;
  }
  if (row.locked) {
    // Emptied so that a password typed for another room is not offered for this one.
    m->np_join_password[0] = 0;
    m->np_show_join_lobby = true;
    return;
  }
  if (!np->cb_join) return;
  char bind[64];
  // The local UDP address has to be ready before the join, because cb_join takes it as an
  // argument.
  if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
    lm::copy(m->np_status, np_T("No free UDP port near 7778. Try again."));
    return;
  }
  auto id = np_text(row.id);
  int r = np->cb_join(np->user, id, "", bind);
  // Only -3 has a message of its own; other nonzero results share the general one.
  if (r == -3) {
    lm::copy(m->np_status,
             np_T("No LAN/Direct IP lobby at that address. If the host is online, join from the server list."));
  } else if (r != 0) {
    lm::copy(m->np_status, np_T("Could not join lobby."));
  } else {
    // Done only after a successful join, so a failed one leaves the room fields as they were. It
    // must come before the seat count, which reads np_room_lan.
    set_room_from_id(m, id);
    // A listed size of 0 or 1 is not used: 4 gives 4 seats, 0 gives the model's own maximum for
    // this kind of room.
    m->np_room_max_seats = row.max_slots > 1 ? row.max_slots : launcher_model_netplay_room_max_players(m, m->np_room_lan);
  }
}

void np_push_player_name(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (np && m->settings.player_name[0] && np->cb_set_player_name) np->cb_set_player_name(np->user, m->settings.player_name);
}

// The name goes first, so that the table has it before a connection is opened.
void np_connect_and_list(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  np_push_player_name(m);
  bool connected = np->cb_connected && np->cb_connected(np->user) != 0;
  bool connecting = np->cb_connecting && np->cb_connecting(np->user) != 0;
  // Skipped while an attempt is under way, so repeated refreshes do not start a second one.
  if (!connected && !connecting && np->cb_connect) np->cb_connect(np->user);
  if (np->cb_request_list) np->cb_request_list(np->user);
  m->np_list_requested = true;
  // connected was read before cb_connect ran, so this also shows in the call that starts the
  // connection.
  if (!connected) lm::copy(m->np_status, np_T("Connecting to lobby server\xE2\x80\xA6"));
}

void np_refresh_lobby_list(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  // Tab 1 requests its list with scope 1 and opens no connection; other tabs go through
  // np_connect_and_list.
  if (m->np_browser_tab == 1) {
    if (np->cb_list_scope_set) np->cb_list_scope_set(np->user, 1);
    if (np->cb_request_list) np->cb_request_list(np->user);
    m->np_list_requested = true;
    m->np_status[0] = 0;
  } else {
    np_connect_and_list(m);
  }
  // The old index could point at a different room in the new list; -1 makes np_join_selected ask
  // for a selection.
  m->np_selected_row = -1;
}

// Rebuilds the list of host addresses, then settles which one is shown and preferred.
void np_refresh_host_ip(LauncherModel* m) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  m->np_host_ip_count = 0;
  // Skips empty and repeated addresses and stops at eight entries; of two equal addresses, the
  // first keeps its label.
  auto add = [m](const char* address, const char* label) {
    char a[64];
    lm::copy(a, address);
    if (!a[0] || m->np_host_ip_count >= 8) return;
    for (int i = 0; i < m->np_host_ip_count; i++)
      if (!std::strcmp(m->np_host_ips[i].address, a)) return;
    LauncherModel::NpHostIp& e = m->np_host_ips[m->np_host_ip_count++];
    lm::copy(e.address, a);
    lm::copy(e.label, label);
  };
  if (np && np->cb_local_address_get) {
    for (int i = 0; i < 8; i++) {
      RecompLauncherCNetplayLocalAddress entry;
      std::memset(&entry, 0, sizeof entry);
      // The first refused index ends the loop, so entries behind a gap are not read.
      if (!np->cb_local_address_get(np->user, i, &entry)) break;
      add(np_text(entry.address), np_text(entry.label));
    }
  }
  // The single-address callback is a fallback, used only when the list above gave nothing.
  if (m->np_host_ip_count == 0 && np && np->cb_local_ip) {
    char ip[64] = "";
    if (np->cb_local_ip(np->user, ip, sizeof ip)) {
      ip[sizeof ip - 1] = 0;
      add(ip, np_T("Local network"));
    }
  }
  if (m->np_host_ip_count == 0) {
    // The preference is left alone here, so it can still match when addresses are found again.
    lm::copy(m->np_host_ip, "Unavailable");
    return;
  }
  // The saved preference comes first, then the address already shown; if neither is in the list,
  // entry 0 is taken.
  const char* want = m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_ip;
  int pick = 0;
  for (int i = 0; i < m->np_host_ip_count; i++)
    if (!std::strcmp(m->np_host_ips[i].address, want)) {
      pick = i;
      break;
    }
  lm::copy(m->np_host_ip, m->np_host_ips[pick].address);
  // The pick also becomes the preference: with A preferred and only B and C found, B replaces A.
  lm::copy(m->np_preferred_ip, m->np_host_ips[pick].address);
}

// np_try_launch calls this straight after a failed commit and then builds its status from
// mod_error.
void mod_note_error(LauncherModel* m) {
  const RecompLauncherCModProvider* mp = m->mod_provider;
  const char* e = (mp && mp->error) ? mp->error(mp->ctx) : nullptr;
  lm::copy(m->mod_error, lm::or_default(e, "The mod operation failed."));
}

// The netplay dialogs through which a player names itself, points the
// launcher at a lobby server, creates a room and joins one (Player Name,
// Network Settings, Host Lobby, Join Lobby, Join Direct), and the network
// settings file they keep.
//
// Room and join passwords live only in the model: they are never logged or
// written to a file, and are wiped once cb_create or cb_join has taken them.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/lm_text.h"
#include "launcher/netplay/launcher_udp.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_netplay_internal.h"
#include "platform/platform.h"

namespace {

// Draws modals from flags in the model: an np_show_ flag asks for a dialog, begin_modal opens it,
// and the dialog clears the flag together with CloseCurrentPopup, since a flag left set would open
// it again on the next frame. Buttons act in the frame that draws them, through the netplay
// callback table, and a reported failure leaves its text in the model or in this buffer while the
// dialog stays open. A successful create or join fills the np_room_ fields. The dialogs use the
// table without a null test, so the caller must have checked np_table first.
char s_host_create_status[160];  // the Host Lobby dialog's error line

// The volatile pointer forces each store to happen; a plain loop over a buffer that is not read
// again could be optimised away and leave the password in memory. Pass the size of the whole
// array, not the text length.
void wipe(char* s, size_t n) {
  volatile char* p = s;
  for (size_t i = 0; i < n; i++) p[i] = 0;
}

// Opens the modal when its request is raised; false when it is not shown.
bool begin_modal(const char* title, bool request, float width) {
  // OpenPopup runs only while the popup is closed, so a flag that stays raised for many frames
  // opens it once. The position is set in that same frame only, with a pivot of 0.5 to centre the
  // window, so later frames do not pull it back to the middle.
  if (request && !ImGui::IsPopupOpen(title)) {
    ImGui::OpenPopup(title);
    ImGui::SetNextWindowPos(ImGui::GetMainViewport()->GetCenter(), ImGuiCond_Always, ImVec2(0.5f, 0.5f));
  }
  // A height of 0 lets ImGui fit that axis to the content; a width of 0 from the caller leaves
  // both axes to the auto-resize flag.
  if (width > 0) ImGui::SetNextWindowSize(ImVec2(width, 0), ImGuiCond_Always);
  return ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize);
}

// An ImGui character filter: returning 1 drops the typed character, 0 keeps it. It checks
// characters only, so range and emptiness are left to np_port_text_ok.
int digits_only(ImGuiInputTextCallbackData* d) {
  return (d->EventChar >= '0' && d->EventChar <= '9') ? 0 : 1;
}

// True does not promise a name: the handle stays null when the table has no cb_account_handle, so
// callers must test it separately. Account state 2 is the signed-in one throughout these screens.
bool signed_in_handle(const RecompLauncherCNetplayCallbacks* np, const char** handle) {
  *handle = nullptr;
  if (!np || !np->cb_account_state || np->cb_account_state(np->user) != 2) return false;
  if (np->cb_account_handle) *handle = np->cb_account_handle(np->user);
  return true;
}

void set_room_joined(LauncherModel* m, const char* id, int max_slots) {
  if (!std::strncmp(id, "lan:", 4)) {
    m->np_room_lan = true;
    lm::copy(m->np_room_address, id + 4);
  } else {
    m->np_room_lan = false;
    m->np_room_address[0] = 0;
  }
  // A row that reports 0 or 1 slots is not taken at its word; the model's own limit is used
  // instead. np_room_lan must already be set here, because that limit depends on it.
  m->np_room_max_seats = max_slots > 1 ? max_slots : launcher_model_netplay_room_max_players(m, m->np_room_lan);
}

}  // namespace

void np_save_network_settings(LauncherModel* m) {
  plat_mkdirs("saves/netplay");
  // Only an address the player typed is kept: the built-in one and the
  // environment's are what an empty value stands for, so neither is pinned
  // for later starts.
  std::string text = std::string("lobby_url=") + m->np_lobby_url_typed + "\npreferred_ip=" +
                     (m->np_preferred_ip[0] ? m->np_preferred_ip : m->np_host_ip) + "\npreferred_port=" +
                     m->np_preferred_port + "\n";
  plat_write_file_durable(kNpNetworkSettingsPath, text.data(), text.size());
}

// Edits np_name_edit and commits it only on Save or Enter. A signed-in player's name goes to the
// account, a guest's to the local settings; either way cb_set_player_name, when offered, is told
// last.
void draw_player_name_dialog(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!begin_modal("Player Name", m->np_show_player_name, 0)) return;
  // Stays null unless the player is signed in, which is how Cancel further down tells which name
  // to put back.
  const char* handle = nullptr;
  // Both account callbacks must exist and the server must offer accounts; otherwise the sign-in
  // part is left out and the dialog is a plain name field.
  bool accounts = np->cb_account_state && np->cb_account_available && np->cb_account_available(np->user) != 0;
  int state = np->cb_account_state ? np->cb_account_state(np->user) : 0;
  bool signed_in = accounts && state == 2;
  if (accounts) {
    if (signed_in) {
      signed_in_handle(np, &handle);
      np_label(t.text_dim, np_T("Signed in as"));
      ImGui::SameLine(0, 6);
      char shown[128];
      emoji_display(lm::or_default(handle, np_T("Signed in")), shown, sizeof shown);
      np_label(t.good, shown);
      const char* user = np->cb_account_username ? np->cb_account_username(np->user) : nullptr;
      if (!lm::empty(user)) {
        ImGui::SameLine(0, 6);
        char at[96];
        std::snprintf(at, sizeof at, "@%s", user);
        np_label(t.text_dim, at);
      }
      if (ImGui::Button(np_T("Sign out"), ImVec2(120, 0))) {
        if (np->cb_account_sign_out) np->cb_account_sign_out(np->user);
        m->np_name_error[0] = 0;
      }
    } else if (state == 1) {
      np_label(t.accent, np_T("Waiting for Discord\xE2\x80\xA6"));
      np_label(t.text_dim, np_T("Finish signing in on the page that opened in your browser, then come back here."), 360);
    } else {
      np_label(t.text, np_T("Sign in with Discord so your name is yours across sessions. Optional \xE2\x80\x94 you can "
                            "play as a guest."),
               360);
      if (ImGui::Button(np_T("Sign in with Discord"), ImVec2(200, 0))) {
        // A missing login callback counts as a failed start (-1), so the button then reports an
        // error instead of doing nothing.
        int r = np->cb_account_login_begin ? np->cb_account_login_begin(np->user) : -1;
        if (r != 0) {
          const char* e = np->cb_account_error ? np->cb_account_error(np->user) : nullptr;
          lm::copy(m->np_name_error, lm::or_default(e, np_T("Could not start the sign-in.")));
        } else {
          m->np_name_error[0] = 0;
        }
      }
      if (state == 3 && np->cb_account_error) {
        const char* e = np->cb_account_error(np->user);
        if (!lm::empty(e)) np_label(t.warn, e, 360);
      }
    }
    ImGui::Spacing();
    ImGui::Separator();
    ImGui::Spacing();
  }
  np_label(t.text, np_T(signed_in ? "Display name (other players see this)" : "Player name"));
  ImGui::SetNextItemWidth(320);
  bool enter = ImGui::InputText("##player_name", m->np_name_edit, sizeof m->np_name_edit,
                                ImGuiInputTextFlags_EnterReturnsTrue);
  // IsItemEdited refers to the item drawn last, so this must directly follow the input field.
  // Typing clears the error; otherwise it is drawn again each frame.
  if (ImGui::IsItemEdited()) m->np_name_error[0] = 0;
  else if (m->np_name_error[0]) np_label(t.warn, m->np_name_error, 320);
  if (ImGui::Button(np_T("Cancel"), ImVec2(120, 0))) {
    // Undoes the edit: the field returns to the account handle if there is one, else to the saved
    // guest name.
    lm::copy(m->np_name_edit, !lm::empty(handle) ? handle : m->settings.player_name);
    m->np_show_player_name = false;
    m->np_name_error[0] = 0;
    // Without a handle or a saved name there is nobody to play as, so cancelling leaves netplay
    // for the dashboard. Clearing np_name_prompted there forgets that the player was asked.
    if (lm::empty(handle) && !m->settings.player_name[0]) {
      m->np_name_prompted = false;
      launcher_model_set_view(m, LAUNCHER_VIEW_DASHBOARD);
    }
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  ImGui::BeginDisabled(!m->np_name_edit[0]);
  bool save = ImGui::Button(np_T("Save"), ImVec2(120, 0));
  ImGui::EndDisabled();
  // Enter in the field gets past the disabled Save button, so the empty name is refused here as
  // well.
  if ((save || enter) && m->np_name_edit[0]) {
    bool done = true;
    if (np->cb_name_rejected && np->cb_name_rejected(np->user, m->np_name_edit)) {
      lm::copy(m->np_name_error, np_T("That name can't be used. Please pick another one."));
      done = false;
    } else if (signed_in) {
      // The account must accept the name before cb_set_player_name passes it on. A nonzero result
      // keeps the dialog open with the error, and settings.player_name is not touched on this
      // path.
      if (np->cb_account_set_handle && np->cb_account_set_handle(np->user, m->np_name_edit) != 0) {
        lm::copy(m->np_name_error, np_T("That name can't be used. Please pick another one."));
        done = false;
      } else if (np->cb_set_player_name) {
        np->cb_set_player_name(np->user, m->np_name_edit);
      }
    } else {
      // The default room name must be built from the old player name before that is overwritten.
      // If "Ann" becomes "Bob", a room called "Ann's Lobby" or left blank turns into "Bob's
      // Lobby", while one called "Friday Games" is kept.
      char old_default[96];
      std::snprintf(old_default, sizeof old_default, np_T("%s's Lobby"), m->settings.player_name);
      bool rename_room = !m->np_lobby_name[0] || !std::strcmp(m->np_lobby_name, old_default);
      lm::copy(m->settings.player_name, m->np_name_edit);
      if (rename_room) std::snprintf(m->np_lobby_name, sizeof m->np_lobby_name, np_T("%s's Lobby"), m->settings.player_name);
      if (np->cb_set_player_name) np->cb_set_player_name(np->user, m->settings.player_name);
    }
    if (done) {
      m->np_show_player_name = false;
      m->np_name_error[0] = 0;
      ImGui::CloseCurrentPopup();
    }
  }
  ImGui::EndPopup();
}

// Works on np_lobby_url_edit, so Cancel leaves the address in use as it was. Saving an empty field
// is valid and selects the default server.
void draw_network_settings_dialog(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!begin_modal("Network Settings", m->np_show_network_settings, 520)) return;
  np_label(t.text, np_T("Lobby server URL"));
  ImGui::SetNextItemWidth(440);
  bool enter = ImGui::InputTextWithHint("##lobby_server_url", np_T("the default lobby server"),
                                        m->np_lobby_url_edit, sizeof m->np_lobby_url_edit,
                                        ImGuiInputTextFlags_EnterReturnsTrue);
  np_label(t.text_dim, np_T("Leave it empty to use the default lobby server."), 440);
  if (ImGui::Button(np_T("Cancel"), ImVec2(120, 0))) {
    m->np_show_network_settings = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  bool save = ImGui::Button(np_T("Save"), ImVec2(120, 0));
  if (save || enter) {
    lm::copy(m->np_lobby_url_typed, m->np_lobby_url_edit);
    // An empty field goes back to the built-in or the environment's address.
    if (np->cb_set_url) np->cb_set_url(np->user, m->np_lobby_url_typed);
    // np_lobby_url holds the address in effect, np_lobby_url_typed only what the player entered.
    // With an empty field the former takes cb_default_url's answer, or stays empty if the table
    // has no such callback.
    lm::copy(m->np_lobby_url, m->np_lobby_url_typed[0] || !np->cb_default_url ? m->np_lobby_url_typed
                                                                              : np->cb_default_url(np->user));
    np_save_network_settings(m);
    // Comes after cb_set_url, so that the new connection and room list use the address just saved.
    np_connect_and_list(m);
    m->np_show_network_settings = false;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

namespace {

// Create Lobby: true when the dialog may close.
bool create_lobby(LauncherModel* m, const RecompLauncherCNetplayCallbacks* np, int room_limit) {
  // Clears the last attempt's error before the checks run. The name, disc and port checks come
  // before cb_create, and a failure in them returns with the password still in its field, so the
  // player can correct the problem and press the button again.
  s_host_create_status[0] = 0;
  if (m->np_lobby_name[0] && np->cb_name_rejected && np->cb_name_rejected(np->user, m->np_lobby_name)) {
    // Goes to np_host_error, which the dialog draws under the name field; the other messages go to
    // s_host_create_status, drawn below the buttons.
    lm::copy(m->np_host_error, np_T("That lobby name can't be used. Please rename the lobby."));
    return false;
  }
  if (!launcher_model_netplay_disc_ok(m)) {
    lm::copy(s_host_create_status, m->disc_note[0] ? m->disc_note : np_T("Disc TOC not valid for netplay."));
    return false;
  }
  if (!np->cb_create) return false;
  bool lan = m->np_host_lan;
  if (!lan) np_connect_and_list(m);
  const char* port_text = m->np_preferred_port[0] ? m->np_preferred_port : "7777";
  char endpoint[RECOMP_NETPLAY_CREATE_BIND_CAP];
  std::snprintf(endpoint, sizeof endpoint, "%s:%s", m->np_host_ip[0] ? m->np_host_ip : "127.0.0.1", port_text);
  int wanted = launcher_endpoint_port(endpoint);
  // Built once from the port asked for, since two places need it: the local port check here and
  // the -4 result of cb_create below.
  char port_message[160];
  if (lan) std::snprintf(port_message, sizeof port_message, np_T("Port %s is already in use. Choose a different port for this LAN lobby."), port_text);
  else std::snprintf(port_message, sizeof port_message, np_T("No free UDP port near %s. Try again."), port_text);
  // A LAN room takes exactly the requested port or fails. An online room may move: if 7777 is
  // taken and the search returns 7779, the endpoint is rewritten to end in ":7779".
  if (lan) {
    if (!launcher_udp_port_available(wanted)) {
      lm::copy(s_host_create_status, port_message);
      return false;
    }
  } else {
    int free_port = launcher_udp_find_free_port(wanted, 32);
    if (free_port < 0 ||
        (free_port != wanted && launcher_endpoint_set_port(endpoint, sizeof endpoint, free_port) != 0)) {
      lm::copy(s_host_create_status, port_message);
      return false;
    }
  }
  const char* name = m->np_lobby_name[0] ? m->np_lobby_name : "Netplay Lobby";
  // std::clamp is undefined when its upper bound is below the lower, so the inner max keeps the
  // bound at 2 or more. With a limit of 4, a stored 6 becomes 4; with a limit of 1, the size is 2.
  int size = std::clamp(m->np_host_max_players, 2, std::max(2, std::min(room_limit, 8)));
  m->np_host_max_players = size;
  // Rollback, prediction and input delay are handed over before cb_create, so they are in place
  // when the room is made.
  if (np->cb_rollback_set) np->cb_rollback_set(np->user, m->np_rollback ? 1 : 0);
  if (np->cb_input_prediction_set) np->cb_input_prediction_set(np->user, m->np_prediction);
  if (np->cb_input_delay_set) np->cb_input_delay_set(np->user, m->np_input_delay);
  int r = np->cb_create(np->user, name, endpoint, m->np_lobby_password, &m->settings, lan ? 1 : 0, size);
  // Wiped before the result is looked at, so a failed create also clears it and the player must
  // type it again.
  wipe(m->np_lobby_password, sizeof m->np_lobby_password);
  // -4 is reported as a port conflict: the port can be lost between the check above and the moment
  // cb_create uses it.
  if (r == -4) {
    lm::copy(s_host_create_status, port_message);
    return false;
  }
  if (r != 0) {
    lm::copy(s_host_create_status, np_T("Could not create lobby."));
    return false;
  }
  // The port is read back from the endpoint rather than from the port field, because the search
  // may have moved it. The terminator is set first so that strrchr cannot run past the buffer; the
  // last colon is the one before the port.
  endpoint[sizeof endpoint - 1] = 0;
  const char* colon = std::strrchr(endpoint, ':');
  if (colon && colon[1]) lm::copy(m->np_preferred_port, colon + 1);
  lm::copy(m->np_room_address, endpoint);
  lm::copy(m->np_preferred_ip, m->np_host_ip);
  // Must follow the two copies above, so the file gets the port and address that worked and the
  // next room starts from them.
  np_save_network_settings(m);
  m->np_room_max_seats = size;
  // A room asked for as online is still marked LAN when no lobby server connection is reported; a
  // table without cb_connected counts as not connected.
  m->np_room_lan = lan || !(np->cb_connected && np->cb_connected(np->user));
  return true;
}

}  // namespace

// Redraws the form from the model each frame and calls create_lobby when the button is pressed;
// the flag is cleared only if that returns true.
void draw_netplay_host_modal(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  // Drops an old error once the dialog is neither requested nor open, so it does not greet the
  // player at the next opening.
  if (!m->np_show_host_lobby && !ImGui::IsPopupOpen("Host Lobby")) s_host_create_status[0] = 0;
  if (!begin_modal("Host Lobby", m->np_show_host_lobby, 520)) return;
  np_label(t.text, np_T("Lobby name"));
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_lobby_name", m->np_lobby_name, sizeof m->np_lobby_name);
  if (ImGui::IsItemEdited()) m->np_host_error[0] = 0;
  else if (m->np_host_error[0]) np_label(t.warn, m->np_host_error, 430);

  bool link_offered = np->cb_link_room_available && np->cb_link_room_available(np->user) != 0;
  const char* kind_note = nullptr;
  int fixed = 0;
  if (link_offered) {
    // The kind lives behind the callbacks, not in the model. A new choice is read back on the next
    // frame, which is when the seat note follows it.
    int kind = np->cb_link_room_kind ? np->cb_link_room_kind(np->user) : 0;
    const char* kinds[2] = {np_T("Standard \xE2\x80\x94 1 console, 2 players"), np_T("ZOR-Link \xE2\x80\x94 2 consoles, 4 players")};
    np_label(t.text, np_T("Lobby Type"));
    ImGui::SetNextItemWidth(220);
    // Any kind other than 1 shows the first entry, which keeps the index inside the two-element
    // array.
    if (ui_begin_combo("##host_lobby_kind", kinds[kind == 1 ? 1 : 0])) {
      for (int k = 0; k < 2; k++)
        if (ImGui::Selectable(kinds[k], k == kind) && np->cb_link_room_kind_set) np->cb_link_room_kind_set(np->user, k);
      ImGui::EndCombo();
    }
    if (kind == 1) {
      ImGui::SameLine();
      np_label(t.text_dim, np_T("P1/P2 on console A, P3/P4 on console B"));
      fixed = 4;
      kind_note = np_T("(set by lobby type)");
    } else {
      fixed = 2;
      kind_note = np_T("(one console seats 2)");
    }
  }
  // Two limits, both capped at 8: one for the chosen connection type and one for online, compared
  // below to tell a LAN host that an online room could seat more.
  int limit = std::min(launcher_model_netplay_room_max_players(m, m->np_host_lan), 8);
  int online_limit = std::min(launcher_model_netplay_room_max_players(m, 0), 8);
  // With a limit below 3 the list would hold only "2", so the combo is disabled.
  bool disabled = fixed != 0 || limit < 3;
  // Clamps for display only: a stored 6 under a limit of 4 shows as 4, but the stored value
  // changes only when the player picks an entry or creates the room.
  int shown = fixed ? fixed : std::clamp(m->np_host_max_players, 2, std::max(2, limit));
  np_label(t.text, np_T("Max Players"));
  ImGui::BeginDisabled(disabled);
  ImGui::SetNextItemWidth(140);
  char preview[8];
  std::snprintf(preview, sizeof preview, "%d", shown);
  if (ui_begin_combo("##host_max_players", preview)) {
    for (int n = 2; n <= std::max(2, limit); n++) {
      char label[8];
      std::snprintf(label, sizeof label, "%d", n);
      if (ImGui::Selectable(label, n == shown)) {
        m->np_host_max_players = n;
        if (np->cb_create_default_rollback) {
          // The callback may suggest rollback for the new size: 0 turns it off, a positive answer
          // on, and a negative one leaves the player's setting alone.
          int answer = np->cb_create_default_rollback(np->user, n);
          if (answer >= 0) m->np_rollback = answer != 0;
        }
      }
    }
    ImGui::EndCombo();
  }
  ImGui::EndDisabled();
  // For example, limits of 2 on LAN and 4 online give "(LAN / Direct IP rooms are 2-player)" and
  // "Host online for up to 4 players."
  if (m->np_host_lan && limit < online_limit) {
    char note[96];
    ImGui::SameLine();
    std::snprintf(note, sizeof note, np_T("(LAN / Direct IP rooms are %d-player)"), limit);
    np_label(t.text_dim, note);
    std::snprintf(note, sizeof note, np_T("Host online for up to %d players."), online_limit);
    np_label(t.text_dim, note);
  } else if (disabled) {
    ImGui::SameLine();
    np_label(t.text_dim, kind_note ? kind_note : np_T("(this game is 2-player)"));
  }
  if (!m->np_host_lan && np->cb_allow_spectators_get && np->cb_allow_spectators_set) {
    bool allow = np->cb_allow_spectators_get(np->user) != 0;
    if (ImGui::Checkbox(np_T("Allow Spectators"), &allow)) np->cb_allow_spectators_set(np->user, allow ? 1 : 0);
    ImGui::SameLine();
    np_label(t.text_dim, np_T("up to 4, on top of the players"));
  }
  if (ImGui::BeginTable("##host_lan_conn", 2, ImGuiTableFlags_SizingFixedFit)) {
    ImGui::TableSetupColumn("ip", ImGuiTableColumnFlags_WidthFixed, 300);
    ImGui::TableSetupColumn("port", ImGuiTableColumnFlags_WidthFixed, 120);
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    np_label(t.text, np_T("Advertised IP Address"));
    ImGui::TableNextColumn();
    np_label(t.text, np_T("Port"));
    ImGui::TableNextRow();
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-1);
    // With fewer than two known addresses there is nothing to choose, so the value is shown
    // read-only.
    if (m->np_host_ip_count < 2) {
      ImGui::InputText("##host_ip", m->np_host_ip, sizeof m->np_host_ip, ImGuiInputTextFlags_ReadOnly);
    } else {
      char cur[160];
      // Starts with the bare address, which remains when no listed entry matches it or the match
      // has no label; otherwise it becomes "address (label)".
      std::snprintf(cur, sizeof cur, "%s", m->np_host_ip);
      for (int i = 0; i < m->np_host_ip_count; i++)
        if (!std::strcmp(m->np_host_ips[i].address, m->np_host_ip) && m->np_host_ips[i].label[0])
          std::snprintf(cur, sizeof cur, "%s (%s)", m->np_host_ips[i].address, m->np_host_ips[i].label);
      if (ui_begin_combo("##host_ip", cur)) {
        for (int i = 0; i < m->np_host_ip_count; i++) {
          char label[160];
          if (m->np_host_ips[i].label[0])
            std::snprintf(label, sizeof label, "%s (%s)", m->np_host_ips[i].address, m->np_host_ips[i].label);
          else
            std::snprintf(label, sizeof label, "%s", m->np_host_ips[i].address);
          // The index serves as the ID, so two entries with the same text stay separate items.
          ImGui::PushID(i);
          if (ImGui::Selectable(label, !std::strcmp(m->np_host_ips[i].address, m->np_host_ip))) {
            lm::copy(m->np_host_ip, m->np_host_ips[i].address);
            lm::copy(m->np_preferred_ip, m->np_host_ips[i].address);
            np_save_network_settings(m);
          }
          ImGui::PopID();
        }
        ImGui::EndCombo();
      }
    }
    ImGui::TableNextColumn();
    ImGui::SetNextItemWidth(-1);
    ImGui::InputText("##host_port", m->np_preferred_port, sizeof m->np_preferred_port,
                     ImGuiInputTextFlags_CallbackCharFilter, digits_only);
    // Saves once when the field is left after a change, not on every keystroke, as each save
    // rewrites the file.
    if (ImGui::IsItemDeactivatedAfterEdit()) np_save_network_settings(m);
    ImGui::EndTable();
  }
  np_label(t.text, np_T("Password (optional)"));
  ImGui::SetNextItemWidth(430);
  ImGui::InputText("##host_password", m->np_lobby_password, sizeof m->np_lobby_password,
                   ImGuiInputTextFlags_Password);
  if (ImGui::Button(np_T("Cancel"), ImVec2(120, 0))) {
    s_host_create_status[0] = 0;
    m->np_show_host_lobby = false;
    wipe(m->np_lobby_password, sizeof m->np_lobby_password);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  bool disc_ok = launcher_model_netplay_disc_ok(m);
  // "Unavailable" and "Detecting..." are texts np_host_ip can hold in place of an address, so a
  // non-empty field alone is not enough to host.
  bool can = np_port_text_ok(m->np_preferred_port) && m->np_host_ip[0] && std::strcmp(m->np_host_ip, "Unavailable") &&
             std::strcmp(m->np_host_ip, "Detecting...") && disc_ok;
  ImGui::BeginDisabled(!can);
  bool create = ImGui::Button(np_T("Create Lobby"), ImVec2(150, 0));
  ImGui::EndDisabled();
  if (!disc_ok) np_hover(m->disc_note[0] ? m->disc_note : np_T("Mount the supported .cue dump for netplay."));
  if (create && can && create_lobby(m, np, fixed ? fixed : limit)) {
    s_host_create_status[0] = 0;
    m->np_show_host_lobby = false;
    ImGui::CloseCurrentPopup();
  }
  if (s_host_create_status[0]) np_label(t.warn, s_host_create_status);
  ImGui::EndPopup();
}

// Joins the row selected in the browser. The outcome is written to np_status, which is drawn above
// the buttons, so a new message appears on the next frame.
void draw_join_lobby_dialog(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!begin_modal("Join Lobby", m->np_show_join_lobby, 0)) return;
  np_label(t.text, np_T("Password"));
  ImGui::SetNextItemWidth(320);
  ImGui::InputText("##join_password", m->np_join_password, sizeof m->np_join_password, ImGuiInputTextFlags_Password);
  if (m->np_status[0]) np_label(t.warn, m->np_status, 320);
  if (ImGui::Button(np_T("Cancel"), ImVec2(120, 0))) {
    m->np_show_join_lobby = false;
    wipe(m->np_join_password, sizeof m->np_join_password);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(np_T("Join"), ImVec2(120, 0))) {
    RecompLauncherCNetplayRoom row;
    // Zeroed so that fields cb_list_get leaves unset read as empty text and 0 rather than stack
    // contents.
    std::memset(&row, 0, sizeof row);
    char bind[64];
    // The row is fetched again at the click, since the list can change while the password is being
    // typed; a failure here leaves the password in place.
    if (!np->cb_list_get || !np->cb_list_get(np->user, m->np_selected_row, &row)) {
      lm::copy(m->np_status, np_T("Selected lobby is no longer available."));
    } else if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
      lm::copy(m->np_status, np_T("No free UDP port near 7778. Try again."));
    } else if (np->cb_join) {
      // The row's id may fill its field without a terminator, so a terminated copy is taken. It
      // must outlive the join, because set_room_joined reads it afterwards.
      auto id = np_text(row.id);
      int r = np->cb_join(np->user, id, m->np_join_password, bind);
      // Every attempt that reaches cb_join uses up the password, so after a wrong one the field
      // starts empty.
      wipe(m->np_join_password, sizeof m->np_join_password);
      if (r == -3) lm::copy(m->np_status, np_T("No LAN/Direct IP lobby at that address."));
      else if (r == -2) lm::copy(m->np_status, np_T("Incorrect password."));
      else if (r != 0) lm::copy(m->np_status, np_T("Could not join lobby."));
      else {
        set_room_joined(m, id, row.max_slots);
        m->np_status[0] = 0;
        m->np_show_join_lobby = false;
        ImGui::CloseCurrentPopup();
      }
    }
  }
  ImGui::EndPopup();
}

// Joins by a typed address with no list row, by building the same "lan:" id that a LAN row
// carries. The address and port stay in the model after Cancel; the password does not.
void draw_join_direct_dialog(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!begin_modal("Join Direct", m->np_show_join_direct, 520)) return;
  np_label(t.text,
           np_T("Join a LAN/Direct IP lobby by IP (or pick a LAN row from the lobby list after Refresh \xE2\x80\x94 hosts "
                "announce via UDP broadcast). The host must choose LAN / Direct IP on the netplay page, press Host "
                "Lobby there and keep the waiting room open. Use their LAN IP on the same network, or their Public IP with UDP port-forwarded "
                "to the host PC. Online (Ostrel) lobbies: join from the server list instead."),
           0);
  np_label(t.text, np_T("Host IP"));
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("##direct_ip", m->np_direct_ip, sizeof m->np_direct_ip);
  np_label(t.text, np_T("Port"));
  ImGui::SetNextItemWidth(160);
  ImGui::InputText("##direct_port", m->np_direct_port, sizeof m->np_direct_port, ImGuiInputTextFlags_CallbackCharFilter,
                   digits_only);
  np_label(t.text, np_T("Password (optional)"));
  ImGui::SetNextItemWidth(280);
  ImGui::InputText("##direct_password", m->np_join_password, sizeof m->np_join_password, ImGuiInputTextFlags_Password);
  if (m->np_status[0]) np_label(t.warn, m->np_status, 0);
  if (ImGui::Button(np_T("Cancel"), ImVec2(120, 0))) {
    m->np_show_join_direct = false;
    wipe(m->np_join_password, sizeof m->np_join_password);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  bool can = m->np_direct_ip[0] && np_port_text_ok(m->np_direct_port);
  ImGui::BeginDisabled(!can);
  bool join = ImGui::Button(np_T("Join Direct##join_direct_go"), ImVec2(140, 0));
  ImGui::EndDisabled();
  if (join && can && np->cb_join) {
    char id[96];
    std::snprintf(id, sizeof id, "lan:%s:%s", m->np_direct_ip, m->np_direct_port);
    char bind[64];
    if (launcher_udp_prepare_guest_bind(bind, sizeof bind) != 0) {
      lm::copy(m->np_status, np_T("No free UDP port near 7778. Try again."));
    } else {
      int r = np->cb_join(np->user, id, m->np_join_password, bind);
      wipe(m->np_join_password, sizeof m->np_join_password);
      if (r == -3)
        lm::copy(m->np_status, np_T("No response from that IP:port. Check the host is in the LAN waiting room, UDP is "
                                    "forwarded, and the firewall allows the game port."));
      else if (r == -2) lm::copy(m->np_status, np_T("Incorrect password."));
      else if (r != 0) lm::copy(m->np_status, np_T("Could not join (lobby full, already started, or game/version mismatch)."));
      else {
        m->np_room_lan = true;
        lm::copy(m->np_room_address, id + 4);
        m->np_room_max_seats = launcher_model_netplay_room_max_players(m, 1);
        m->np_status[0] = 0;
        m->np_show_join_direct = false;
        ImGui::CloseCurrentPopup();
      }
    }
  }
  ImGui::EndPopup();
}

// The lobby browser (view 3): the room list, the players online with their
// moderation menu, and the server-wide chat; and the network settings file it
// reads on its first frame.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/lm_text.h"
#include "launcher/ui/launcher_chat_ui.h"
#include "launcher/ui/launcher_emoji_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_netplay_internal.h"
#include "platform/platform.h"

// Runs the lobby view each frame: draw_netplay loads the network settings once per run, pumps the
// netplay callbacks, settles the status line, and then lays out the room list, the online players
// and the server chat by the space available. The callback table may have gaps, so entries are
// tested for null before use, and panels whose callbacks are missing are left out. Room and player
// rows are fetched by index every frame and not kept. What lasts between frames is in the model,
// apart from three file-level values that np_browser_reset_run clears for a new run.
const char* const kNpNetworkSettingsPath = "saves/netplay/network settings";

namespace {

// Set before the first load is tried, so a missing settings file is not read again each frame.
bool s_network_settings_loaded = false;
std::string s_last_blocks;  // the blocked list last sent
// Tells a fresh connection from a continuing one; np_push_blocks sends the list again after a
// reconnect even if it has not changed.
bool s_was_connected = false;

// Moves the cursor down by half of the spare height, so a 16-pixel line in a 32-pixel row starts 8
// lower. The cursor must be at the top of the row on entry, which is why callers reset it first.
void centred_text(const LauncherColor& c, const char* text, float row_h) {
  float y = ImGui::GetCursorPosY();
  float h = ImGui::GetTextLineHeight();
  ImGui::SetCursorPosY(y + (row_h - h) / 2);
  np_label(c, text);
}

// The moderation list's blocked ids go to the lobby on the first connected
// frame and whenever they change. The text is sized for the whole list (512
// ids of 39 characters and their separators), so no id is dropped.
void np_push_blocks(const RecompLauncherCNetplayCallbacks* np) {
  if (!np->cb_set_blocks) return;
  bool connected = np->cb_connected && np->cb_connected(np->user) != 0;
  if (!connected) {
    s_was_connected = false;
    return;
  }
  // Called without a buffer the function gives the length needed; the second call then fills a
  // buffer one byte longer for the terminator.
  size_t need = recomp_moderation_blocked_list(nullptr, 0);
  std::string text;
  if (need > 0) {
    text.resize(need + 1);
    recomp_moderation_blocked_list(&text[0], text.size());
    // Cuts the string at its terminator. Left-over NUL bytes would make the comparison with the
    // last list sent fail.
    text.resize(std::strlen(text.c_str()));
  }
  if (s_was_connected && text == s_last_blocks) return;
  np->cb_set_blocks(np->user, text.c_str());
  s_last_blocks = text;
  s_was_connected = true;
}

// Draws one room as a table row. i is the index in the callback's list and is also what
// np_selected_row holds, so it must not be replaced by a count of drawn rows.
void draw_room_row(LauncherModel* m, const LauncherTheme& t, int i, const RecompLauncherCNetplayRoom& row) {
  const float H = 32;
  ImGui::PushID(i);
  ImGui::TableNextRow(0, H);
  ImGui::TableNextColumn();
  // The top of the row. The later cells return to it, because each one shifts the cursor to centre
  // its own content.
  float y = ImGui::GetCursorPosY();
  bool selected = m->np_selected_row == i;
  // The selectable has no visible label and covers the whole row; allowing overlap lets the Join
  // button in the last column still take its own clicks.
  if (ImGui::Selectable("##lobby_row", selected,
                        ImGuiSelectableFlags_SpanAllColumns | ImGuiSelectableFlags_AllowDoubleClick |
                            ImGuiSelectableFlags_AllowOverlap,
                        ImVec2(0, H))) {
    m->np_selected_row = i;
    m->np_status[0] = 0;
    if (ImGui::IsMouseDoubleClicked(0)) np_join_selected(m);
  }
  // Goes back to the selectable's line, so that the flag and the name are drawn over it.
  ImGui::SameLine(0, 0);
  ImGui::SetCursorPosY(y + (H - ImGui::GetTextLineHeight()) / 2);
  auto country = np_text(row.country);
  np_draw_country_flag(t, country);
  auto name = np_name(row.name);
  const char* tag = row.link_cable ? (row.locked ? "  [ZOR-Link] [locked]" : "  [ZOR-Link]") : (row.locked ? "  [locked]" : "");
  char label[96];
  std::snprintf(label, sizeof label, "%s%s", name.empty() ? np_T("Unnamed lobby") : (const char*)name, tag);
  char shown[96];
  emoji_display(label, shown, sizeof shown);
  np_label(t.text, shown);

  char cell[32];
  ImGui::TableNextColumn();
  ImGui::SetCursorPosY(y);
  std::snprintf(cell, sizeof cell, "%d/%d", row.players, row.max_slots);
  centred_text(t.text, cell, H);
  ImGui::TableNextColumn();
  ImGui::SetCursorPosY(y);
  // Spectators that are allowed but have no places are shown as "No", the same as when they are
  // not allowed.
  if (row.allow_spectators && row.max_spectators > 0) {
    std::snprintf(cell, sizeof cell, "%d/%d", row.spectators, row.max_spectators);
    centred_text(t.text, cell, H);
  } else {
    centred_text(t.text_dim, np_T("No"), H);
  }
  ImGui::TableNextColumn();
  ImGui::SetCursorPosY(y);
  // A negative latency means it is not known and shows a dash; an estimated value is dimmed to set
  // it apart from a measured one.
  if (row.latency_ms < 0) {
    centred_text(t.text_dim, "\xE2\x80\x94", H);
  } else if (row.latency_estimated) {
    np_latency_text(row.latency_ms, true, cell, sizeof cell);
    centred_text(t.text_dim, cell, H);
  } else {
    np_latency_text(row.latency_ms, false, cell, sizeof cell);
    centred_text(t.text, cell, H);
  }
  ImGui::TableNextColumn();
  float cw = ImGui::GetContentRegionAvail().x;
  // Centres the 64 x 24 button: a cell 80 wide leaves 8 on each side, and 4 above and below fill
  // the 32-pixel row.
  ImGui::SetCursorPos(ImVec2(ImGui::GetCursorPosX() + std::max(0.0f, (cw - 64) / 2), y + 4));
  bool disc_ok = launcher_model_netplay_disc_ok(m);
  ImGui::BeginDisabled(!disc_ok);
  // The theme's frame padding is for taller buttons: inside 64 x 24 it would
  // leave the label less than a line and cut it off at the bottom.
  ImGui::PushStyleVar(ImGuiStyleVar_FramePadding, ImVec2(4, std::max(0.0f, (24 - ImGui::GetFontSize()) / 2)));
  bool join = ImGui::Button(np_T("Join"), ImVec2(64, 24));
  ImGui::PopStyleVar();
  ImGui::EndDisabled();
  if (join) {
    // np_join_selected gets only the model, so the row has to be selected before it is called. The
    // old status is cleared so that it cannot be taken for the result of this attempt.
    m->np_selected_row = i;
    m->np_status[0] = 0;
    if (!launcher_model_netplay_disc_ok(m))
      lm::copy(m->np_status, m->disc_note[0] ? m->disc_note : np_T("Mount the supported .cue dump before joining."));
    else
      np_join_selected(m);
  }
  ImGui::PopID();
}

// Draws the status line and the room table. The blocked list and the list scope are passed on
// before the count is read, so that they are in place when the rows are fetched.
void draw_room_list(LauncherModel* m, const LauncherTheme& t, const RecompLauncherCNetplayCallbacks* np) {
  np_label(t.link, np_T("LOBBIES"));
  if (m->np_status[0]) np_label(t.warn, m->np_status, 0);
  np_push_blocks(np);
  // Tab 1 asks for scope 1 and the other tabs for scope 2.
  if (np->cb_list_scope_set) np->cb_list_scope_set(np->user, m->np_browser_tab == 1 ? 1 : 2);
  int count = np->cb_list_count ? np->cb_list_count(np->user) : 0;
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(14, 3));
  if (ImGui::BeginTable("netplay_lobby_table", 5,
                        ImGuiTableFlags_RowBg | ImGuiTableFlags_BordersInnerH | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn(np_T("Lobby"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(np_T("Players"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(np_T("Spectators"), ImGuiTableColumnFlags_WidthFixed, 82);
    ImGui::TableSetupColumn(np_T("Latency"), ImGuiTableColumnFlags_WidthFixed, 64);
    ImGui::TableSetupColumn(np_T("Join"), ImGuiTableColumnFlags_WidthFixed, 80);
    // The header row is built by hand so that each heading can be reported to the item hooks along
    // with its rectangle.
    ImGui::TableNextRow(ImGuiTableRowFlags_Headers);
    for (int c = 0; c < 5; c++) {
      ImGui::TableSetColumnIndex(c);
      const char* name = ImGui::TableGetColumnName(c);
      ImGui::TableHeader(name);
      ui_log_item(name, ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
    }
    for (int i = 0; i < count && np->cb_list_get; i++) {
      RecompLauncherCNetplayRoom row;
      std::memset(&row, 0, sizeof row);
      // A room that can no longer be fetched is skipped while i still advances, so the remaining
      // rows keep their list index.
      if (!np->cb_list_get(np->user, i, &row)) continue;
      draw_room_row(m, t, i, row);
    }
    if (count <= 0) {
      ImGui::TableNextRow(0, 32);
      ImGui::TableNextColumn();
      centred_text(t.text_dim, np_T("No lobbies yet - host one."), 32);
    }
    ImGui::EndTable();
  }
  // Outside the if, because the padding was pushed whether or not the table was opened; EndTable,
  // in contrast, may be called only when BeginTable returned true.
  ImGui::PopStyleVar();
}

// Calls cb_online_count and cb_online_get without testing them; draw_netplay draws this panel only
// when both are set.
void draw_players_panel(LauncherModel* m, const LauncherTheme& t, const RecompLauncherCNetplayCallbacks* np) {
  int count = np->cb_online_count(np->user);
  np_label(t.link, np_T("PLAYERS ONLINE"));
  np_hover(np_T("Players on the lobby server for this game."));
  ImGui::SameLine();
  char n[16];
  std::snprintf(n, sizeof n, "%d", count);
  np_label(t.text_dim, n);
  np_hover(np_T("Players on the lobby server for this game."));
  if (count <= 0) {
    np_label(t.text_dim, np_T("Nobody else is online for this game."));
    return;
  }
  ImGui::PushStyleVar(ImGuiStyleVar_CellPadding, ImVec2(8, 3));
  if (ImGui::BeginTable("netplay_online_table", 2, ImGuiTableFlags_RowBg | ImGuiTableFlags_SizingStretchProp)) {
    ImGui::TableSetupColumn(np_T("Player"), ImGuiTableColumnFlags_WidthStretch, 1.0f);
    ImGui::TableSetupColumn(np_T("Where"), ImGuiTableColumnFlags_WidthFixed, 72);
    for (int i = 0; i < count; i++) {
      RecompLauncherCNetplayOnlinePlayer row;
      std::memset(&row, 0, sizeof row);
      if (!np->cb_online_get(np->user, i, &row)) continue;
      auto id = np_text(row.player_id);
      // Blocked players are left out of the list, but the user's own row is kept whatever the
      // moderation list says. Ignored players stay listed and get a mark below.
      if (!row.is_self && recomp_moderation_is_blocked(id)) continue;
      ImGui::PushID(i);
      ImGui::TableNextRow(0, 26);
      ImGui::TableNextColumn();
      auto country = np_text(row.country);
      np_draw_country_flag(t, country);
      auto dn = np_name(row.display_name);
      char shown[96];
      emoji_display(dn.empty() ? "Player" : (const char*)dn, shown, sizeof shown);
      if (row.is_self) {
        np_label(t.link, shown);
        ImGui::SameLine(0, 4);
        np_label(t.text_dim, np_T("(you)"));
      } else {
        np_label(t.text, shown);
        // The player menu is offered on tab 2 only, and never for the user's own row.
        if (m->np_browser_tab == 2) np_player_menu(m, t, id, dn, nullptr);
        if (recomp_moderation_is_ignored(id)) {
          ImGui::SameLine(0, 4);
          np_label(t.text_dim, np_T("(ignored)"));
        }
      }
      ImGui::TableNextColumn();
      auto lobby = np_name(row.lobby_name);
      if (row.in_lobby) {
        np_label(row.hosting ? t.good : t.text, np_T(row.hosting ? "Hosting" : "In lobby"));
        // The lobby's name appears as a hover text, since the column is only 72 wide.
        if (!lobby.empty()) {
          char where[96];
          emoji_display(lobby, where, sizeof where);
          np_hover(where);
        }
      } else {
        np_label(t.text_dim, np_T("Browsing"));
      }
      ImGui::PopID();
    }
    ImGui::EndTable();
  }
  ImGui::PopStyleVar();
}

}  // namespace

// Reads key=value lines into the model. False means the file could not be read; true says only
// that it was read, even if no known key was in it. Fields whose key is absent keep their present
// value.
bool np_load_network_settings(LauncherModel* m) {
  size_t size = 0;
  uint8_t* data = plat_read_file(kNpNetworkSettingsPath, 64 * 1024, &size, nullptr);
  if (!data) return false;
  const char* p = (const char*)data;
  const char* end = p + size;
  while (p < end) {
    const char* nl = (const char*)std::memchr(p, '\n', (size_t)(end - p));
    // The last line may lack a newline and then runs to the end of the data.
    const char* line_end = nl ? nl : end;
    size_t len = (size_t)(line_end - p);
    // 319 characters and the terminator just fill the buffer. A longer line is skipped whole,
    // since a shortened address or port would be a different value.
    if (len <= 319) {
      char line[320];
      std::memcpy(line, p, len);
      line[len] = 0;
      size_t n = std::strlen(line);  // a NUL byte ends the line's text
      while (n && (line[n - 1] == '\r' || line[n - 1] == '\n')) line[--n] = 0;
      char* eq = std::strchr(line, '=');
      // Splits at the first '=', so a value may contain more of them: "lobby_url=a=b" gives "a=b".
      // A key with nothing after the '=' is ignored and does not blank the field.
      if (eq && eq[1]) {
        *eq = 0;
        const char* v = eq + 1;
        if (!std::strcmp(line, "lobby_url")) {
          lm::copy(m->np_lobby_url, v);
          lm::copy(m->np_lobby_url_typed, v);
        }
        else if (!std::strcmp(line, "preferred_ip")) {
          lm::copy(m->np_host_ip, v);
          lm::copy(m->np_preferred_ip, v);
        } else if (!std::strcmp(line, "preferred_port")) lm::copy(m->np_preferred_port, v);
      }
    }
    p = line_end + 1;
  }
  // The buffer from plat_read_file belongs to the caller, and the values have been copied out by
  // now.
  std::free(data);
  return true;
}

// The order matters here: settings and the lobby address first, then the list request, then the
// pump, and only then the connection state that decides what is drawn. Without a callback table
// nothing is drawn.
void draw_netplay(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  np_display_aspect_combo(m);
  if (!s_network_settings_loaded) {
    s_network_settings_loaded = true;
    // Has to come before the first list request below, so that the request goes to the address
    // from the file. An unreadable file or an empty address leaves the callbacks' own address in
    // place.
    if (np_load_network_settings(m) && m->np_lobby_url[0] && np->cb_set_url) np->cb_set_url(np->user, m->np_lobby_url);
    if (np->cb_relay_via_ice_set) np->cb_relay_via_ice_set(np->user, 1);
    if (np->cb_relay_host_set) np->cb_relay_host_set(np->user, 1);
    np_refresh_host_ip(m);
  }
  // Signed in requires both account state 2 and a handle that is not empty; a missing callback
  // counts as signed out.
  bool signed_in = false;
  if (np->cb_account_state && np->cb_account_state(np->user) == 2 && np->cb_account_handle)
    signed_in = !lm::empty(np->cb_account_handle(np->user));
  // Asks for a name when there is neither an account nor a stored player name. np_name_prompted
  // stops the dialog from opening again on the next frame after the user closes it without a name.
  if (!signed_in && !m->settings.player_name[0] && !m->np_show_player_name && !m->np_name_prompted) {
    m->np_name_prompted = true;
    lm::copy(m->np_name_edit, m->settings.player_name);
    m->np_name_error[0] = 0;
    m->np_show_player_name = true;
  }
  if (!m->np_list_requested) np_refresh_lobby_list(m);
  // Pumped before the errors, the pending launch and the connection state are read, so that these
  // reflect what has just arrived.
  if (np->cb_pump) np->cb_pump(np->user);
  np_ingest_last_error(m, np);
  if (np->cb_launch_pending && np->cb_launch_pending(np->user)) np_try_launch(m);

  bool connected = np->cb_connected && np->cb_connected(np->user) != 0;
  bool connecting = np->cb_connecting && np->cb_connecting(np->user) != 0;
  // The status text itself is the marker that an attempt is under way, compared by its first 10
  // letters; a message that begins differently is neither cleared nor replaced below.
  bool says_connecting = !std::strncmp(m->np_status, "Connecting", 10);
  // Success clears the message. It becomes a failure only once a list was requested and the
  // callbacks report neither a connection nor an attempt at one.
  if (connected && says_connecting) m->np_status[0] = 0;
  else if (!connected && !connecting && m->np_list_requested && says_connecting)
    lm::copy(m->np_status, np_T("Could not reach lobby server."));

  bool lan = m->np_browser_tab == 1;
  float avail_w = ImGui::GetContentRegionAvail().x;
  float avail_h = ImGui::GetContentRegionAvail().y;
  // The online panel takes 320 pixels of width, so it is dropped below 880 to leave the room table
  // usable. Tab 1 shows neither this panel nor the chat.
  bool players = !lan && np->cb_online_count && np->cb_online_get && avail_w >= 880;
  bool chat = !lan && np->cb_server_chat_send && np->cb_server_chat_count && np->cb_server_chat_get && connected;
  // At least 10, or twice the item spacing. With a spacing of 8 the gap is 16, and a height of 700
  // with chat leaves the list 700 - 230 - 16 - 2 = 452.
  float gap = std::max(10.0f, 2 * ImGui::GetStyle().ItemSpacing.y);
  // With the chat below and room for it, the list leaves it 230 pixels;
  // otherwise the list fills the height.
  float list_h = (chat && avail_h > 430) ? avail_h - 230 - gap - 2 : 0;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  // The 320 held back are the 20-pixel gap and the 300-pixel player panel: a width of 1000 gives
  // the list 680. A size of 0 takes the space that remains.
  ImGui::BeginChild("netplay_lobbies", ImVec2(players ? avail_w - 320 : 0, list_h));
  draw_room_list(m, t, np);
  ImGui::EndChild();
  ImGui::PopStyleColor();
  if (players) {
    ImGui::SameLine(0, 20);
    ImGui::BeginChild("netplay_online", ImVec2(300, list_h));
    draw_players_panel(m, t, np);
    ImGui::EndChild();
  }
  if (chat) {
    // The item spacing after the list, brought up to the gap.
    float spacing = ImGui::GetStyle().ItemSpacing.y;
    // ImGui has already added the item spacing, so only the difference is added: 8 for a gap of 16
    // and a spacing of 8.
    ImGui::SetCursorPosY(ImGui::GetCursorPosY() + gap - spacing);
    ImGui::BeginChild("netplay_server_chat", ImVec2(0, 230));
    ChatPanelIo io{np->user, np->cb_server_chat_send, np->cb_server_chat_count, np->cb_server_chat_get};
    draw_chat_panel(m, t, io, "server_chat", np_T("SERVER CHAT"),
                    np_T("Everyone online for this game sees this \xE2\x80\x94 no history, only what is said while you "
                         "are here."),
                    np_T("Message everyone playing this game\xE2\x80\xA6"),
                    np_T("Server chat is not available right now."), m->np_server_chat_input,
                    sizeof m->np_server_chat_input, &m->np_server_chat_seq, &m->np_server_chat_refocus);
    ImGui::EndChild();
  }
}

// Makes the next run read the settings file again and send the blocked list anew. Flags kept in
// the model, such as np_list_requested and np_name_prompted, are not touched here.
void np_browser_reset_run() {
  s_network_settings_loaded = false;
  s_last_blocks.clear();
  s_was_connected = false;
}

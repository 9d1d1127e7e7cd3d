// The lobby room (view 7): the seats and spectator places, the room chat,
// seat-swap requests, and the prompts that must be answered before the match
// can start; and the per-frame snapshot of the room that the footer and the
// seat tables read.
#include <imgui.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "launcher/lm_text.h"
#include "launcher/ui/launcher_chat_ui.h"
#include "launcher/ui/launcher_imgui.h"
#include "launcher/ui/launcher_lobby_mods_ui.h"
#include "launcher/ui/launcher_netplay_internal.h"
#include "launcher/ui/launcher_pick.h"

bool g_lobby_settings_synced = false;

namespace {

double s_swap_decline_until = 0;  // incoming swap requests are refused until then

// Adds text to a terminated string, with the separator only when something is already there. A cap
// of 8 just holds "Ann, Bo" and its terminator; text that does not fit is cut, and a full buffer
// is left alone.
void append(char* dst, size_t cap, const char* sep, const char* text) {
  size_t n = std::strlen(dst);
  if (n >= cap - 1) return;
  std::snprintf(dst + n, cap - n, "%s%s", n ? sep : "", text);
}

// A missing profile or tag counts as no match. The memory card and BIOS parts of the room are
// drawn only when this holds.
bool zor_profile(const LauncherModel* m) { return m->profile && m->profile->tag && !std::strcmp(m->profile->tag, "zor"); }

bool builtin_browser_open() { return g_picker.open; }

// Polls for a swap request on every frame and keeps the popup in step with it. Slot numbers run
// through the seats and the spectator places, so the snapshot is needed to word them.
void draw_swap_modal(LauncherModel* m, const LauncherTheme& t, const RecompLauncherCNetplayCallbacks* np,
                     const LobbySnapshot& snap) {
  if (!np->cb_seat_swap_incoming) return;
  char name[64] = "";
  int slot = -1;
  bool waiting = np->cb_seat_swap_incoming(np->user, name, sizeof name, &slot) != 0;
  // Ended before the clean-up below, which works in place on the same buffer.
  name[sizeof name - 1] = 0;
  launcher_plain_text(name, name, sizeof name);
  // For 30 seconds after "Keep my seat", new requests are answered with 0 and no popup is opened.
  if (waiting && np_now() < s_swap_decline_until) {
    if (np->cb_seat_swap_respond) np->cb_seat_swap_respond(np->user, 0);
    return;
  }
  const char* title = "Swap seats?";
  if (waiting && !ImGui::IsPopupOpen(title)) ImGui::OpenPopup(title);
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // The request can go away while the popup is open, so the popup closes itself. EndPopup is still
  // due, because BeginPopupModal returned true.
  if (!waiting) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  char line[160];
  std::snprintf(line, sizeof line, np_T("%s wants to swap seats with you."), name[0] ? name : np_T("Another player"));
  np_label(t.text, line);
  if (slot >= 0) {
    // Without spectator places every slot is a seat. With a base of 8, slot 2 reads as P3 and slot
    // 9 as S2. A negative slot is unknown, and the line is left out.
    bool seat = snap.spectator_cap <= 0 || slot < snap.spectator_base;
    if (seat) std::snprintf(line, sizeof line, np_T("They are in P%d; you would move there."), slot + 1);
    else
      std::snprintf(line, sizeof line, np_T("They are watching from S%d; you would move there and they would take your seat."),
                    slot - snap.spectator_base + 1);
    np_label(t.text_dim, line);
  }
  if (ImGui::Button(np_T("Swap"), ImVec2(120, 0))) {
    if (np->cb_seat_swap_respond) np->cb_seat_swap_respond(np->user, 1);
    ImGui::CloseCurrentPopup();
  }
  ImGui::SameLine();
  if (ImGui::Button(np_T("Keep my seat"), ImVec2(140, 0))) {
    if (np->cb_seat_swap_respond) np->cb_seat_swap_respond(np->user, 0);
    s_swap_decline_until = np_now() + 30.0;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
  (void)m;
}

// Asks for the game while the local player cannot launch. "Later" sets s_lobby_rom_dismissed,
// which keeps the prompt away only as long as this need lasts.
void draw_rom_needed_modal(LauncherModel* m, const LauncherTheme& t, const LobbySnapshot& snap) {
  const char* title = "Game ROM needed";
  bool want = snap.need_game && !s_lobby_rom_dismissed && !builtin_browser_open();
  // Once the game can launch, the dismissal is forgotten, so losing it again brings the prompt
  // back.
  if (!snap.need_game) s_lobby_rom_dismissed = false;
  // The prompt waits while another dialog is open rather than replacing it.
  if (want && !ImGui::IsPopupOpen(title) && !ImGui::IsPopupOpen("", ImGuiPopupFlags_AnyPopupId))
    ImGui::OpenPopup(title);
  if (!ImGui::BeginPopupModal(title, nullptr, ImGuiWindowFlags_AlwaysAutoResize)) return;
  // Closes the prompt by itself as soon as a usable game has been chosen.
  if (!snap.need_game) {
    ImGui::CloseCurrentPopup();
    ImGui::EndPopup();
    return;
  }
  const char* game = lm::or_default(m->title, "this game");
  const char* noun = lm::or_default(m->medium_noun, "ROM");
  char line[320];
  std::snprintf(line, sizeof line,
                np_T("Every player runs the match from their own copy of %s. Select your %s so the match can start."),
                game, noun);
  ImGui::PushTextWrapPos(ImGui::GetCursorPosX() + 520);
  np_label(t.text, line, 520);
  // A game can be selected and still not launch. Naming the file tells the player which choice was
  // refused.
  if (m->has_game) {
    std::snprintf(line, sizeof line, np_T("%s is not a recognized copy of %s."), lm::file_part(m->game_path), game);
    np_label(t.warn, line, 520);
  }
  ImGui::PopTextWrapPos();
  char select[64];
  std::snprintf(select, sizeof select, np_T("Select %s\xE2\x80\xA6"), noun);
  if (ImGui::Button(select, ImVec2(180, 0))) lobby_pick_game_rom(m);
  ImGui::SameLine();
  if (ImGui::Button(np_T("Later"), ImVec2(120, 0))) {
    s_lobby_rom_dismissed = true;
    ImGui::CloseCurrentPopup();
  }
  ImGui::EndPopup();
}

}  // namespace

// Rebuilds the whole snapshot from the netplay table on each call. The only thing kept between
// calls is the room size in m->np_room_max_seats, so m must stay valid and the same model should
// be passed for the same room.
void np_lobby_snapshot(LauncherModel* m, LobbySnapshot* out) {
  if (!out) return;
  // Zeroing the struct as raw bytes relies on its being plain data; a member such as std::string
  // would break here.
  std::memset(out, 0, sizeof *out);
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  // Without a table the snapshot describes an empty room of two seats and tells only whether the
  // game can launch.
  if (!np) {
    out->max_seats = 2;
    out->need_game = !launcher_model_can_launch(m);
    return;
  }
  LobbySnapshot& s = *out;
  s.is_host = np->cb_is_host && np->cb_is_host(np->user) != 0;
  int count = np->cb_member_count ? np->cb_member_count(np->user) : 0;
  int size = 0;
  int slots = np->cb_lobby_max_slots ? np->cb_lobby_max_slots(np->user) : 0;
  // A reported size of two or more is remembered. When the callback gives less, the remembered
  // size is used, and failing that the model's own limit for the room.
  if (slots >= 2) {
    size = slots;
    m->np_room_max_seats = slots;
  } else if (m->np_room_max_seats > 0) {
    size = m->np_room_max_seats;
  } else {
    size = launcher_model_netplay_room_max_players(m, m->np_room_lan);
  }
  // Keeps the seat count within the eight-entry arrays: 12 becomes 8 and 1 becomes 2. The
  // unclamped size is still used below to count players and to detect a link room.
  s.max_seats = std::clamp(size, 2, 8);
  if (np->cb_lobby_allow_spectators && np->cb_lobby_allow_spectators(np->user)) {
    int cap = np->cb_lobby_max_spectators ? np->cb_lobby_max_spectators(np->user) : 0;
    s.spectator_cap = std::clamp(cap, 0, 4);
    s.spectator_base = np->cb_spectator_slot ? np->cb_spectator_slot(np->user, 0) : 0;
    // Spectator places need a slot base above zero; otherwise they are turned off. This has to be
    // settled before the member loop, which sorts spectators by base and cap.
    if (s.spectator_base <= 0) s.spectator_cap = 0;
  }
  for (int i = 0; i < count && np->cb_member_get; i++) {
    RecompLauncherCNetplayMember row;
    std::memset(&row, 0, sizeof row);
    if (!np->cb_member_get(np->user, i, &row)) continue;
    // A row without a name is stored but not marked as present, so its place counts as empty.
    bool present = strnlen(row.name, sizeof row.name) > 0;
    if (row.spectator) {
      // Widened before the subtraction so that an extreme slot cannot overflow. With a base of 8
      // and a cap of 4, slot 10 lands in place 2, while slot 12 is dropped.
      long long place = (long long)row.slot - s.spectator_base;  // any slot value from the row
      if (s.spectator_cap > 0 && place >= 0 && place < s.spectator_cap) {
        s.spectators[place] = row;
        s.spectator_present[place] = present;
      }
    } else if (row.slot >= 0 && row.slot < 8) {
      // Rows whose slot is outside the array are dropped. If two rows name the same slot, the
      // later one replaces the earlier.
      s.seats[row.slot] = row;
      s.seat_present[row.slot] = present;
    }
  }
  // The first two seats count whatever the room size; higher ones count only below it.
  for (int i = 0; i < 8; i++)
    if (s.seat_present[i] && (i < 2 || i < size)) s.players++;
  // Only seated players other than the host can hold up the match here, so empty seats, spectators
  // and the host are skipped.
  for (int i = 0; i < s.max_seats; i++) {
    const RecompLauncherCNetplayMember& r = s.seats[i];
    if (!s.seat_present[i] || r.host) continue;
    auto name = np_name(r.name);
    // Files are reported only after a member has every mod. The local player is left out, since
    // lobby_local_missing_files covers them below.
    if (r.mods_known && !r.local && r.mods_missing == 0 && r.files_missing > 0) {
      s.missing_files++;
      std::string labels = lobby_files_labels(m, np_text(r.files));
      char entry[200];
      std::snprintf(entry, sizeof entry, "%s (%s)", (const char*)name, labels.c_str());
      append(s.missing_files_labels, sizeof s.missing_files_labels, ", ", entry);
    }
    // A member who pressed ready but lacks mods still counts as not ready. Missing files alone do
    // not count here; they have their own total.
    if (!r.ready || (r.mods_known && r.mods_missing > 0)) {
      s.not_ready++;
      append(s.not_ready_names, sizeof s.not_ready_names, ", ", name);
    }
  }
  // The local player's files are checked against the local provider, not taken from the row that
  // the room holds for them.
  std::vector<LobbyMissingFile> files = lobby_local_missing_files(m, np);
  s.local_missing_files = (int)files.size();
  for (const LobbyMissingFile& f : files)
    append(s.local_missing_names, sizeof s.local_missing_names, ", ",
           np_text(f.resource.label));
  s.need_game = !launcher_model_can_launch(m);
  // A link room needs at least four seats, two for each console. A kind of 1 settles it; otherwise
  // the availability callback decides.
  if (size > 3) {
    if (np->cb_link_room_kind && np->cb_link_room_kind(np->user) == 1) s.link_room = true;
    else s.link_room = np->cb_link_room_available && np->cb_link_room_available(np->user) != 0;
  }
}

// Runs the room for one frame: it pumps the netplay table, reports the local state, and launches
// if a launch is pending. Then it takes the snapshot, draws the seats and the chat from it, and
// puts the dialogs last.
void draw_lobby(LauncherModel* m, const LauncherTheme& t) {
  const RecompLauncherCNetplayCallbacks* np = np_table(m);
  if (!np) return;
  np_display_aspect_combo(m);
  // Comes before the errors, the pending launch and the membership are read, so those reads see
  // the state after the pump.
  if (np->cb_pump) np->cb_pump(np->user);
  np_ingest_last_error(m, np);
  if (zor_profile(m) && np->cb_memcard_offer_set) {
    // Offers a card only if one is inserted. A card with a path that has been inspected and showed
    // zero blocks is not offered, while one not yet inspected still is.
    bool can = m->settings.memcard_inserted[0] &&
               (!m->settings.memcard_path[0][0] || !m->memcard_inspected[0] || m->memcard_blocks[0] != 0);
    np->cb_memcard_offer_set(np->user, can ? 1 : 0, -1);
  }
  bool ready = launcher_model_can_launch(m);
  // The gate is set before the pending launch is looked at, so that the table knows this frame's
  // readiness first.
  if (np->cb_local_launch_gate_set) np->cb_local_launch_gate_set(np->user, ready ? 1 : 0);
  if (np->cb_launch_pending && np->cb_launch_pending(np->user)) np_try_launch(m);
  // A table that cannot tell whether it is in a lobby is taken to be in one exactly when the room
  // is a LAN room.
  bool in = np->cb_in_lobby ? np->cb_in_lobby(np->user) != 0 : m->np_room_lan;
  if (!in) {
    np_label(t.text_dim, np_T("Leaving lobby\xE2\x80\xA6"));
    return;
  }
  // Refilled in full on every frame. The seat groups below point into its arrays, so it has to
  // outlive the drawing calls that use them.
  static LobbySnapshot snap;
  np_lobby_snapshot(m, &snap);

  float avail = ImGui::GetContentRegionAvail().x;
  // In the wide layout, 1000 pixels split into 600 for the seats, a gap of 20 and 380 for the
  // chat. Below 920 the chat goes under the seats.
  bool wide = avail >= 920;
  ImGui::PushStyleColor(ImGuiCol_ChildBg, ImVec4(0, 0, 0, 0));
  if (wide) ImGui::BeginChild("lobby_seats", ImVec2(avail - 400, 0));
  else ImGui::BeginChild("lobby_seats", ImVec2(0, 0), ImGuiChildFlags_AutoResizeY);
  np_label(t.link, np_T("PLAYERS"));
  ImGui::SameLine(0, 0);
  char seated[48];
  std::snprintf(seated, sizeof seated, np_T("  %d / %d seated"), snap.players, snap.max_seats);
  np_label(t.text_dim, seated);
  if (m->np_status[0]) np_label(t.warn, m->np_status, 0);

  // The position in this array is the group number passed to draw_lobby_seats: 0 for the seats and
  // 1 for the spectators. Each entry carries its rows, presence flags, count, first slot,
  // spectator flag and letter.
  NpSeatGroup groups[2] = {{snap.seats, snap.seat_present, snap.max_seats, 0, false, "P"},
                           {snap.spectators, snap.spectator_present, snap.spectator_cap, snap.spectator_base, true, "S"}};
  int group_count = snap.spectator_cap > 0 ? 2 : 1;
  float line = ImGui::GetTextLineHeight();
  if (snap.link_room) {
    np_label(t.accent, np_T("ZOR-Link lobby"));
    ImGui::SameLine(0, 0);
    np_label(t.text_dim, np_T(" \xE2\x80\x94 two linked consoles, 2 players each"));
    draw_lobby_seats(t, groups, m, np, group_count, snap, line, "lobby_players_a",
                     np_T("Console A \xE2\x80\x94 Players 1 & 2"), 0, 0, 2);
    // Console B covers seats 2 up to b_end. A two-seat room gives b_end = 2, so only the note
    // about the empty console is drawn.
    int b_end = std::min(snap.max_seats, 4);
    if (snap.max_seats < 3 || (!snap.seat_present[2] && !snap.seat_present[3]))
      np_label(t.text_dim, np_T("Console B is empty \xE2\x80\x94 the match will start as a standard 2-player race."));
    if (b_end > 2)
      draw_lobby_seats(t, groups, m, np, group_count, snap, line, "lobby_players_b",
                       np_T("Console B \xE2\x80\x94 Players 3 & 4"), 0, 2, b_end);
  } else {
    draw_lobby_seats(t, groups, m, np, group_count, snap, line, "lobby_players",
                     snap.spectator_cap > 0 ? np_T("Players") : nullptr, 0, 0, snap.max_seats);
  }
  if (zor_profile(m) && np->cb_memcard_offer_set && snap.seat_present[1]) {
    const RecompLauncherCNetplayMember& p2 = snap.seats[1];
    // A table without this callback counts as allowing guest cards. The note also needs the second
    // seat to report a card that is supported, present and offered.
    bool allowed = !np->cb_memcard_guests_allowed || np->cb_memcard_guests_allowed(np->user) != 0;
    if (p2.memcard_capable && p2.memcard_present && p2.memcard_offered && allowed) {
      char note[200];
      std::snprintf(note, sizeof note, np_T("P2 (%s) brings their memory card \xE2\x80\x94 it is slot 2 for everyone this match."),
                    (const char*)np_name(p2.name));
      np_label(t.text_dim, note);
    }
  }
  if (snap.spectator_cap > 0) {
    draw_lobby_seats(t, groups, m, np, group_count, snap, line, "lobby_spectators", np_T("Spectators"), 1, 0,
                     snap.spectator_cap);
    // The seat tables do not say what it means for the host to sit among the spectators, so the
    // host and the others each get a line about it.
    bool host_watching = false;
    for (int i = 0; i < snap.spectator_cap; i++)
      if (snap.spectator_present[i] && snap.spectators[i].host) host_watching = true;
    if (host_watching)
      np_label(t.text_dim,
               snap.is_host ? np_T("You are hosting from the spectator table: you keep save states and the host "
                                   "controls; your controller is not in the game.")
                            : np_T("The host is spectating and still runs the match."),
               0);
  }
  if (zor_profile(m)) {
    // all_dump starts out true and one seated player without the dump clears it. openbios follows
    // the host's row, where an unknown BIOS counts as OpenBIOS.
    bool host_found = false, openbios = false, all_dump = true, any = false;
    for (int i = 0; i < snap.max_seats; i++) {
      if (!snap.seat_present[i]) continue;
      any = true;
      const RecompLauncherCNetplayMember& r = snap.seats[i];
      if (r.host) {
        host_found = true;
        openbios = r.uses_openbios || !r.bios_known;
      }
      if (!r.has_scph_dump) all_dump = false;
    }
    const char* tail = "\nNote: Save states are not cross compatible with SCPH1001 and OpenBIOS sessions";
    char text[256];
    // Needs the host in a seat, so nothing is drawn while the host is spectating. The host's
    // choice comes first, and the players' dumps matter only if the host did not choose OpenBIOS.
    if (host_found && any) {
      if (openbios) {
        std::snprintf(text, sizeof text, "%s%s", np_T("Host has selected OpenBIOS for this session."), tail);
        np_label(t.good, text);
      } else if (all_dump) {
        std::snprintf(text, sizeof text, "%s%s", np_T("All users agree on proprietary BIOS SCPH1001.bin for this session."), tail);
        np_label(t.good, text);
      } else {
        std::snprintf(text, sizeof text, "%s%s",
                      np_T("1 or more users lacks proprietary BIOS, using OpenBIOS for this session instead."), tail);
        np_label(t.warn, text);
      }
    }
  }
  // The state of the player's own request: -1 is refused and stays on show until OK is pressed, 1
  // is waiting, and 2 is cleared at once without a message.
  int own = np->cb_seat_swap_outgoing ? np->cb_seat_swap_outgoing(np->user) : 0;
  if (own == -1) {
    np_label(t.warn, np_T("That player kept their seat."));
    ImGui::SameLine();
    if (ImGui::SmallButton(np_T("OK##swapres")) && np->cb_seat_swap_clear) np->cb_seat_swap_clear(np->user);
  } else if (own == 2) {
    if (np->cb_seat_swap_clear) np->cb_seat_swap_clear(np->user);
  } else if (own == 1) {
    np_label(t.text_dim, np_T("Waiting for the other player to accept the seat swap\xE2\x80\xA6"));
  }
  double now = np_now();
  if (now < s_swap_decline_until) {
    char text[96];
    // Adding one to the whole seconds keeps the countdown from showing zero: 12.4 seconds left
    // reads as 13, and 0.3 reads as 1.
    std::snprintf(text, sizeof text, np_T("Declining seat requests for another %d s."), (int)(s_swap_decline_until - now) + 1);
    np_label(t.text_dim, text);
  }
  if (snap.is_host && (np->cb_move_member || np->cb_kick_member))
    np_label(t.text_dim,
             snap.spectator_cap > 0
                 ? np_T("Drag a row to move a player; drag between the tables to move somebody in or out of play.")
                 : np_T("Drag a row to move a player to another seat."));
  // EndChild is due whatever BeginChild returned, so both layouts share this call.
  ImGui::EndChild();

  if (wide) ImGui::SameLine(0, 20);
  else ImGui::Dummy(ImVec2(0, 12));
  ImGui::BeginChild("lobby_side", ImVec2(wide ? 380 : 0, wide ? 0 : 320));
  // The panel needs all three callbacks; with any of them absent, a short note takes its place.
  if (np->cb_chat_send && np->cb_chat_count && np->cb_chat_get) {
    ChatPanelIo io{np->user, np->cb_chat_send, np->cb_chat_count, np->cb_chat_get};
    draw_chat_panel(m, t, io, "lobby_chat", np_T("CHAT"), np_T("Say hello \xE2\x80\x94 everyone in the room sees this."),
                    np_T("Message the lobby\xE2\x80\xA6"), np_T("Chat is not available in this room."),
                    m->np_lobby_chat_input, sizeof m->np_lobby_chat_input, &m->np_lobby_chat_seq,
                    &m->np_lobby_chat_refocus);
  } else {
    np_label(t.link, np_T("CHAT"));
    np_label(t.text_dim, np_T("This build does not have lobby chat."), 0);
  }
  ImGui::EndChild();
  // Popped before the dialogs, whose own child lists would otherwise get the transparent
  // background too.
  ImGui::PopStyleColor();

  draw_lobby_settings_dialog(m, t);
  draw_swap_modal(m, t, np, snap);
  draw_rom_needed_modal(m, t, snap);
  draw_lobby_mods_dialog(m, t);
  // The prompts come in order of need: mod files are asked for only once the game itself can
  // launch and the Lobby Mods dialog is closed.
  if (!m->np_show_lobby_mods && !snap.need_game) draw_lobby_mod_files_prompt(m, t);
}

// Ends a running refusal period, so that a "Keep my seat" from one room does not turn down
// requests in the next.
void np_room_reset_run() {
  s_swap_decline_until = 0;
  g_lobby_settings_synced = false;
}

// The picture of the room the client sits in: the join record, the members in
// their seats, each seat's latency, the host's caps change, seat moves and
// swaps, the desync report, and the reset every way out of a room shares.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/transport/ice_host_check.h"

namespace {

// Answers questions about the current room from g_lc and sends the member's requests to the
// server. Seats, members and latency are separate numberings: a member row is found by its slot,
// and lobby_latency_index maps a seat to its latency entry. Most actions check the connection and
// the room, build a message, then pass it through send_and_flush, so 0 means queued and not that
// the server agreed. lobby_room_reset puts the shared state back to its roomless values.
constexpr int kPlayerLatencySeats = 8;  // seats 0..7 keep their own index
constexpr int kSpectatorSlots = 4;
constexpr size_t kCapsArea = 4160;

bool connected_in_room(void) { return lobby_is_connected() && g_lc.in_room; }

// Row of the member in that seat, or null.
const VornLobbyMember* member_in_seat(int seat) {
  // The second bound keeps the scan inside the array whatever member_count says.
  for (int i = 0; i < g_lc.member_count && i < VORN_LOBBY_MAX_MEMBERS; i++)
    if (g_lc.members[i].slot == seat) return &g_lc.members[i];
  return nullptr;
}

// 0 once queued; -1 when the queue refused it (a send that never leaves is no success).
int send_and_flush(const char* msg) {
  if (queue_send(msg) != 0) return -1;
  flush_pending();
  return 0;
}

}  // namespace

// Seats 0..7 map to themselves and the four spectator seats follow at 8..11. With a spectator base
// of 64, seat 66 gives 8 + 2 = 10, while seat 9 has no entry and gives -1. Callers must test for
// -1 before indexing.
int lobby_latency_index(int seat) {
  if (seat < 0) return -1;
  if (seat < kPlayerLatencySeats) return seat;
  const int base = vorn_lobby_spectator_slot_base();
  if (seat >= base && seat - base < kSpectatorSlots) return kPlayerLatencySeats + (seat - base);
  return -1;
}

int local_member_slot(void) {
  // Without this test, an empty own id would match any member row whose id is also empty.
  if (!g_lc.player_id[0]) return -1;
  for (int i = 0; i < g_lc.member_count && i < VORN_LOBBY_MAX_MEMBERS; i++)
    if (strcmp(g_lc.members[i].player_id, g_lc.player_id) == 0) return g_lc.members[i].slot;
  return -1;
}

void lobby_room_reset(void) {
  g_lc.in_room = 0;
  g_lc.is_host = 0;
  g_lc.host_player_id[0] = 0;
  // This also wipes last_error and the spectator base, so an error text that must outlive the
  // reset has to be written after it, and the base falls back to its default.
  memset(&g_lc.join, 0, sizeof g_lc.join);
  memset(g_lc.members, 0, sizeof g_lc.members);
  g_lc.member_count = 0;
  memset(g_lc.member_mod_count, 0, sizeof g_lc.member_mod_count);
  g_lc.swap_incoming = 0;
  g_lc.swap_asker_id[0] = 0;
  g_lc.swap_asker_name[0] = 0;
  // -1 because 0 is a real seat.
  g_lc.swap_asker_seat = -1;
  g_lc.swap_outgoing = 0;
  g_lc.local_ready = 0;
  g_lc.all_ready = 0;
  g_lc.launch_pending = 0;
  lobby_caps_reset();
  // Unknown is -1 here too; a zero would be shown as a measured latency.
  for (int32_t& l : g_lc.latency) l = -1;
  g_lc.next_heartbeat_ms = 0;
  g_lc.host_direct_endpoint[0] = 0;
  g_lc.relay_endpoint[0] = 0;
  g_lc.launch_refusal[0] = 0;
  // Counts up instead of being cleared, so a value remembered from the previous room no longer
  // matches.
  g_lc.room_generation++;
  lobby_ready_forget();
}

extern "C" {

// ---- Queries ------------------------------------------------------------------------

int vorn_lobby_in_lobby(void) { return g_lc.in_room ? 1 : 0; }
int vorn_lobby_is_host(void) { return g_lc.is_host ? 1 : 0; }
const char* vorn_lobby_host_player_id(void) { return g_lc.host_player_id; }
const VornLobbyJoinInfo* vorn_lobby_join_info(void) { return &g_lc.join; }
const VornMatchCaps* vorn_lobby_match_caps(void) { return &g_lc.caps; }

int vorn_lobby_need_mods_count(void) { return g_lc.need_mods_count; }

const VornModRow* vorn_lobby_need_mods_get(int i) {
  // Checks the array size as well as the count, so a count above the capacity cannot lead to a
  // read past the end.
  if (i < 0 || i >= g_lc.need_mods_count || i >= VORN_LOBBY_MAX_MODS) return nullptr;
  return &g_lc.need_mods[i];
}

int vorn_lobby_need_mods_can_transfer(void) { return g_lc.need_mods_can_transfer; }
int vorn_lobby_member_count(void) { return g_lc.member_count; }

int vorn_lobby_member_get(int i, VornLobbyMember* out) {
  if (!out || i < 0 || i >= g_lc.member_count || i >= VORN_LOBBY_MAX_MEMBERS) return 0;
  *out = g_lc.members[i];
  return 1;
}

// Own seat and seats without a latency entry give -1. Otherwise a round trip measured by the
// host's ICE object wins, and the stored table is the fallback.
int vorn_lobby_member_latency_ms(int seat) {
  int index = lobby_latency_index(seat);
  const int own = local_member_slot();
  if (index < 0 || (own >= 0 && seat == own)) return -1;
  const int checked = vorn_host_ice_peer_rtt_ms(g_host_ice, seat);
  if (checked >= 0) return checked;
  if (g_lc.host_player_id[0] && g_lc.member_count > 0) {
    const VornLobbyMember* m = member_in_seat(seat);
    if (m && strcmp(m->player_id, g_lc.host_player_id) == 0) {
      // A guest shows its own round trip to the host in the host's seat.
      index = own >= 0 ? lobby_latency_index(own) : -1;
      if (index < 0) return -1;
    }
  }
  return g_lc.latency[index];
}

int vorn_lobby_member_is_host(const VornLobbyMember* m) {
  return m && m->player_id[0] && g_lc.host_player_id[0] && strcmp(m->player_id, g_lc.host_player_id) == 0 ? 1 : 0;
}

int vorn_lobby_local_ready(void) { return g_lc.local_ready; }

// The flag alone is not enough: with a single player the answer stays 0.
int vorn_lobby_all_ready(void) { return g_lc.in_room && g_lc.join.player_count > 1 && g_lc.all_ready ? 1 : 0; }

int vorn_lobby_allow_spectators_pref(void) { return g_allow_spectators_pref; }

int vorn_lobby_set_allow_spectators(int allow) {
  g_allow_spectators_pref = allow ? 1 : 0;
  return g_allow_spectators_pref;
}

int vorn_lobby_allow_spectators(void) { return g_lc.join.allow_spectators ? 1 : 0; }
int vorn_lobby_max_spectators(void) { return g_lc.join.max_spectators; }
int vorn_lobby_spectator_count(void) { return g_lc.join.spectator_count; }
int vorn_lobby_local_is_spectator(void) { return g_lc.join.local_spectator ? 1 : 0; }

int vorn_lobby_spectator_slot(int i) {
  return i >= 0 && i < kSpectatorSlots ? vorn_lobby_spectator_slot_base() + i : -1;
}

// Translates a spectator's seat into its slot on the relay, by offset from the two bases. Seat 66
// with spectator base 64 and relay base 12 gives 12 + 2 = 14. Players, and spectators without a
// relay base, get -1.
int vorn_lobby_local_wire_slot(void) {
  const VornLobbyJoinInfo& j = g_lc.join;
  if (!j.local_spectator || j.spectator_relay_base <= 0) return -1;
  // In 64 bits: the seat and the bases came from the server.
  const int64_t d = (int64_t)j.local_slot - vorn_lobby_spectator_slot_base();
  // The relay base may be at most 251, so the highest slot is 251 + 3 = 254.
  if (d < 0 || d >= kSpectatorSlots || j.spectator_relay_base > 255 - kSpectatorSlots) return -1;
  return j.spectator_relay_base + (int)d;
}

// Only peeks: the request stays pending until it is answered or the room is reset. Both outputs
// are optional and are left untouched when 0 is returned.
int vorn_lobby_seat_swap_incoming(char* name, int capacity, int* seat) {
  if (!g_lc.swap_incoming) return 0;
  if (name && capacity > 0) lobby_copy(name, (size_t)capacity, g_lc.swap_asker_name);
  if (seat) *seat = g_lc.swap_asker_seat;
  return 1;
}

int vorn_lobby_seat_swap_outgoing(void) { return g_lc.swap_outgoing; }
int vorn_lobby_launch_pending(void) { return g_lc.launch_pending; }

// ---- Actions --------------------------------------------------------------------------

int vorn_lobby_set_match_caps(const VornMatchCaps* caps) {
  if (!caps || !caps->valid || !connected_in_room() || !g_lc.is_host) return -1;
  g_lc.caps = *caps;
  // Static because of their size, so calls must not overlap.
  static char member[kCapsArea];
  caps_json_build(member, sizeof member, caps, "set_match_caps");
  static char msg[kLobbyMaxMessage + 1];
  if (lobby_msg_set_match_caps(msg, sizeof msg, member) <= 0) return -1;
  return send_and_flush(msg);
}

int vorn_lobby_seat_move_self(int seat) {
  if (!connected_in_room() || !vorn_lobby_seat_valid(seat)) return -1;
  char msg[64];
  if (lobby_msg_seat_move(msg, sizeof msg, seat) <= 0) return -1;
  return send_and_flush(msg);
}

int vorn_lobby_seat_swap_request(int seat) {
  // Only one request may be open; the value 1 marks it as waiting.
  if (!connected_in_room() || !vorn_lobby_seat_valid(seat) || g_lc.swap_outgoing == 1) return -1;
  char msg[64];
  if (lobby_msg_seat_swap_request(msg, sizeof msg, seat) <= 0) return -1;
  if (send_and_flush(msg) != 0) return -1;
  // Set only after the queue took the message. Set earlier, a refused send would block all later
  // requests.
  g_lc.swap_outgoing = 1;
  return 0;
}

int vorn_lobby_seat_swap_respond(int accept) {
  if (!g_lc.swap_incoming) return -1;
  // Cleared before the connection check and the send, so a request can be answered once at most,
  // even if the answer never goes out.
  g_lc.swap_incoming = 0;
  if (!connected_in_room()) return -1;
  char msg[160];
  if (lobby_msg_seat_swap_answer(msg, sizeof msg, accept, g_lc.swap_asker_id) <= 0) return -1;
  return send_and_flush(msg);
}

void vorn_lobby_seat_swap_clear(void) {
  // A request still waiting (1) is kept; only another state, such as a finished outcome, is wiped.
  if (g_lc.swap_outgoing != 1) g_lc.swap_outgoing = 0;
}

void vorn_lobby_clear_launch_pending(void) { g_lc.launch_pending = 0; }
void vorn_lobby_clear_last_error(void) {
  g_lc.join.last_error[0] = 0;
  lobby_close_reason_clear();
}

int vorn_lobby_report_desync(const VornDesyncReport* report) {
  // Being connected is enough here; unlike the seat actions, a report does not need in_room to be
  // set.
  if (!report || !lobby_is_connected()) return -1;
  LobbyDesyncFields f;
  f.lobby_id = g_lc.join.lobby_id;
  f.game_version = vorn_lobby_game_version();
  f.tick = report->tick;
  f.partition = report->partition;
  f.mine = report->mine;
  f.theirs = report->theirs;
  f.is_host = report->is_host;
  f.disc_fp = vorn_lobby_disc_fp();
  f.mod_exempt = report->mod_exempt ? report->mod_exempt : "";
  char msg[1100];
  if (lobby_msg_desync_report(msg, sizeof msg, &f) <= 0) return -1;
  return send_and_flush(msg);
}

}  // extern "C"

// The server's pictures of a room and its launches, into the readers of this
// client: seat arrays, whole room snapshots of each kind, match caps objects
// and launch messages, with the endpoints they leave for the match. Every
// member row, count and endpoint must stay within its record.
//
// Input: byte 0 picks the reader and the client's side of the room, the rest
// is the message text.
#include <stdint.h>
#include <string.h>

#include <string>

#include "net/lobby/lobby_internal.h"
#include "tests/net/lobby/support/json_text.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

bool terminated(const char* field, size_t size) { return memchr(field, 0, size) != nullptr; }

void check_room(void) {
  check(g_lc.member_count >= 0 && g_lc.member_count <= VORN_LOBBY_MAX_MEMBERS);
  for (int i = 0; i < VORN_LOBBY_MAX_MEMBERS; i++) {
    const VornLobbyMember& m = g_lc.members[i];
    check(terminated(m.player_id, sizeof m.player_id) && terminated(m.display_name, sizeof m.display_name));
    check(terminated(m.country, sizeof m.country) && terminated(m.path, sizeof m.path));
    check(g_lc.member_mod_count[i] >= 0 && g_lc.member_mod_count[i] <= VORN_LOBBY_MAX_MODS);
  }
  const VornLobbyJoinInfo& j = g_lc.join;
  check(terminated(j.local_bind, sizeof j.local_bind) && terminated(j.peer_endpoint, sizeof j.peer_endpoint));
  check(terminated(j.host_endpoint, sizeof j.host_endpoint) && terminated(j.last_error, sizeof j.last_error));
  // A peer is only ever an address the client may aim at.
  check(!j.peer_endpoint[0] || server_endpoint_usable(j.peer_endpoint));
  check(g_lc.caps.mod_count >= 0 && g_lc.caps.mod_count <= VORN_LOBBY_MAX_MODS);
  check(g_lc.caps.input_delay >= 2 && g_lc.caps.input_delay <= 20);
  // The queries over the rows stay inside them.
  for (int seat = -1; seat < 80; seat++) vorn_lobby_member_latency_ms(seat);
  char name[64], what[290];
  vorn_lobby_match_blocked_by_mods(name, sizeof name, what, sizeof what);
  vorn_lobby_match_blocked_by_files(name, sizeof name, what, sizeof what);
  vorn_lobby_match_blocked_by_unready(name, sizeof name);
  for (int i = 0; i < g_lc.member_count; i++) member_files_missing_count(i, what, sizeof what);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 16384) return 0;
  const std::string text(reinterpret_cast<const char*>(data) + 1, size - 1);
  const char* t = text.c_str();
  // The room as the client left it before this message.
  memset(g_lc.members, 0, sizeof g_lc.members);
  g_lc.member_count = 0;
  memset(&g_lc.join, 0, sizeof g_lc.join);
  lobby_caps_reset();
  g_launch_named_ice = 0;
  snprintf(g_lc.player_id, sizeof g_lc.player_id, "p1");
  snprintf(g_lc.local_bind, sizeof g_lc.local_bind, (data[0] & 0x10) ? "0.0.0.0:7790" : "hostbind");
  g_lc.in_room = 1;
  g_lc.is_host = (data[0] & 0x08) ? 1 : 0;
  switch (data[0] % 6) {
    case 0: {
      int row = parse_seat_array(t, "slots", 0, (data[0] >> 5) & 7);
      check(row >= 0 && row <= VORN_LOBBY_MAX_MEMBERS);
      break;
    }
    case 1:
      check(parse_slots_array(t) == g_lc.member_count);
      break;
    case 2:
      lobby_snapshot_ingest(t, (data[0] & 0x40) ? kLobbySnapshotCreated : kLobbySnapshotJoined);
      break;
    case 3:
      lobby_snapshot_ingest(t, kLobbySnapshotUpdate);
      break;
    case 4:
      ingest_match_caps_from_json(t);
      break;
    default: {
      const int r = lobby_launch_ingest(t);
      // Accepted, refused, or held while a guest's agent connects.
      check(r == (g_lc.launch_pending ? 0 : r == 1 ? 1 : -1));
      check(r != 1 || (g_il.waiting && !g_lc.is_host));
      break;
    }
  }
  check_room();
  return 0;
}

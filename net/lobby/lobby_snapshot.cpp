// Reading the server's pictures of a room ("created", "joined", "lobby_update")
// and its "launch": the nested match caps object, the two arrays of seat
// objects, and the endpoints that become the match's local bind and peer,
// including whether the server's UDP input relay carries the match.
//
// Each field is read from its own object of the parsed message, so nothing a
// player names itself can stand in for a key of the room or of a seat.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/transport/vorn_host_relay.h"

int32_t g_launch_named_ice = 0;

namespace {

const char kTag[] = "vorn_lobby: ";
constexpr int kDefaultSpectatorBase = 64;
constexpr int kPlayerSeats = 12;
constexpr int kSpectatorSeats = 4;
// A seat object longer than this (written compactly) keeps its row, but its
// mod offer counts as unknown.
constexpr size_t kSeatObjectCap = 4608;
// Spectator wire slots ride in a datagram's slot byte.
constexpr int kMaxRelayBase = 255 - kSpectatorSeats;

// The text before the last ':' is four decimal parts of 0..255.
bool host_is_dotted_quad(const char* text) {
  const char* colon = strrchr(text, ':');
  if (!colon) return false;
  const char* p = text;
  for (int part = 0; part < 4; part++) {
    int digits = 0, value = 0;
    while (p < colon && *p >= '0' && *p <= '9') {
      value = value * 10 + (*p++ - '0');
      if (++digits > 3) return false;
    }
    if (digits == 0 || value > 255) return false;
    if (part < 3) {
      if (p >= colon || *p != '.') return false;
      p++;
    }
  }
  return p == colon;
}

void copy64(char* dst, const char* src) { lobby_copy(dst, 64, src); }

}  // namespace

int endpoint_has_usable_port(const char* text) {
  const char* colon = text ? strrchr(text, ':') : nullptr;
  if (!colon || !colon[1]) return 0;
  long value = 0;
  for (const char* p = colon + 1; *p; p++) {
    if (*p < '0' || *p > '9') return 0;
    if (value <= 65535) value = value * 10 + (*p - '0');
  }
  return value >= 1 && value <= 65535 ? 1 : 0;
}

int server_endpoint_usable(const char* text) {
  return endpoint_has_usable_port(text) && host_is_dotted_quad(text) ? 1 : 0;
}

void ingest_match_caps_from_json(const JsonObj& msg) {
  const JsonObj caps = msg.obj("match_caps");
  if (caps.valid()) parse_match_caps_object(caps, &g_lc.caps);
}

int parse_seat_array(const JsonObj& msg, const char* key, int spectator, int first_row, bool* refusal_logged) {
  if (first_row < 0 || first_row >= VORN_LOBBY_MAX_MEMBERS) return first_row;
  const JsonArr seats = msg.arr(key);
  const int base = vorn_lobby_spectator_slot_base();
  static char text[kSeatObjectCap];
  int row = first_row;
  bool logged_here = false;
  if (!refusal_logged) refusal_logged = &logged_here;
  for (int i = 0; i < seats.size() && row < VORN_LOBBY_MAX_MEMBERS; i++) {
    const JsonObj seat = seats.obj(i);
    if (!seat.valid()) continue;
    const int slot = seat.num("slot", row);
    // A seat the room does not have takes no row: every seat a row holds is a
    // player seat or one of the four spectator seats.
    const bool in_range = spectator ? slot >= base && slot - base < kSpectatorSeats
                                    : slot >= 0 && slot < kPlayerSeats;
    if (!in_range) {
      // One line for the message however many rows it spoils.
      if (!*refusal_logged)
        fprintf(stderr, "%sa \"%s\" message puts a member in seat %d, which this room does not have; that row is "
                "left out\n", kTag, msg.kind(), slot);
      *refusal_logged = true;
      continue;
    }
    VornLobbyMember& m = g_lc.members[row];
    memset(&m, 0, sizeof m);
    m.slot = slot;
    seat.str("player_id", m.player_id, sizeof m.player_id);
    seat.str("path", m.path, sizeof m.path);
    m.path_fresh = seat.flag("path_fresh", 0);
    g_lc.member_mod_count[row] = 0;
    if (!seat.text(text, sizeof text)) {
      fprintf(stderr, "%sslot %d row did not fit; treating its mod set as unknown\n", kTag, row);
    } else {
      const JsonObj offer = seat.obj("mod_offer");
      if (offer.valid()) g_lc.member_mod_count[row] = parse_mod_pkg_array(offer, "pkgs", g_lc.member_mods[row]);
    }
    seat.str("display_name", m.display_name, sizeof m.display_name);
    m.ready = seat.flag("ready", 0);
    m.spectator = spectator ? 1 : 0;
    seat.str("country", m.country, sizeof m.country);
    if (g_lc.player_id[0] && strcmp(g_lc.player_id, m.player_id) == 0) {
      g_lc.local_ready = m.ready;
      g_lc.join.local_slot = m.slot;
      g_lc.join.local_spectator = m.spectator;
    }
    row++;
  }
  return row;
}

int parse_slots_array(const JsonObj& msg) {
  VornLobbyJoinInfo& j = g_lc.join;
  g_lc.member_count = 0;
  g_lc.local_ready = 0;
  j.local_spectator = 0;
  j.allow_spectators = msg.flag("allow_spectators", j.allow_spectators);
  j.max_spectators = msg.num("max_spectators", j.max_spectators);
  j.spectator_count = msg.num("spectator_count", j.spectator_count);
  const int relay_base = msg.num("spectator_relay_base", j.spectator_relay_base);
  if (relay_base >= 0 && relay_base <= kMaxRelayBase) {
    j.spectator_relay_base = relay_base;
  } else {
    fprintf(stderr, "%sa \"%s\" message names spectator_relay_base %d, outside 0..%d; it is ignored\n", kTag,
            msg.kind(), relay_base, kMaxRelayBase);
  }
  // A base of 0 or less stands for the default; one so high that the gallery's
  // seats would run out of the int range is no base this room can have.
  const int base = msg.num("spectator_slot_base", j.spectator_slot_base);
  if (base > kLobbyMaxSpectatorBase) {
    fprintf(stderr, "%sa \"%s\" message names spectator_slot_base %d, above %d; it is ignored\n", kTag, msg.kind(),
            base, kLobbyMaxSpectatorBase);
  } else if (msg.has("spectator_slot_base")) {
    j.spectator_slot_base = base;
  }
  if (!msg.has("spectator_slot_base") && j.spectator_slot_base <= 0) j.spectator_slot_base = kDefaultSpectatorBase;
  bool refusal_logged = false;
  int row = parse_seat_array(msg, "slots", 0, 0, &refusal_logged);
  row = parse_seat_array(msg, "spectators", 1, row, &refusal_logged);
  g_lc.member_count = row;
  return row;
}

int using_server_input_relay(void) {
  if (g_launch_named_ice) return 0;
  if (g_lc.caps.valid && g_lc.caps.force_input_relay) return 1;
  const char* h = g_lc.join.host_endpoint;
  const char* g = g_lc.join.guest_endpoint;
  if (!server_endpoint_usable(h) || !server_endpoint_usable(g)) return 0;
  return strcmp(h, g) == 0 && strcmp(h, g_lc.local_bind) != 0 ? 1 : 0;
}

void fill_peer_bind_from_join(void) {
  VornLobbyJoinInfo& j = g_lc.join;
  j.local_bind[0] = 0;
  j.peer_endpoint[0] = 0;
  if (j.ice_launch) {
    copy64(j.local_bind, "0.0.0.0:0");
    return;
  }
  if (!j.transport_host && using_server_input_relay()) {
    copy64(j.local_bind, "0.0.0.0:0");
    // A relay forced by the caps may name no endpoint this client can reach.
    if (server_endpoint_usable(j.host_endpoint)) copy64(j.peer_endpoint, j.host_endpoint);
    return;
  }
  if (g_lc.is_host) {
    const char* colon = strrchr(g_lc.local_bind, ':');
    if (colon && colon[1])
      snprintf(j.local_bind, sizeof j.local_bind, "0.0.0.0:%s", colon + 1);
    else
      copy64(j.local_bind, g_lc.local_bind);
    if (!j.transport_host && server_endpoint_usable(j.guest_endpoint)) copy64(j.peer_endpoint, j.guest_endpoint);
  } else {
    copy64(j.local_bind, g_lc.local_bind);
    if (server_endpoint_usable(j.host_endpoint)) copy64(j.peer_endpoint, j.host_endpoint);
  }
}

void lobby_snapshot_ingest(const JsonObj& msg, LobbySnapshotKind kind) {
  VornLobbyJoinInfo& j = g_lc.join;
  msg.str("host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
  copy64(g_lc.host_direct_endpoint, j.host_endpoint);
  msg.str("guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
  msg.str("host_player_id", g_lc.host_player_id, sizeof g_lc.host_player_id);
  const bool update = kind == kLobbySnapshotUpdate;
  j.player_count = msg.num("player_count", update ? j.player_count : kind == kLobbySnapshotCreated ? 1 : 2);
  j.max_slots = msg.num("max_slots", update ? j.max_slots : 2);
  j.session_id = msg.num("session_id", update ? j.session_id : 1);
  const int default_slot = kind == kLobbySnapshotCreated ? 0 : 1;
  if (!update) {
    j.local_slot = msg.num("local_slot", default_slot);
    if (kind == kLobbySnapshotCreated && !g_lc.host_player_id[0])
      lobby_copy(g_lc.host_player_id, sizeof g_lc.host_player_id, g_lc.player_id);
    j.host_spectates = 0;
    j.last_error[0] = 0;
  } else {
    g_lc.all_ready = msg.flag("all_ready", 0);
  }
  ingest_match_caps_from_json(msg);
  fill_peer_bind_from_join();
  parse_slots_array(msg);
  if (!update && !vorn_lobby_seat_valid(j.local_slot)) {
    fprintf(stderr, "%sa \"%s\" message names local_slot %d, which this room does not have; seat %d is assumed\n",
            kTag, msg.kind(), j.local_slot, default_slot);
    j.local_slot = default_slot;
  }
  if (kind == kLobbySnapshotCreated && g_lc.member_count == 0) {
    VornLobbyMember& m = g_lc.members[0];
    memset(&m, 0, sizeof m);
    lobby_copy(m.player_id, sizeof m.player_id, g_lc.player_id);
    lobby_copy(m.display_name, sizeof m.display_name, g_lc.display_name);
    g_lc.member_mod_count[0] = 0;
    g_lc.member_count = 1;
    g_lc.local_ready = 0;
  }
  if (update && g_lc.player_id[0]) {
    for (int i = 0; i < g_lc.member_count; i++) {
      const VornLobbyMember& m = g_lc.members[i];
      // The server forgot this player's path: the host endpoint is probed again.
      if (!m.spectator && !m.path[0] && strcmp(m.player_id, g_lc.player_id) == 0) {
        vorn_host_relay_path_cleared(g_host_relay);
        break;
      }
    }
  }
}

int lobby_launch_ingest(const JsonObj& msg) {
  VornLobbyJoinInfo& j = g_lc.join;
  char transport[16];
  msg.str("host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
  // The host's own endpoint stays apart from the relay's, which may take its
  // place in the join record below.
  copy64(g_lc.host_direct_endpoint, j.host_endpoint);
  msg.str("guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
  msg.str("relay_endpoint", g_lc.relay_endpoint, sizeof g_lc.relay_endpoint);
  const char* relay = g_lc.relay_endpoint;
  msg.str("transport", transport, sizeof transport);
  j.transport_host = strcmp(transport, "host") == 0 ? 1 : 0;
  g_launch_named_ice = !relay[0] && (strcmp(transport, "ice") == 0 || strcmp(transport, "ice_p2p") == 0) ? 1 : 0;
  vorn_host_relay_release_port(g_host_relay);
  ice_launch_discard();
  g_il.error[0] = 0;
  g_lc.launch_refusal[0] = 0;
  j.player_count = msg.num("player_count", j.player_count);
  j.max_slots = msg.num("max_slots", j.max_slots);
  j.session_id = msg.num("session_id", j.session_id);
  j.host_spectates = msg.flag("host_spectates", 0);
  ingest_match_caps_from_json(msg);
  char relay_via[12];
  msg.str("relay_via", relay_via, sizeof relay_via);
  g_lc.caps.relay_via_ice = strcmp(relay_via, "ice") == 0 ? 1 : 0;
  if (g_lc.caps.relay_via_ice) g_lc.caps.valid = 1;
  j.ice_launch = j.transport_host && g_lc.caps.relay_via_ice ? 1 : 0;
  // Only an address this client can aim at is taken from the server.
  if (relay[0] && server_endpoint_usable(relay)) {
    copy64(j.host_endpoint, relay);
    copy64(j.guest_endpoint, relay);
    g_lc.caps.valid = 1;
    g_lc.caps.force_input_relay = 1;
  }
  if (j.transport_host) {
    g_lc.caps.force_input_relay = 0;
    j.input_relay = 0;
  } else {
    j.input_relay = using_server_input_relay();
  }
  fill_peer_bind_from_join();
  parse_slots_array(msg);
  if (j.ice_launch) {
    ice_launch_capture();
    if (g_il.waiting) {
      // Accepted or refused by lobby_ice_wait_step once the agent connects or
      // the host's budget for connecting is spent.
      g_lc.launch_pending = 0;
      fprintf(stderr,
              "%sthe launch waits up to %d s for this client's ICE connection to the host\n", kTag,
              (int)(VORN_LOBBY_ICE_CONNECT_BUDGET_MS / 1000));
      return 1;
    }
    if (g_il.error[0]) {
      ice_launch_refuse();
      return -1;
    }
  } else if (!j.host_endpoint[0] || !j.local_bind[0] ||
             // A guest, and anyone on the server relay, needs a peer it can reach.
             (!j.peer_endpoint[0] && (!g_lc.is_host || (!j.transport_host && using_server_input_relay())))) {
    lobby_copy(j.last_error, sizeof j.last_error, "missing_endpoints");
    g_lc.launch_pending = 0;
    return -1;
  }
  j.valid = 1;
  j.last_error[0] = 0;
  g_lc.launch_pending = 1;
  return 0;
}

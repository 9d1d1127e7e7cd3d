// Reading the server's pictures of a room ("created", "joined", "lobby_update")
// and its "launch": the nested match caps object, the two arrays of seat
// objects, and the endpoints that become the match's local bind and peer,
// including whether the server's UDP input relay carries the match.
//
// Objects are cut out by counting braces outside quoted strings, so a player
// whose name holds '{' or '}' cannot end a seat early or make the scan read a
// nested mod offer as a seat of its own.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/transport/vorn_host_relay.h"

int32_t g_launch_named_ice = 0;

namespace {

const char kTag[] = "vorn_lobby: ";
constexpr int kDefaultSpectatorBase = 64;
constexpr size_t kCapsObjectCap = 4608;
constexpr size_t kSeatObjectCap = 4608;  // 4,607 bytes and the terminator
constexpr size_t kModOfferCap = 4160;

const char* skip_space(const char* p) {
  while (json_space(*p)) p++;
  return p;
}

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

int json_extract_object(const char* text, const char* key, char* out, size_t cap) {
  if (!out || cap == 0) return 0;
  out[0] = 0;
  const char* p = json_key_value(text, key);
  if (!p) return 0;
  p = skip_space(p);
  if (*p != '{') return 0;
  const char* end = json_object_end(p);
  const size_t len = end ? (size_t)(end - p) : strlen(p);
  const size_t n = len < cap ? len : cap - 1;
  memcpy(out, p, n);
  out[n] = 0;
  return end && n == len ? 1 : 0;
}

void ingest_match_caps_from_json(const char* text) {
  static char object[kCapsObjectCap];
  if (json_extract_object(text, "match_caps", object, sizeof object)) parse_match_caps_object(object, &g_lc.caps);
}

int parse_seat_array(const char* text, const char* key, int spectator, int first_row) {
  if (first_row < 0 || first_row >= VORN_LOBBY_MAX_MEMBERS) return first_row;
  const char* p = json_key_value(text, key);
  if (!p) return first_row;
  p = strchr(p, '[');
  if (!p) return first_row;
  p++;
  static char object[kSeatObjectCap];
  static char offer[kModOfferCap];
  int row = first_row;
  while (row < VORN_LOBBY_MAX_MEMBERS) {
    int cut = 0;
    if (!json_next_object(&p, object, sizeof object, &cut)) break;
    VornLobbyMember& m = g_lc.members[row];
    memset(&m, 0, sizeof m);
    m.slot = json_get_int(object, "slot", row);
    json_get_str(object, "player_id", m.player_id, sizeof m.player_id);
    json_get_str(object, "path", m.path, sizeof m.path);
    m.path_fresh = json_get_bool(object, "path_fresh", 0);
    g_lc.member_mod_count[row] = 0;
    if (cut) {
      fprintf(stderr, "%sslot %d row did not fit; treating its mod set as unknown\n", kTag, row);
    } else if (json_extract_object(object, "mod_offer", offer, sizeof offer)) {
      g_lc.member_mod_count[row] = parse_mod_pkg_array(offer, "pkgs", g_lc.member_mods[row]);
    }
    json_get_str(object, "display_name", m.display_name, sizeof m.display_name);
    m.ready = json_get_bool(object, "ready", 0);
    m.spectator = spectator ? 1 : 0;
    json_get_str(object, "country", m.country, sizeof m.country);
    if (g_lc.player_id[0] && strcmp(g_lc.player_id, m.player_id) == 0) {
      g_lc.local_ready = m.ready;
      g_lc.join.local_slot = m.slot;
      g_lc.join.local_spectator = m.spectator;
    }
    row++;
  }
  return row;
}

int parse_slots_array(const char* text) {
  VornLobbyJoinInfo& j = g_lc.join;
  g_lc.member_count = 0;
  g_lc.local_ready = 0;
  j.local_spectator = 0;
  j.allow_spectators = json_get_bool(text, "allow_spectators", j.allow_spectators);
  j.max_spectators = json_get_int(text, "max_spectators", j.max_spectators);
  j.spectator_count = json_get_int(text, "spectator_count", j.spectator_count);
  j.spectator_relay_base = json_get_int(text, "spectator_relay_base", j.spectator_relay_base);
  if (json_key_value(text, "spectator_slot_base"))
    j.spectator_slot_base = json_get_int(text, "spectator_slot_base", j.spectator_slot_base);
  else if (j.spectator_slot_base <= 0)
    j.spectator_slot_base = kDefaultSpectatorBase;
  int row = parse_seat_array(text, "slots", 0, 0);
  row = parse_seat_array(text, "spectators", 1, row);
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

void lobby_snapshot_ingest(const char* text, LobbySnapshotKind kind) {
  VornLobbyJoinInfo& j = g_lc.join;
  json_get_str(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
  json_get_str(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
  json_get_str(text, "host_player_id", g_lc.host_player_id, sizeof g_lc.host_player_id);
  const bool update = kind == kLobbySnapshotUpdate;
  j.player_count = json_get_int(text, "player_count", update ? j.player_count : kind == kLobbySnapshotCreated ? 1 : 2);
  j.max_slots = json_get_int(text, "max_slots", update ? j.max_slots : 2);
  j.session_id = json_get_int(text, "session_id", update ? j.session_id : 1);
  if (!update) {
    j.local_slot = json_get_int(text, "local_slot", kind == kLobbySnapshotCreated ? 0 : 1);
    if (kind == kLobbySnapshotCreated && !g_lc.host_player_id[0])
      lobby_copy(g_lc.host_player_id, sizeof g_lc.host_player_id, g_lc.player_id);
    j.host_spectates = 0;
    j.last_error[0] = 0;
  } else {
    g_lc.all_ready = json_get_bool(text, "all_ready", 0);
  }
  ingest_match_caps_from_json(text);
  fill_peer_bind_from_join();
  parse_slots_array(text);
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

int lobby_launch_ingest(const char* text) {
  VornLobbyJoinInfo& j = g_lc.join;
  char relay[64], transport[16];
  json_get_str(text, "host_endpoint", j.host_endpoint, sizeof j.host_endpoint);
  json_get_str(text, "guest_endpoint", j.guest_endpoint, sizeof j.guest_endpoint);
  json_get_str(text, "relay_endpoint", relay, sizeof relay);
  json_get_str(text, "transport", transport, sizeof transport);
  j.transport_host = strcmp(transport, "host") == 0 ? 1 : 0;
  g_launch_named_ice = !relay[0] && (strcmp(transport, "ice") == 0 || strcmp(transport, "ice_p2p") == 0) ? 1 : 0;
  vorn_host_relay_release_port(g_host_relay);
  ice_launch_discard();
  g_il.error[0] = 0;
  j.player_count = json_get_int(text, "player_count", j.player_count);
  j.max_slots = json_get_int(text, "max_slots", j.max_slots);
  j.session_id = json_get_int(text, "session_id", j.session_id);
  j.host_spectates = json_get_bool(text, "host_spectates", 0);
  ingest_match_caps_from_json(text);
  char relay_via[12];
  json_get_str(text, "relay_via", relay_via, sizeof relay_via);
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
  parse_slots_array(text);
  if (j.ice_launch) {
    ice_launch_capture();
    if (g_il.error[0]) {
      lobby_copy(j.last_error, sizeof j.last_error, "ice_not_connected");
      g_lc.launch_pending = 0;
      fprintf(stderr, "%slaunch refused - %s\n", kTag, g_il.error);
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

// The game this client presents to the lobby (name, version and its override
// for testing, the product tag, room size limits), the room list and the list
// of online players the server sends back with the filtering done here, and
// the latency figures shown beside each room.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

// Rebuilds the room and player tables in g_lc from a list message, and serves them by index to
// callers who get copies. The request already carries the game name, version and strict flag, yet
// lobby_list_ingest filters the answer again by the same values. g_list_host_rtt runs parallel to
// g_lc.rooms, so the two must be filled at the same index, and an index means something only until
// the next ingest.
int32_t g_list_host_rtt[kLobbyMaxRooms];
VornCapsCodec g_caps_codec;

namespace {

const char kTag[] = "vorn_lobby: ";
const char* version_override(void) {
  const char* v = lobby_env("VORN_LOBBY_GAME_VERSION", "GAME_VERSION");
  return v && v[0] ? v : nullptr;
}

// The pointer returned is either a literal or g_lc.game_version itself, so its text changes when
// the identity is set again.
const char* own_version(void) { return g_lc.game_version[0] ? g_lc.game_version : "dev"; }

void ingest_players(const JsonObj& msg) {
  g_lc.online_count = 0;
  const JsonArr players = msg.arr("players");
  for (int i = 0; i < players.size() && g_lc.online_count < kLobbyMaxOnline; i++) {
    const JsonObj o = players.obj(i);
    if (!o.valid()) continue;
    // The row is filled in place but counts only once online_count moves on. A rejected player is
    // therefore overwritten by the next one, and the memset stops its leftovers showing through.
    VornLobbyOnlinePlayer& row = g_lc.online[g_lc.online_count];
    memset(&row, 0, sizeof row);
    o.str("display_name", row.display_name, sizeof row.display_name);
    o.str("country", row.country, sizeof row.country);
    o.str("lobby_id", row.lobby_id, sizeof row.lobby_id);
    o.str("lobby_name", row.lobby_name, sizeof row.lobby_name);
    row.hosting = o.flag("hosting", 0);
    o.str("tag", row.tag, sizeof row.tag);
    o.str("account", row.account, sizeof row.account);
    o.str("game_name", row.game_name, sizeof row.game_name);
    // A player who reports no game name is kept; only a different, non-empty name is dropped.
    // Rooms are treated more strictly below.
    if (row.game_name[0] && g_lc.game_name[0] && strcmp(row.game_name, g_lc.game_name) != 0) continue;
    if (row.display_name[0]) g_lc.online_count++;
  }
}

// 1 when a room of that version is listed.
bool version_passes(const char* room_version) {
  // In strict mode the match is exact. A room sent without a version was stored as "dev"
  // beforehand, so it passes only for a client whose own version is "dev".
  if (!vorn_lobby_version_filter_strict()) return true;
  return strcmp(room_version, own_version()) == 0;
}

}  // namespace

void lobby_list_ingest(const JsonObj& msg) {
  ingest_players(msg);
  g_lc.room_count = 0;
  const JsonArr lobbies = msg.arr("lobbies");
  // Without a lobbies array the room list stays empty and the probe step at the end is not run.
  if (!lobbies.valid()) return;
  for (int k = 0; k < lobbies.size() && g_lc.room_count < kLobbyMaxRooms; k++) {
    const JsonObj o = lobbies.obj(k);
    if (!o.valid()) continue;
    const int i = g_lc.room_count;
    VornLobbyRoom& row = g_lc.rooms[i];
    memset(&row, 0, sizeof row);
    o.str("lobby_id", row.lobby_id, sizeof row.lobby_id);
    o.str("name", row.name, sizeof row.name);
    o.str("game_name", row.game_name, sizeof row.game_name);
    o.str("game_version", row.game_version, sizeof row.game_version);
    if (!row.game_version[0]) lobby_copy(row.game_version, sizeof row.game_version, "dev");
    // Once this client has a game name, a room with an empty one fails the comparison and is
    // skipped. The `continue` leaves room_count alone, so the slot is reused.
    if (g_lc.game_name[0] && strcmp(row.game_name, g_lc.game_name) != 0) continue;
    if (!version_passes(row.game_version)) continue;
    row.player_count = o.num("player_count", 0);
    row.max_slots = o.num("max_slots", 2);
    row.max_spectators = o.num("max_spectators", 0);
    row.spectator_count = o.num("spectator_count", 0);
    row.has_password = o.flag("has_password", 0);
    row.allow_spectators = o.flag("allow_spectators", 0);
    o.str("host_country", row.host_country, sizeof row.host_country);
    // Written only after both filters have passed, which keeps it aligned with the room at index
    // i. -1 stands for unknown, since 0 would count as a measured time.
    g_list_host_rtt[i] = o.num("host_rtt_ms", -1);
    g_lc.room_count++;
  }
  list_probe_on_list();
}

void queue_list_request(void) {
  const int strict = vorn_lobby_version_filter_strict();
  char msg[512];
  if (lobby_msg_list(msg, sizeof msg, g_lc.game_name, own_version(), strict) > 0) queue_send(msg);
}

extern "C" {

void vorn_lobby_configure(const VornLobbyConfig* config) {
  if (!config) return;
  if (config->product && config->product[0]) lobby_copy(g_cfg.product, sizeof g_cfg.product, config->product);
  int slots = config->max_slots;
  // Zero or less means the default of 4, and other values are held to 2..8: 1 gives 2, 5 stays 5,
  // 12 gives 8.
  g_cfg.max_slots = slots <= 0 ? 4 : slots <= 2 ? 2 : slots >= 8 ? 8 : slots;
  g_cfg.automatch_slots = config->automatch_slots < 3 ? 2 : config->automatch_slots;
  lobby_copy(g_cfg.env_prefix, sizeof g_cfg.env_prefix, config->env_prefix);
  if (config->game_name && config->game_name[0]) {
    vorn_lobby_set_game_identity(config->game_name, config->game_version);
  } else if (config->game_version) {
    // The current name is copied out first because the call writes to g_lc.game_name, which would
    // otherwise be both source and destination.
    char name[sizeof g_lc.game_name];
    lobby_copy(name, sizeof name, g_lc.game_name);
    vorn_lobby_set_game_identity(name[0] ? name : nullptr, config->game_version);
  }
}

void vorn_lobby_set_game_identity(const char* game_name, const char* game_version) {
  // The override outranks the version passed in; that one then appears only in the log line, as
  // the build's real version.
  const char* forced = version_override();
  lobby_copy(g_lc.game_name, sizeof g_lc.game_name, game_name);
  const char* given = game_version && game_version[0] ? game_version : "dev";
  if (forced) {
    lobby_copy(g_lc.game_version, sizeof g_lc.game_version, forced);
    const bool prefixed = g_cfg.env_prefix[0] != 0;
    fprintf(stderr,
            "%sgame_version FORCED to \"%s\" by VORN_LOBBY_GAME_VERSION%s%s%s (this build is really \"%s\"). "
            "Testing override -- both peers must be the same build.\n",
            kTag, g_lc.game_version, prefixed ? " / " : "", prefixed ? g_cfg.env_prefix : "",
            prefixed ? "GAME_VERSION" : "", given);
    return;
  }
  lobby_copy(g_lc.game_version, sizeof g_lc.game_version, given);
}

const char* vorn_lobby_game_version(void) { return own_version(); }

// Strict matching is off under the override or when the version contains a '+'. So "1.4.0" lists
// only rooms of "1.4.0", while "1.4.0+abc" lists every version of the game.
int vorn_lobby_version_filter_strict(void) {
  if (version_override()) return 0;
  return strchr(own_version(), '+') == nullptr;
}

// The struct is copied, so the caller's may go away, but its functions and user pointer must stay
// usable. Null zeroes the hooks, and the caps writer and reader then skip the game's own keys.
void vorn_lobby_set_caps_codec(const VornCapsCodec* codec) {
  if (codec) {
    g_caps_codec = *codec;
  } else {
    memset(&g_caps_codec, 0, sizeof g_caps_codec);
  }
}

void vorn_lobby_request_list(void) {
  queue_list_request();
  flush_pending();
  g_srv_ping_wanted = 0;
  g_list_probe_armed = 1;
}

int vorn_lobby_list_count(void) { return g_lc.room_count; }

int vorn_lobby_list_get(int index, VornLobbyRoom* out) {
  if (!out || index < 0 || index >= g_lc.room_count) return 0;
  *out = g_lc.rooms[index];
  return 1;
}

int vorn_lobby_online_count(void) { return g_lc.online_count; }

int vorn_lobby_online_get(int index, VornLobbyOnlinePlayer* out) {
  if (!out || index < 0 || index >= g_lc.online_count) return 0;
  *out = g_lc.online[index];
  return 1;
}

// Adds the host's round trip to the server and this client's own: 40 and 25 give 65. If either leg
// is unknown, or the connection is down, the answer is -1 rather than a partial sum.
int vorn_lobby_list_latency_estimate_ms(int index) {
  if (index < 0 || index >= g_lc.room_count) return -1;
  if (g_list_host_rtt[index] < 0 || !lobby_is_connected() || g_srv_rtt_ms < 0) return -1;
  return g_list_host_rtt[index] + g_srv_rtt_ms;
}

}  // extern "C"

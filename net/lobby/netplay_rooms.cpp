// The room slots of the launcher's table: one room list over the online lobby,
// this machine's LAN lobby file and the rooms heard by beacon; create and join
// for online, lobby-file and Direct IP rooms; the members, seats, swaps, kicks
// and moves of either kind; and the local and public addresses. A LAN room has
// exactly two seats, and only its host changes them.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/netplay_room_slots.h"
#include "net/lobby/vorn_lobby.h"
#include "net/transport/vorn_stun.h"
#include "platform/budget_scale.h"

// Answers the launcher's room callbacks by checking the LAN role flags first and passing a call to
// the vorn_lobby functions when no LAN room is held. A host or a direct joiner works from
// g_lan_room in memory, while a lobby-file joiner reads the file again at each query. Creating or
// joining resets the old transports and roles before it takes up a new room. Member queries and
// cb_in_lobby run sync_lan_joiner first, so polling them is also what notices that a LAN room has
// gone.
VornIpv4Interface g_local_addresses[kLocalAddressRows];

namespace {

// The host's answer to a direct join (stretched in the check build, where a
// starved host may answer late).
constexpr int kDirectJoinWaitMs = scaled_budget_ms(2500);
// Passed as the whole budget of one external address lookup in cb_external_ip; unlike the join
// wait it is not scaled.
constexpr uint32_t kStunAnswerMs = 900;

void copy_text(char* dst, size_t cap, const char* src) { snprintf(dst, cap, "%s", src ? src : ""); }
const char* or_default(const char* text, const char* fallback) { return text && text[0] ? text : fallback; }

const char* display_name_or(const char* fallback) { return or_default(vorn_lobby_display_name(), fallback); }

// Clears flags only: g_lan_room and the open transports stay as they are, so callers pair this
// with reset_lan_transports.
void clear_lan_roles(void) {
  g_hosting_lan = g_joined_lan = g_joined_direct = 0;
  g_direct_rejoin = g_direct_reopen = 0;
}

// The LAN file row: the hosted room, else the room in this machine's file.
bool lan_file_room(VornLanRoom* out) {
  // A host gets its in-memory room without touching the file, so its own row does not depend on a
  // read succeeding.
  if (g_hosting_lan) {
    *out = g_lan_room;
    return true;
  }
  memset(out, 0, sizeof *out);
  return vorn_lan_lobby_read(lan_path(), bridge_title(), bridge_version(), out) == 0;
}

// The lengths are bounded because either field may fill its array with no terminator. Two empty
// endpoints never match, so rooms without an address are not taken for one another.
bool same_endpoint(const char* a, size_t a_cap, const char* b, size_t b_cap) {
  const size_t na = strnlen(a, a_cap), nb = strnlen(b, b_cap);
  return na && na == nb && memcmp(a, b, na) == 0;
}

// The beacon rooms worth listing, in the listener's order.
int beacon_rows(VornLanBeaconRoom* out, int capacity, const VornLanRoom* file_room) {
  if (!g_beacon_listen) return 0;
  const int n = vorn_lan_beacon_count(g_beacon_listen);
  int kept = 0;
  const bool strict = vorn_lobby_version_filter_strict() != 0;
  for (int i = 0; i < n && kept < capacity; i++) {
    VornLanBeaconRoom b;
    memset(&b, 0, sizeof b);
    if (!vorn_lan_beacon_get(g_beacon_listen, i, &b)) continue;
    if (strcmp(or_default(b.game_name, "Game"), bridge_title()) != 0 || b.started) continue;
    // Under the strict filter a beacon that names no version still passes; fill_beacon_row then
    // shows this build's version for it.
    if (strict && b.game_version[0] && strcmp(b.game_version, bridge_version()) != 0) continue;
    // A host can hear its own announcement; without this test its room would be listed a second
    // time.
    if (g_hosting_lan &&
        same_endpoint(b.endpoint, sizeof b.endpoint, g_lan_room.host_endpoint, sizeof g_lan_room.host_endpoint))
      continue;
    // A room on this machine can be both in the lobby file and on the air. The file row wins and
    // the beacon with the same endpoint is dropped.
    if (file_room && same_endpoint(b.endpoint, sizeof b.endpoint, file_room->host_endpoint,
                                   sizeof file_room->host_endpoint))
      continue;
    out[kept++] = b;
  }
  return kept;
}

// One snapshot of the three sources. Row indexes run through the online rows, then the file row if
// there is one, then the beacons; cb_list_count and cb_list_get both rely on that order.
struct ListView {
  int online = 0;
  bool has_file = false;
  VornLanRoom file;
  int beacons = 0;
  VornLanBeaconRoom beacon[VORN_LAN_BEACON_TABLE];
};

void list_view(ListView* v) {
  // Scope 1 leaves out the online rows and scope 2 leaves out the LAN ones; other values list
  // both. A negative count becomes 0 because cb_list_get subtracts it from the row index.
  v->online = g_list_scope != 1 ? vorn_lobby_list_count() : 0;
  if (v->online < 0) v->online = 0;
  if (g_list_scope == 2) return;
  v->has_file = lan_file_room(&v->file);
  v->beacons = beacon_rows(v->beacon, VORN_LAN_BEACON_TABLE, v->has_file ? &v->file : nullptr);
}

void fill_lan_row(const VornLanRoom& r, RecompLauncherCNetplayRoom* out) {
  // The "lan:" prefix is what cb_join tests to choose the LAN path, and what follows it is dialled
  // as the endpoint.
  snprintf(out->id, sizeof out->id, "lan:%.*s", (int)strnlen(r.host_endpoint, sizeof r.host_endpoint),
           r.host_endpoint);
  const size_t name_len = strnlen(r.room_name, sizeof r.room_name);
  // The precision must match the string chosen: 5 is the length of "Lobby", used when the room has
  // no name.
  snprintf(out->name, sizeof out->name, "LAN - %.*s", name_len ? (int)name_len : 5,
           name_len ? r.room_name : "Lobby");
  snprintf(out->game_name, sizeof out->game_name, "%.*s", (int)strnlen(r.game_name, sizeof r.game_name),
           r.game_name);
  snprintf(out->game_version, sizeof out->game_version, "%.*s",
           (int)strnlen(r.game_version, sizeof r.game_version), r.game_version);
  // The joiner's name doubles as the seat's occupied mark: an empty name means the host is alone.
  out->players = r.guest_player_name[0] ? 2 : 1;
  out->max_slots = 2;
  out->locked = r.password[0] ? 1 : 0;
  out->latency_ms = 0;
}

void fill_beacon_row(const VornLanBeaconRoom& b, RecompLauncherCNetplayRoom* out) {
  // Join dials what follows "lan:": the endpoint the announcement came from,
  // never an id a stranger chose.
  snprintf(out->id, sizeof out->id, "lan:%.*s", (int)strnlen(b.endpoint, sizeof b.endpoint), b.endpoint);
  snprintf(out->name, sizeof out->name, "LAN - %s", b.room_name[0] ? b.room_name : b.endpoint);
  copy_text(out->game_name, sizeof out->game_name, b.game_name);
  copy_text(out->game_version, sizeof out->game_version, b.game_version[0] ? b.game_version : bridge_version());
  // Counts from the air are raised to what a room must have: an announcement of 0 players and 0
  // seats is shown as 1 of 2.
  out->players = b.players < 1 ? 1 : b.players;
  out->max_slots = b.max_players < 2 ? 2 : b.max_players;
  out->locked = b.password ? 1 : 0;
  out->latency_ms = -1;
}

// The LAN room as the member view sees it; 1 while this peer holds a seat in it.
int use_lan_members(VornLanRoom* out) {
  // This must run before the role flags are read, since it may drop the room and clear them.
  sync_lan_joiner();
  if (g_hosting_lan || g_joined_direct) {
    *out = g_lan_room;
    return g_hosting_lan || g_joined_lan ? 1 : 0;
  }
  // A lobby-file joiner has no connection that keeps g_lan_room current, so the file is read each
  // time. A peer that holds no seat also reaches this read but gets 0, and callers then ask the
  // online lobby.
  memset(out, 0, sizeof *out);
  if (vorn_lan_lobby_read(lan_path(), bridge_title(), bridge_version(), out) != 0) return 0;
  return g_joined_lan ? 1 : 0;
}

bool joiner_seated(void) { return g_lan_room.guest_player_name[0] != 0; }

// Swaps the host's seat with the joiner's: 0 when the room was published.
int lan_swap(const char* cause) {
  // Only the host's seat is stored and the joiner's is always 1 minus it, so one assignment moves
  // both: from 0 to 1 puts the joiner in seat 0.
  const int from = g_lan_room.host_seat;
  const int to = 1 - from;
  fprintf(stderr, "netplay: LAN seat swap (%s): host_slot %d -> %d\n", cause, from, to);
  g_lan_room.host_seat = to;
  g_lan_room.started = 0;
  return publish_lan_room() ? 0 : -1;
}

const char* scope_name(int scope) { return scope == 1 ? "LAN" : scope == 2 ? "ONLINE" : "ANY"; }

// Only the first character counts: a value starting with 0 is off and any other text is on. An
// unset or empty variable leaves decided untouched, so the caller can try another name.
bool env_switch_on(const char* name, bool* decided) {
  const char* v = getenv(name);
  if (!v || !v[0]) return false;
  *decided = true;
  return v[0] != '0';
}

// Remembers the switch and the last counts printed, so a list that is polled often logs only when
// something changes.
struct ListDebug {
  bool decided = false;
  bool on = false;
  bool logged = false;
  int scope = 0, online = 0, file = 0, beacons = 0;
};
ListDebug s_list_debug;

void list_debug_line(const ListView& v) {
  ListDebug& d = s_list_debug;
  if (!d.decided) {
    bool set = false;
    // The first variable settles it whenever it has a value, even "0"; the second is consulted
    // only when the first is unset or empty. The result is then kept until the test reset.
    d.on = env_switch_on("VURIDA_ZAZPLAY_LIST_DEBUG", &set);
    if (!set) d.on = env_switch_on("CORVANE_LOBBY_LIST_DEBUG", &set);
    d.decided = true;
  }
  if (!d.on) return;
  const int file = v.has_file ? 1 : 0;
  if (d.logged && d.scope == g_list_scope && d.online == v.online && d.file == file && d.beacons == v.beacons) return;
  d.logged = true;
  d.scope = g_list_scope;
  d.online = v.online;
  d.file = file;
  d.beacons = v.beacons;
  fprintf(stderr, "[lobby-list] scope=%s server_rows=%d local_registry=%d lan_beacons=%d version=\"%s\" strict=%d\n",
          scope_name(g_list_scope), v.online, file, v.beacons, bridge_version(), vorn_lobby_version_filter_strict());
}

// The LAN side is torn down before the online create because the callbacks look at the LAN flags
// first; a flag left set would hide the new online room behind the old LAN one.
int create_online(const char* name, const char* bind, const char* password, const VornMatchCaps& caps) {
  reset_lan_transports();
  clear_lan_chat();  // a new room starts without the last one's chat
  vorn_lan_lobby_leave(lan_path(), 1);
  clear_lan_roles();
  memset(&g_lan_launch, 0, sizeof g_lan_launch);
  const char* room = or_default(name, or_default(g_h.default_room_name, "Netplay Lobby"));
  return vorn_lobby_create(room, bridge_title(), bridge_version(), password ? password : "", bind, &caps,
                           g_lobby_max_slots);
}

// Builds the room record, publishes it, opens the direct listener and only then takes the host
// role. Asking for more than two seats is reported as a runtime error but still creates a two-seat
// room.
int create_lan(const char* name, const char* bind, const char* password, int max_slots) {
  if (max_slots > 2) {
    fprintf(stderr,
            "netplay: LAN / Direct IP rooms are TWO seats in this build (tidewire lan_lobby / lan_direct carry one "
            "joiner); asked for %d, creating a two-seat room. Host online for more players.\n",
            max_slots);
    vurida_zazplay_host_set_runtime_error("lan_two_seats_only");
  }
  g_lobby_max_slots = 2;
  // Zeroing the record also empties the joiner's seat and clears started, so nothing of an earlier
  // room is published.
  memset(&g_lan_room, 0, sizeof g_lan_room);
  reset_lan_transports();
  clear_lan_chat();  // a new room starts without the last one's chat
  VornLanRoom& r = g_lan_room;
  copy_text(r.room_name, sizeof r.room_name, or_default(name, or_default(g_h.default_room_name, "LAN Lobby")));
  copy_text(r.game_name, sizeof r.game_name, bridge_title());
  copy_text(r.game_version, sizeof r.game_version, bridge_version());
  // A wildcard bind is no address another machine can dial, so the first local address takes its
  // place and the port is kept; 8 is the length of the wildcard prefix. Passing a null buffer to
  // cb_local_ip just refreshes the address table. With no address found, the bind text is
  // published as it is.
  if (strncmp(bind, "0.0.0.0:", 8) == 0) {
    cb_local_ip(nullptr, nullptr, 0);
    if (g_local_address_count > 0 && g_local_addresses[0].address[0])
      snprintf(r.host_endpoint, sizeof r.host_endpoint, "%s:%s", g_local_addresses[0].address, bind + 8);
    else
      copy_text(r.host_endpoint, sizeof r.host_endpoint, bind);
  } else {
    copy_text(r.host_endpoint, sizeof r.host_endpoint, bind);
  }
  copy_text(r.host_player_name, sizeof r.host_player_name, display_name_or("Host"));
  copy_text(r.password, sizeof r.password, password);
  r.host_seat = 0;
  r.session_variant = g_session_variant;
  r.input_delay = clamp_input_delay(g_lobby_input_delay);
  r.rollback = g_lobby_rollback ? 1 : 0;
  r.prediction = map_input_prediction(g_lobby_input_prediction);
  lan_plan_from_mods(r.mod_plan, sizeof r.mod_plan);
  // A failed publish returns before the listener is opened or the host role is set.
  if (!publish_lan_room()) return -1;
  // The listener takes all interfaces but must use the port that was published, so it is cut from
  // after the last colon. An endpoint with no colon falls back to 7777.
  const char* colon = strrchr(r.host_endpoint, ':');
  char listen[80];
  snprintf(listen, sizeof listen, "0.0.0.0:%s", colon ? colon + 1 : "7777");
  // A failed listen does not fail the create: the room is already published, so joiners on this
  // machine can still come in through the file.
  if (vorn_lan_direct_host_open(&g_direct_host, listen, &g_lan_room) != 0)
    fprintf(stderr,
            "vurida_zazplay: Direct IP listen failed on %s \xe2\x80\x94 same-machine file join still works; remote "
            "Join Direct will time out\n",
            listen);
  g_hosting_lan = 1;
  g_joined_lan = g_joined_direct = 0;
  g_direct_peer_endpoint[0] = 0;
  // Negative means no round trip has been measured yet, and cb_member_get then leaves the joiner's
  // latency at -1.
  g_lan_guest_rtt_ms = -1;
  g_direct_rejoin = g_direct_reopen = 0;
  g_lan_session_last = 0;
  memset(&g_lan_launch, 0, sizeof g_lan_launch);
  copy_text(g_resume_endpoint, sizeof g_resume_endpoint, r.host_endpoint);
  return 0;
}

// Dials the endpoint first and falls back to this machine's lobby file when that fails. Returns 0
// when seated, -2 for a wrong password, -3 when the file join answers -1, and -1 for other
// failures.
int join_lan(const char* endpoint, const char* password, const char* bind) {
  reset_lan_transports();
  clear_lan_chat();  // a new room starts without the last one's chat
  clear_lan_roles();
  g_direct_peer_endpoint[0] = 0;
  copy_text(g_direct_password, sizeof g_direct_password, password);
  copy_text(g_direct_bind, sizeof g_direct_bind, bind);
  const char* name = display_name_or("Player");
  VornLanRoom room;
  memset(&room, 0, sizeof room);
  int rc = vorn_lan_direct_guest_join(endpoint, bridge_title(), bridge_version(), password, name,
                                      bind && bind[0] ? bind : nullptr, kDirectJoinWaitMs, &room, &g_direct_guest);
  // A password refusal ends the attempt here; the lobby file is not tried after it.
  if (rc == VORN_LAN_PASSWORD) return -2;
  if (rc == 0) {
    g_lan_room = room;
    // The first flag says a seat is held, the second that it is held over a connection.
    // sync_lan_joiner uses the second to choose between pumping the guest and reading the file.
    g_joined_lan = g_joined_direct = 1;
    copy_text(g_direct_peer_endpoint, sizeof g_direct_peer_endpoint, endpoint);
    copy_text(g_resume_endpoint, sizeof g_resume_endpoint, endpoint);
    return 0;
  }
  // The direct attempt was handed this record, so it is zeroed again before the file join fills
  // it.
  memset(&room, 0, sizeof room);
  rc = vorn_lan_lobby_join(lan_path(), bridge_title(), bridge_version(), password, name, &room);
  if (rc == VORN_LAN_PASSWORD) return -2;
  if (rc == -1) return -3;
  if (rc != 0) return -1;
  g_lan_room = room;
  // g_joined_direct stays 0 from clear_lan_roles, which marks this seat as one held through the
  // file.
  g_joined_lan = 1;
  copy_text(g_resume_endpoint, sizeof g_resume_endpoint, room.host_endpoint);
  copy_text(g_direct_peer_endpoint, sizeof g_direct_peer_endpoint, endpoint[0] ? endpoint : room.host_endpoint);
  return 0;
}

}  // namespace

// Advances any pending reopen or rejoin, then checks that a joiner still has its room. It depends
// on being called repeatedly: a direct joiner handles one pump result per call, and a host goes no
// further than the two steps.
void sync_lan_joiner(void) {
  direct_reopen_step();
  direct_rejoin_step();
  if (!g_joined_lan || g_hosting_lan) return;
  if (g_joined_direct) {
    // While a rejoin is under way the old guest is not pumped, so its result cannot drop the room
    // in the meantime.
    if (!g_direct_guest || g_direct_rejoin) return;
    // Starts above the accepted range, so a pump that reports result 3 without writing a time is
    // ignored. The same limit keeps the cast to int32_t from turning negative.
    uint32_t rtt = 0xFFFFFFFFu;
    int rc = vorn_lan_direct_guest_pump(g_direct_guest, &g_lan_room, &rtt);
    if (rc == 2) {
      drop_lan_room();
    } else if (rc == 1) {
      g_lan_start_seen = 1;
    } else if (rc == 3 && rtt <= 0x7FFFFFFFu) {
      g_lan_guest_rtt_ms = (int32_t)rtt;
    }
    return;
  }
  VornLanRoom room;
  memset(&room, 0, sizeof room);
  const char* mine = vorn_lobby_display_name();
  // The seat lasts while the file can be read and still names this player. A kick empties that
  // name, so the kicked joiner falls through to the drop. A player with no display name joined as
  // "Player", so any name in the seat is accepted for it.
  if (vorn_lan_lobby_read(lan_path(), bridge_title(), bridge_version(), &room) == 0 && room.guest_player_name[0] &&
      (!mine || !mine[0] || strncmp(room.guest_player_name, mine, sizeof room.guest_player_name) == 0))
    return;
  drop_lan_room();
}

void bridge_list_debug_reset_for_tests(void) { s_list_debug = ListDebug{}; }

void cb_request_list(void*) { vorn_lobby_request_list(); }

int cb_list_count(void*) {
  // The view is rebuilt at each call and shared between calls, so two threads must not count at
  // once. An index belongs to the list as it stands when cb_list_get runs, which builds a view of
  // its own.
  static ListView v;
  v = ListView{};
  list_view(&v);
  list_debug_line(v);
  if (g_list_scope == 2) return v.online;
  return v.online + (v.has_file ? 1 : 0) + v.beacons;
}

int cb_list_get(void*, int index, RecompLauncherCNetplayRoom* out) {
  if (!out || index < 0) return 0;
  memset(out, 0, sizeof *out);
  static ListView v;
  v = ListView{};
  list_view(&v);
  if (g_list_scope != 1 && index < v.online) {
    VornLobbyRoom r;
    memset(&r, 0, sizeof r);
    if (!vorn_lobby_list_get(index, &r)) return 0;
    copy_text(out->id, sizeof out->id, r.lobby_id);
    copy_text(out->name, sizeof out->name, r.name);
    copy_text(out->game_name, sizeof out->game_name, r.game_name);
    copy_text(out->game_version, sizeof out->game_version, r.game_version);
    out->players = r.player_count;
    out->max_slots = r.max_slots;
    out->locked = r.has_password ? 1 : 0;
    int probed = 0;
    out->latency_ms = vorn_lobby_list_latency_ms(index, &probed);
    copy_text(out->country, sizeof out->country, r.host_country);
    out->allow_spectators = r.allow_spectators;
    out->max_spectators = r.max_spectators;
    out->spectators = r.spectator_count;
    // A latency counts as estimated when one is known but was not probed: 40 with probed 0 sets
    // this, while -1 does not.
    out->latency_estimated = out->latency_ms >= 0 && !probed ? 1 : 0;
    return 1;
  }
  if (g_list_scope == 2) return 0;
  // With 3 online rows and a file room, index 3 gives 0 and is the file row; index 4 gives 1,
  // drops to 0 below and is the first beacon.
  int at = index - v.online;
  if (v.has_file) {
    if (at == 0) {
      fill_lan_row(v.file, out);
      return 1;
    }
    at--;
  }
  if (at < 0 || at >= v.beacons) return 0;
  fill_beacon_row(v.beacon[at], out);
  return 1;
}

// Refreshes g_local_addresses and its count even when no buffer is given; other functions call it
// with null for just that. Returns 1 only when an address was written.
int cb_local_ip(void*, char* buffer, size_t size) {
  VornIpv4Interface rows[kLocalAddressRows];
  memset(rows, 0, sizeof rows);
  int n = vorn_ipv4_enumerate(rows, kLocalAddressRows);
  n = n < 0 ? 0 : n > kLocalAddressRows ? kLocalAddressRows : n;
  // The whole zeroed array is copied, so addresses from a longer earlier list do not linger past
  // the new count.
  memcpy(g_local_addresses, rows, sizeof rows);
  g_local_address_count = n;
  if (!buffer || size == 0) return 0;
  copy_text(buffer, size, n > 0 ? g_local_addresses[0].address : "");
  return buffer[0] ? 1 : 0;
}

int cb_external_ip(void*, char* buffer, size_t size) {
  // A found address is kept and reused by later calls. A failure is not kept: the caller sees
  // "Unavailable" with a 0 result, and the next call looks again.
  if (!g_external_ip[0]) {
    VornExternalIpv4Config c;
    vorn_external_ipv4_config_init(&c);
    c.budget_ms = kStunAnswerMs;
    char found[sizeof g_external_ip] = "";
    if (vorn_external_ipv4_discover(&c, found, sizeof found) != 0 || !found[0]) {
      if (buffer && size) copy_text(buffer, size, "Unavailable");
      return 0;
    }
    copy_text(g_external_ip, sizeof g_external_ip, found);
  }
  if (!buffer || size == 0) return 0;
  copy_text(buffer, size, g_external_ip);
  return buffer[0] ? 1 : 0;
}

int cb_create(void*, const char* name, char* bind, const char* password, RecompLauncherCSettings* settings, int lan,
              int max_slots) {
  VornMatchCaps caps;
  default_caps(&caps, settings);
  // Requests below 2 become 2 and larger ones stop at bridge_online_cap. create_lan later sets
  // this back to 2 whatever was asked.
  g_lobby_max_slots = 2;
  if (max_slots >= 2) {
    const int cap = bridge_online_cap();
    g_lobby_max_slots = max_slots > cap ? cap : max_slots;
  }
  if (!bind) return -1;
  // An empty bind is filled in place so the caller sees the endpoint used; its buffer must
  // therefore hold 64 bytes. The LAN default is loopback, the online one all interfaces.
  if (!bind[0]) snprintf(bind, 64, "%s", lan ? "127.0.0.1:7777" : "0.0.0.0:7777");
  if (!lan) return create_online(name, bind, password, caps);
  return create_lan(name, bind, password, max_slots);
}

int cb_join(void*, const char* room_id, const char* password, char* bind) {
  memset(&g_lan_launch, 0, sizeof g_lan_launch);
  if (!password) password = "";
  // A null id also takes the online path. The LAN roles are cleared before that join so that later
  // calls reach the online lobby.
  if (!room_id || strncmp(room_id, "lan:", 4) != 0) {
    clear_lan_roles();
    return vorn_lobby_join(room_id, password, bind);
  }
  return join_lan(room_id + 4, password, bind ? bind : "");
}

void cb_leave(void*) { vurida_zazplay_host_leave(); }

int cb_in_lobby(void*) {
  sync_lan_joiner();
  return g_hosting_lan || g_joined_lan || vorn_lobby_in_lobby() ? 1 : 0;
}

int cb_is_host(void*) { return bridge_in_lan() ? g_hosting_lan : vorn_lobby_is_host(); }

int cb_member_count(void*) {
  VornLanRoom room;
  // Counts seats, not people: an empty joiner seat is still a member, which cb_member_get returns
  // with no name and not ready.
  if (use_lan_members(&room)) return 2;
  return vorn_lobby_member_count();
}

int cb_member_get(void*, int index, RecompLauncherCNetplayMember* out) {
  if (!out) return 0;
  memset(out, 0, sizeof *out);
  out->latency_ms = -1;
  VornLanRoom room;
  if (use_lan_members(&room)) {
    if (index < 0 || index > 1) return 0;
    const bool seated = room.guest_player_name[0] != 0;
    // Index 0 is the host and 1 the joiner wherever they sit. With host_seat 1, index 0 reports
    // slot 1 and index 1 reports slot 0.
    out->slot = index == 0 ? room.host_seat : 1 - room.host_seat;
    // LAN rooms have no ready step: the host always counts as ready and the joiner does as soon as
    // it is seated.
    out->ready = index == 0 ? 1 : seated ? 1 : 0;
    out->host = index == 0 ? 1 : 0;
    out->local = index == 0 ? g_hosting_lan : g_joined_lan;
    const char* name = index == 0 ? room.host_player_name : room.guest_player_name;
    snprintf(out->name, sizeof out->name, "%.*s", (int)strnlen(name, sizeof room.host_player_name), name);
    if (index == 1 && seated && g_lan_guest_rtt_ms >= 0) out->latency_ms = g_lan_guest_rtt_ms;
    return 1;
  }
  VornLobbyMember m;
  memset(&m, 0, sizeof m);
  if (!vorn_lobby_member_get(index, &m)) return 0;
  out->slot = m.slot;
  copy_text(out->name, sizeof out->name, m.display_name);
  out->ready = m.ready;
  out->spectator = m.spectator;
  out->host = vorn_lobby_member_is_host(&m);
  snprintf(out->country, sizeof out->country, "%.3s", m.country);
  const char* me = vorn_lobby_player_id();
  out->local = me && me[0] && strcmp(me, m.player_id) == 0 ? 1 : 0;
  out->latency_ms = vorn_lobby_member_latency_ms(m.slot);
  out->mods_known = vorn_lobby_member_mod_readiness(index, &out->mods_missing, &out->files_missing, out->files,
                                                    (int)sizeof out->files);
  return 1;
}

int cb_move_member(void*, int from, int to) {
  if (g_hosting_lan) {
    // With two seats, 0 to 1 and 1 to 0 are the same swap, so the direction is not passed on. An
    // empty joiner seat is allowed.
    if (from != to && (from == 0 || from == 1) && (to == 0 || to == 1)) return lan_swap("host move_member");
    return -1;
  }
  if (g_joined_lan) return -1;
  return vorn_lobby_move(from, to);
}

int cb_local_ready(void*) { return bridge_in_lan() ? 1 : vorn_lobby_local_ready(); }

int cb_all_ready(void*) {
  VornLanRoom room;
  if (use_lan_members(&room)) return room.guest_player_name[0] ? 1 : 0;
  return vorn_lobby_all_ready();
}

int cb_set_ready(void*, int ready) { return bridge_in_lan() ? 0 : vorn_lobby_set_ready(ready); }

int cb_local_address_get(void*, int index, RecompLauncherCNetplayLocalAddress* out) {
  // Asking for index 0 refreshes the table, so a caller should walk up from 0; later indexes read
  // that same snapshot.
  if (index == 0) cb_local_ip(nullptr, nullptr, 0);
  if (!out || index < 0 || index >= g_local_address_count) return 0;
  memset(out, 0, sizeof *out);
  snprintf(out->address, sizeof out->address, "%.63s", g_local_addresses[index].address);
  snprintf(out->label, sizeof out->label, "%.63s", g_local_addresses[index].name);
  return 1;
}

int cb_kick_member(void*, int slot) {
  if (g_hosting_lan) {
    // Only the joiner's seat can be kicked, and only when taken; the host's own slot is refused.
    if (slot != 1 - g_lan_room.host_seat || slot < 0 || slot > 1 || !joiner_seated()) return -1;
    // A direct joiner is told over its connection; one that came through the file learns of it
    // from the published empty name.
    if (g_direct_host) vorn_lan_direct_host_notify_kick(g_direct_host);
    g_lan_room.guest_player_name[0] = 0;
    g_lan_room.started = 0;
    publish_lan_room();
    return 0;
  }
  if (g_joined_lan) return -1;
  return vorn_lobby_kick(slot);
}

int cb_seat_move_self(void*, int to) {
  if (g_hosting_lan) {
    // The host may move by itself only into an empty seat; with a joiner seated it has to go
    // through cb_seat_swap_request.
    if (to != 1 - g_lan_room.host_seat || to < 0 || to > 1 || joiner_seated()) return -1;
    return lan_swap("host move_self");
  }
  if (g_joined_lan) return -1;
  return vorn_lobby_seat_move_self(to);
}

int cb_seat_swap_request(void*, int target) {
  if (g_hosting_lan) {
    if (target != 1 - g_lan_room.host_seat || !joiner_seated()) return -1;
    if (lan_swap("host swap_request") != 0) return -1;
    // The host needs no consent, so the swap is done at once and the state goes straight to 2,
    // never through 1, the waiting state.
    g_lan_swap_outgoing = 2;
    return 0;
  }
  if (g_joined_lan) {
    // A joiner can ask only over a direct connection, only for the host's seat, and not while an
    // earlier request is unanswered.
    if (!g_joined_direct || !g_direct_guest || target != g_lan_room.host_seat || g_lan_swap_outgoing == 1) return -1;
    if (vorn_lan_direct_guest_send_swap_request(g_direct_guest) != 0) return -1;
    g_lan_swap_outgoing = 1;
    return 0;
  }
  return vorn_lobby_seat_swap_request(target);
}

int cb_seat_swap_incoming(void*, char* name, size_t size, int* slot) {
  if (g_hosting_lan) {
    if (g_lan_swap_incoming != 1) return 0;
    if (name && size) copy_text(name, size, or_default(g_lan_room.guest_player_name, "Player"));
    if (slot) *slot = 1 - g_lan_room.host_seat;
    return 1;
  }
  if (g_joined_lan) return 0;
  return vorn_lobby_seat_swap_incoming(name, size > 0x7FFFFFFF ? 0x7FFFFFFF : (int)size, slot);
}

int cb_seat_swap_respond(void*, int accept) {
  if (g_hosting_lan) {
    if (g_lan_swap_incoming != 1) return -1;
    // Cleared first so that one request is answered once. The joiner is sent 1 only if the swap
    // was published; a refusal, an empty seat or a failed publish all send 0.
    g_lan_swap_incoming = 0;
    bool published = false;
    if (accept && joiner_seated()) published = lan_swap("host accepted") == 0;
    if (g_direct_host) vorn_lan_direct_host_send_swap_result(g_direct_host, published ? 1 : 0);
    return 0;
  }
  if (g_joined_lan) return -1;
  return vorn_lobby_seat_swap_respond(accept);
}

int cb_seat_swap_outgoing(void*) { return bridge_in_lan() ? g_lan_swap_outgoing : vorn_lobby_seat_swap_outgoing(); }

void cb_seat_swap_clear(void*) {
  if (!bridge_in_lan()) {
    vorn_lobby_seat_swap_clear();
    return;
  }
  // A request still waiting for its answer is kept; only a finished outcome is wiped.
  if (g_lan_swap_outgoing != 1) g_lan_swap_outgoing = 0;
}

int cb_list_scope_set(void*, int scope) {
  g_list_scope = scope;
  return 0;
}

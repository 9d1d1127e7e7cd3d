// The match settings slots of the launcher's table: each setting shows the
// room's value while in a room and the local preference otherwise; a setter
// keeps the preference and, on the host, republishes the caps. Also the caps
// this peer publishes, the caps of a LAN room with the rows of its plan, the
// relay status line and the session variants.
#include <stdio.h>
#include <string.h>

#include "net/lobby/netplay_room_slots.h"
#include "net/lobby/vorn_lobby.h"
#include "net/transport/vorn_host_relay.h"

namespace {

// A null src becomes an empty string, and text longer than cap - 1 is cut but still terminated.
void copy_text(char* dst, size_t cap, const char* src) { snprintf(dst, cap, "%s", src ? src : ""); }

bool online_room(void) { return vorn_lobby_in_lobby() != 0; }
bool online_host(void) { return online_room() && vorn_lobby_is_host(); }
// A LAN guest may not change the room; only its host may.
bool lan_guest(void) { return g_joined_lan && !g_hosting_lan; }

// Null means there is no online room or its caps are not valid yet. The getters below take null as
// the signal to show the local preference, so they need no room check of their own.
const VornMatchCaps* online_caps(void) {
  if (!online_room()) return nullptr;
  const VornMatchCaps* c = vorn_lobby_match_caps();
  return c && c->valid ? c : nullptr;
}

// Rebuilds the whole record from the current preferences, so a setter must store its new value
// before calling this. The game's fill_caps hook receives null settings on this path.
int publish_caps(void) {
  VornMatchCaps caps;
  default_caps(&caps, nullptr);
  return vorn_lobby_set_match_caps(&caps);
}

// The LAN room's record as the member view sees it: a guest of the lobby file
// reads it again, everyone else holds it.
VornLanRoom lan_room_now(void) {
  VornLanRoom room = g_lan_room;
  if (g_joined_lan && !g_hosting_lan && !g_joined_direct) {
    VornLanRoom read;
    memset(&read, 0, sizeof read);
    // A failed read keeps the copy of g_lan_room taken above, so the view falls back to the last
    // known record instead of an empty one.
    if (vorn_lan_lobby_read(lan_path(), bridge_title(), bridge_version(), &read) == 0) room = read;
  }
  return room;
}

// The effective set's lines joined with ';' into out (at most cap-1 characters,
// no trailing ';'): false when they did not fit.
bool join_plan_lines(const char* set, char* out, size_t cap) {
  size_t n = 0;
  out[0] = 0;
  for (const char* p = set; *p; p++) {
    char c = *p;
    if (c == '\r') continue;
    if (c == '\n') {
      if (n == 0 || out[n - 1] == ';') continue;
      c = ';';
    }
    if (n + 1 >= cap) {
      // A cut list would describe a different mod set, so out is emptied rather than left with the
      // part that fitted.
      out[0] = 0;
      return false;
    }
    out[n++] = c;
    out[n] = 0;
  }
  if (n && out[n - 1] == ';') out[--n] = 0;
  return true;
}

// Without a variant table only id 0 is accepted, which keeps the default usable for a game that
// declares no variants.
bool variant_known(int id) {
  if (!g_h.session_variants || g_h.session_variant_count <= 0) return id == 0;
  for (int i = 0; i < g_h.session_variant_count; i++)
    if (g_h.session_variants[i].id == id) return true;
  return false;
}

// The mods slots' push carries the room's settings with its plan; without it
// the room takes the two settings and is published as it is.
int lan_host_push_caps(void) {
  if (g_callbacks.cb_push_match_caps) return g_callbacks.cb_push_match_caps(nullptr);
  g_lan_room.rollback = g_lobby_rollback ? 1 : 0;
  g_lan_room.prediction = map_input_prediction(g_lobby_input_prediction);
  return publish_lan_room() ? 0 : -1;
}

// Rollback and prediction: a LAN guest may not change them, the LAN host
// pushes its room's caps, and an online room takes them from its host only.
int store_and_push(int32_t* preference, int value) {
  if (lan_guest()) return -1;
  *preference = value;
  if (g_hosting_lan) {
    lan_host_push_caps();
    return 0;
  }
  if (!online_room()) return 0;
  return vorn_lobby_is_host() ? publish_caps() : -1;
}

// States other than 4 and 5 read as "connecting". The result is out itself, so the text lasts only
// until the caller reuses that buffer.
const char* ice_state_text(const VornHostIceStatusRow& r, char* out, size_t cap) {
  if (r.ice_state == 4 && r.pair_kind[0])
    snprintf(out, cap, "connected (%.*s)", (int)sizeof r.pair_kind, r.pair_kind);
  else
    copy_text(out, cap, r.ice_state == 4 ? "connected" : r.ice_state == 5 ? "failed" : "connecting");
  return out;
}

// Role 2 gets the text for a peer that the host carries, role 1 the text for the host itself;
// another role, or no status at all, returns 0 and leaves the buffer as it was.
int relay_status_host_relay(char* buffer, size_t size) {
  VornHostRelayStatus st;
  memset(&st, 0, sizeof st);
  if (!vorn_lobby_host_relay_status(&st)) return 0;
  const char* probed = st.probed[0] ? st.probed : "the host";
  if (st.role == 2) {
    // An empty last_path means no probe has given a result yet, so it reads the same as a probe
    // still running.
    if (st.probing || !st.last_path[0])
      snprintf(buffer, size, "The host carries the match. Checking you can reach %s...", probed);
    else if (strcmp(st.last_path, "direct") == 0)
      snprintf(buffer, size, "The host carries the match; you reach it directly (%s).", st.probed);
    else
      snprintf(buffer, size,
               "The host's port did not answer (%s): the lobby server will relay this match. Retrying.", st.probed);
    return 1;
  }
  if (st.role != 1) return 0;
  if (!st.host.done) {
    snprintf(buffer, size, "You carry the match. Opening UDP port %u (%s)...", (unsigned)st.host.port,
             st.host.stage[0] ? st.host.stage : "starting");
    return 1;
  }
  // The port work is finished but gave no endpoint to show, so the relay's own message is the
  // status.
  if (!st.host.endpoint[0]) {
    copy_text(buffer, size, st.host.message);
    return 1;
  }
  int guests = 0, direct = 0;
  const int n = vorn_lobby_member_count();
  for (int i = 0; i < n; i++) {
    VornLobbyMember m;
    memset(&m, 0, sizeof m);
    // The host and the spectators are left out of both counts, so "n of m" speaks only of the
    // other players.
    if (!vorn_lobby_member_get(i, &m) || m.spectator || vorn_lobby_member_is_host(&m)) continue;
    guests++;
    // A path that is no longer fresh does not count as direct, even if it last said so.
    if (strncmp(m.path, "direct", sizeof m.path) == 0 && m.path_fresh) direct++;
  }
  // The sentence about the lobby server's relay appears only for a mixed result: 1 of 3 direct
  // adds it, while 0 of 3 and 3 of 3 end with a plain full stop.
  snprintf(buffer, size, "You carry the match at %s (%s). Guests who can reach you: %d of %d%s", st.host.endpoint,
           st.host.method, direct, guests,
           direct > 0 && direct < guests ? ". Any guest who cannot sends the match through the lobby server's relay."
                                         : ".");
  return 1;
}

}  // namespace

// Values outside the range move to the nearest end: 0 becomes 2 and 25 becomes 20.
int clamp_input_delay(int frames) { return frames < 2 ? 2 : frames > 20 ? 20 : frames; }
// Zero and below mean off. 1 is not a usable value and is raised to 2, and anything above 16
// becomes 16, so -3, 1, 5 and 40 give 0, 2, 5 and 16.
int map_input_prediction(int frames) { return frames <= 0 ? 0 : frames == 1 ? 2 : frames >= 16 ? 16 : frames; }
bool bridge_in_lan(void) { return g_hosting_lan || g_joined_lan; }

// The order matters: preferences first, then the game's hook, which may replace them, then the
// relay flags and mod fields, which the hook therefore cannot change. An early return still leaves
// a usable record, because mod_count and mod_set are emptied before the mods table is asked.
void default_caps(VornMatchCaps* out, const RecompLauncherCSettings* settings) {
  if (!out) return;
  memset(reinterpret_cast<char*>(out) + 8, 0, sizeof *out - 8);
  out->valid = 1;
  out->rollback = g_lobby_rollback != 0;
  out->input_delay = clamp_input_delay(g_lobby_input_delay);
  out->session_variant = (uint32_t)g_session_variant;
  out->input_prediction = map_input_prediction(g_lobby_input_prediction);
  if (g_h.fill_caps) {
    g_h.fill_caps(g_h.user, settings, out);
    // The hook may have written any number, so both values go through their range rules a second
    // time before they are published.
    out->input_delay = clamp_input_delay(out->input_delay);
    out->input_prediction = map_input_prediction(out->input_prediction);
  }
  out->force_turn = g_lobby_force_turn ? 1 : 0;
  out->force_input_relay = g_lobby_force_input_relay ? 1 : 0;
  out->relay_host = vorn_lobby_relay_host_pref() != 0;
  out->relay_via_ice = vorn_lobby_relay_via_ice() != 0;
  out->mod_count = 0;
  out->mod_set[0] = out->cosmetic_allow[0] = 0;
  if (!g_mods) {
    fprintf(stderr, "netplay: publishing mod plan (none) - this build has no mod support\n");
    return;
  }
  copy_text(out->cosmetic_allow, sizeof out->cosmetic_allow, g_h.cosmetic_allow);
  // The table gets the allow list before plan_rows and effective_set are called, so both answer
  // with the list that is published beside them.
  if (g_mods->set_cosmetic_allow) g_mods->set_cosmetic_allow(g_mods->user, out->cosmetic_allow);
  if (g_mods->plan_rows) {
    RecompNetplayModRow rows[RECOMP_NETPLAY_MOD_ROWS_MAX];
    memset(rows, 0, sizeof rows);
    int n = g_mods->plan_rows(g_mods->user, rows, RECOMP_NETPLAY_MOD_ROWS_MAX);
    // A negative count is treated as no rows, and rows beyond what the record may carry are
    // dropped.
    n = n < 0 ? 0 : n > VORN_LOBBY_MAX_MODS ? VORN_LOBBY_MAX_MODS : n;
    for (int i = 0; i < n; i++) {
      VornModRow& r = out->mod_plan[i];
      // The precision limits each read to the source field, so a row that fills its array without
      // a terminator cannot run into the next field.
      snprintf(r.id, sizeof r.id, "%.*s", (int)sizeof rows[i].package_id - 1, rows[i].package_id);
      snprintf(r.ver, sizeof r.ver, "%.*s", (int)sizeof rows[i].version - 1, rows[i].version);
      snprintf(r.n, sizeof r.n, "%.*s", (int)sizeof rows[i].display_name - 1, rows[i].display_name);
      snprintf(r.f, sizeof r.f, "%.*s", (int)sizeof rows[i].detail - 1, rows[i].detail);
    }
    out->mod_count = n;
  }
  if (g_mods->effective_set) {
    char set[1024] = "";
    int len = g_mods->effective_set(g_mods->user, set, sizeof set);
    set[sizeof set - 1] = 0;
    // An empty set, one too long for the buffer and the literal "(none)" line all leave mod_set
    // empty. The rows in mod_plan do not depend on it and are still published.
    if (len >= 1 && len <= 1023 && strcmp(set, "(none)\n") != 0 &&
        !join_plan_lines(set, out->mod_set, sizeof out->mod_set)) {
      fprintf(stderr, "netplay: mod set too long to publish; guests will be asked to match it at launch instead\n");
      return;
    }
  }
  if (out->mod_count == 0) {
    fprintf(stderr, "netplay: publishing mod plan (none) - vanilla match\n");
    return;
  }
  fprintf(stderr,
          "netplay: publishing mod plan (%d package(s)) - peers may join without these, but the match will not start "
          "until they have them\n",
          out->mod_count);
  for (int i = 0; i < out->mod_count; i++)
    fprintf(stderr, "netplay:   requires %s@%s [%s]\n", out->mod_plan[i].id, out->mod_plan[i].ver,
            out->mod_plan[i].f);
}

int lan_plan_rows(const char* plan, size_t plan_cap, VornModRow* rows, int max) {
  if (!plan || !rows || max <= 0) return 0;
  const size_t len = strnlen(plan, plan_cap);
  int count = 0;
  size_t s = 0;
  while (s < len && count < max) {
    size_t e = s;
    while (e < len && plan[e] != ';') e++;
    size_t at = s, slash = s;
    while (at < e && plan[at] != '@') at++;
    while (slash < e && plan[slash] != '/') slash++;
    const size_t id_len = at - s, ver_len = slash > at ? slash - at - 1 : 0;
    // An id or version too long for its field rejects the whole entry, since a shortened one would
    // name another package. The test of at against slash also refuses an entry whose first '@'
    // comes after its '/'.
    if (at < e && slash < e && at < slash && id_len < sizeof rows[0].id && ver_len < sizeof rows[0].ver) {
      VornModRow& r = rows[count++];
      // Clearing the row first is what terminates the strings, as the memcpy calls below copy no
      // ending zero.
      memset(&r, 0, sizeof r);
      memcpy(r.id, plan + s, id_len);
      memcpy(r.ver, plan + at + 1, ver_len);
      size_t f = slash + 1, fe = f;
      while (fe < e && plan[fe] != ' ') fe++;
      // The files text is only for display here, so it is shortened to fit instead of rejecting
      // the entry.
      size_t f_len = fe - f < sizeof r.f - 1 ? fe - f : sizeof r.f - 1;
      memcpy(r.f, plan + f, f_len);
      // A LAN plan carries no display name, so the id stands in for it.
      snprintf(r.n, sizeof r.n, "%.*s", (int)sizeof r.n - 1, r.id);
    }
    s = e + 1;
  }
  return count;
}

void lan_plan_from_mods(char* out, size_t cap) {
  if (!out || cap == 0) return;
  out[0] = 0;
  if (!g_mods || !g_mods->effective_set) return;
  // LAN rooms use no cosmetic allow list, so any list set earlier for an online room is removed
  // before the set is read.
  if (g_mods->set_cosmetic_allow) g_mods->set_cosmetic_allow(g_mods->user, nullptr);
  char set[512] = "";
  int len = g_mods->effective_set(g_mods->user, set, sizeof set);
  set[sizeof set - 1] = 0;
  if (len > 511) {
    // This marker has no '@' or '/', so lan_plan_rows finds no rows in it, while the plan text
    // itself is still not empty.
    copy_text(out, cap, "(plan-too-large)");
    return;
  }
  if (len < 1) return;
  size_t n = 0;
  // Newlines are swapped one for one, so a final newline stays as a trailing ';' and a blank line
  // as an empty entry; lan_plan_rows skips both.
  for (const char* p = set; *p && n + 1 < cap; p++) out[n++] = *p == '\n' ? ';' : *p;
  out[n] = 0;
}

// In a LAN room the result points to one static record that the next call overwrites, so callers
// must not keep it. It is never null there, and the fields not filled below, such as the relay
// flags, the allow list and the session variant, stay zero. The online branch can return null or
// caps that are not valid, which callers have to check.
const VornMatchCaps* room_caps(void) {
  if (!bridge_in_lan()) return vorn_lobby_match_caps();
  static VornMatchCaps caps;
  memset(&caps, 0, sizeof caps);
  const VornLanRoom room = lan_room_now();
  caps.valid = 1;
  caps.input_delay = room.input_delay;
  caps.input_prediction = room.prediction;
  caps.rollback = room.rollback;
  snprintf(caps.mod_set, sizeof caps.mod_set, "%.*s", (int)strnlen(room.mod_plan, sizeof room.mod_plan - 1),
           room.mod_plan);
  caps.mod_count = lan_plan_rows(room.mod_plan, sizeof room.mod_plan, caps.mod_plan, VORN_LOBBY_MAX_MODS);
  return &caps;
}

// A guest has a single link that matters, so only the first row is read; a host gets one line per
// seat. The buffer is emptied first, so a return of 0 leaves no old text behind.
int relay_status_ice_text(const VornHostIceStatus& st, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  char state[40];
  if (st.role == VORN_HOST_ICE_GUEST) {
    if (st.rows <= 0) {
      copy_text(buffer, size, "Connecting to the host...");
    } else if (st.row[0].ice_state == 5) {
      copy_text(buffer, size, "Connection to the host failed. Check that your firewall allows the game, then rejoin.");
    } else {
      snprintf(buffer, size, "Connection to the host: %s.", ice_state_text(st.row[0], state, sizeof state));
    }
    return 1;
  }
  if (st.role != VORN_HOST_ICE_HOST) return 0;
  if (st.rows <= 0) {
    copy_text(buffer, size, "Waiting for guests to connect through you...");
    return 1;
  }
  size_t used = 0;
  // The count is limited to the size of the row array before it is used as an index.
  const int rows = st.rows > VORN_HOST_ICE_PEERS ? VORN_HOST_ICE_PEERS : st.rows;
  for (int i = 0; i < rows && used + 1 < size; i++) {
    // Slots count from 0 but seats are shown from 1, so slot 0 appears as "Seat 1".
    int w = snprintf(buffer + used, size - used, "%sSeat %d: %s", i ? "\n" : "", st.row[i].slot + 1,
                     ice_state_text(st.row[i], state, sizeof state));
    if (w < 0) break;
    // snprintf returns the length it wanted, not what it wrote. With size 16 and a line of 18
    // characters, used becomes 15, which ends the loop and also holds back the closing hint.
    used = (size_t)w >= size - used ? size - 1 : used + (size_t)w;
  }
  if (st.completed < st.rows && used + 1 < size)
    snprintf(buffer + used, size - used, "%s",
             "\nPlay starts once every seat is connected. A seat that stays on failed can't reach you; check its "
             "firewall.");
  return 1;
}

int cb_input_delay_get(void*) {
  if (bridge_in_lan()) {
    const VornLanRoom room = lan_room_now();
    // A room delay of 0 or 1 is taken as not set, and the local preference is shown in its place.
    return clamp_input_delay(room.input_delay > 1 ? room.input_delay : g_lobby_input_delay);
  }
  const VornMatchCaps* c = online_caps();
  return clamp_input_delay(c ? c->input_delay : g_lobby_input_delay);
}

// The preference is stored whatever happens next. A LAN guest gets 0 although the room stays as it
// is, while -1 means there was no online room of this peer's to update.
int cb_input_delay_set(void*, int frames) {
  g_lobby_input_delay = clamp_input_delay(frames);
  if (g_hosting_lan) {
    g_lan_room.input_delay = g_lobby_input_delay;
    publish_lan_room();
    // A guest connected directly does not read the lobby file, so it has to be sent the changed
    // record.
    if (g_direct_host && vorn_lan_direct_host_has_guest(g_direct_host))
      vorn_lan_direct_host_notify_caps(g_direct_host, &g_lan_room);
    return 0;
  }
  if (g_joined_lan) return 0;
  return online_host() ? publish_caps() : -1;
}

int cb_force_input_relay_get(void*) {
  if (bridge_in_lan()) return 0;
  const VornMatchCaps* c = online_caps();
  return c ? c->force_input_relay : g_lobby_force_input_relay;
}

int cb_force_input_relay_set(void*, int on) {
  // The setting has no meaning in a LAN room: the call is accepted, but neither the room nor the
  // preference changes.
  if (bridge_in_lan()) return 0;
  if (!online_host()) return -1;
  g_lobby_force_input_relay = on ? 1 : 0;
  return publish_caps();
}

int cb_lobby_max_slots(void*) {
  if (bridge_in_lan()) return 2;
  if (!online_room()) return 0;
  const VornLobbyJoinInfo* j = vorn_lobby_join_info();
  // The room's own size wins if it is valid and at least 2, then the preference, then 2. For
  // example a room size of 1 is ignored, a preference of 4 is used instead, and an online cap of 3
  // brings the answer down to 3.
  int m = j && j->valid && j->max_slots >= 2 ? j->max_slots : g_lobby_max_slots >= 2 ? g_lobby_max_slots : 2;
  const int cap = bridge_online_cap();
  return m > cap ? cap : m;
}

int cb_force_turn_get(void*) {
  if (bridge_in_lan()) return 0;
  const VornMatchCaps* c = online_caps();
  return c ? c->force_turn : g_lobby_force_turn;
}

int cb_force_turn_set(void*, int on) {
  if (bridge_in_lan()) return 0;
  // Unlike the rollback setter, this one leaves the preference alone unless this peer is hosting
  // an online room.
  if (!online_host()) return -1;
  g_lobby_force_turn = on ? 1 : 0;
  return publish_caps();
}

int cb_rollback_get(void*) {
  // No null check is needed, because room_caps returns its static record whenever this peer is in
  // a LAN room.
  if (bridge_in_lan()) return room_caps()->rollback;
  const VornMatchCaps* c = online_caps();
  return c ? c->rollback : g_lobby_rollback;
}

int cb_rollback_set(void*, int on) { return store_and_push(&g_lobby_rollback, on ? 1 : 0); }

int cb_input_prediction_get(void*) {
  if (bridge_in_lan()) return room_caps()->input_prediction;
  const VornMatchCaps* c = online_caps();
  return c ? c->input_prediction : map_input_prediction(g_lobby_input_prediction);
}

int cb_input_prediction_set(void*, int frames) {
  return store_and_push(&g_lobby_input_prediction, map_input_prediction(frames));
}

int cb_allow_spectators_get(void*) { return vorn_lobby_allow_spectators_pref(); }

int cb_allow_spectators_set(void*, int allow) {
  if (bridge_in_lan()) return -1;
  vorn_lobby_set_allow_spectators(allow);
  return 0;
}

// LAN rooms have no spectators, so this and the next four answer with a fixed "none" instead of
// asking the online lobby.
int cb_lobby_allow_spectators(void*) { return bridge_in_lan() ? 0 : vorn_lobby_allow_spectators(); }
int cb_lobby_max_spectators(void*) { return bridge_in_lan() ? 0 : vorn_lobby_max_spectators(); }
int cb_lobby_spectator_count(void*) { return bridge_in_lan() ? 0 : vorn_lobby_spectator_count(); }
int cb_local_is_spectator(void*) { return bridge_in_lan() ? 0 : vorn_lobby_local_is_spectator(); }
int cb_spectator_slot(void*, int index) { return bridge_in_lan() ? -1 : vorn_lobby_spectator_slot(index); }

int cb_session_variant_count(void*) {
  return g_h.session_variants && g_h.session_variant_count > 0 ? g_h.session_variant_count : 0;
}

// The count is 0 when the table is missing, so the range check also protects the array reads
// below.
const char* cb_session_variant_label(void*, int index, int* id) {
  if (index < 0 || index >= cb_session_variant_count(nullptr)) return nullptr;
  if (id) *id = g_h.session_variants[index].id;
  return g_h.session_variants[index].label;
}

int cb_session_variant_get(void*) {
  // This reads the room record directly, since room_caps does not copy the variant for a LAN room.
  if (bridge_in_lan()) return lan_room_now().session_variant;
  const VornMatchCaps* c = online_caps();
  return c ? (int)c->session_variant : g_session_variant;
}

int cb_session_variant_set(void*, int id) {
  // Every refusal comes before the store, so a rejected change leaves the preference untouched. A
  // LAN variant is also fixed once the launch is set or the room has started.
  if (!variant_known(id) || lan_guest() || g_lan_launch.valid || (g_hosting_lan && g_lan_room.started)) return -1;
  if (!g_hosting_lan && online_room() && !vorn_lobby_is_host()) return -1;
  g_session_variant = id;
  if (g_hosting_lan) {
    g_lan_room.session_variant = id;
    return publish_lan_room() ? 0 : -1;
  }
  return online_room() ? publish_caps() : 0;
}

// 0 says the game declares no online size. Otherwise the answer lies in 2..8, so 1 gives 2 and 12
// gives 8.
int cb_create_max_slots(void*, int lan) {
  if (lan) return 2;
  if (g_h.max_online_slots <= 0) return 0;
  return g_h.max_online_slots <= 2 ? 2 : g_h.max_online_slots > 8 ? 8 : g_h.max_online_slots;
}

// -1 means the game states no preference. With a threshold of 3, two players give 1 and three
// players give 0.
int cb_create_default_rollback(void*, int players) {
  if (g_h.rollback_below_players <= 0) return -1;
  return players < g_h.rollback_below_players ? 1 : 0;
}

int cb_relay_host_get(void*) {
  if (bridge_in_lan()) return 0;
  const VornMatchCaps* c = online_caps();
  return c ? c->relay_host : vorn_lobby_relay_host_pref();
}

// The preference is kept in every case; with no online room to host there is nothing to publish,
// and that counts as success.
int cb_relay_host_set(void*, int on) {
  vorn_lobby_set_relay_host_pref(on);
  return bridge_in_lan() || !online_host() ? 0 : publish_caps();
}

int cb_relay_status(void*, char* buffer, size_t size) {
  if (!buffer || size == 0) return 0;
  buffer[0] = 0;
  if (bridge_in_lan() || !online_room()) return 0;
  VornHostIceStatus ice;
  memset(&ice, 0, sizeof ice);
  // The ICE status comes first. If there is none but the room's caps choose ICE, the result is 0,
  // so the port-based text is not shown for a room that does not use that way.
  if (vorn_lobby_host_ice_status(&ice)) return relay_status_ice_text(ice, buffer, size);
  const VornMatchCaps* c = online_caps();
  if (c && c->relay_host && c->relay_via_ice) return 0;
  return relay_status_host_relay(buffer, size);
}

// The launcher speaks of an open gate and the lobby of a blocked launch, so the value is inverted.
void cb_local_launch_gate_set(void*, int open) { vorn_lobby_set_launch_blocked(open ? 0 : 1); }

int cb_relay_via_ice_get(void*) {
  if (bridge_in_lan() || !vorn_host_ice_available()) return 0;
  const VornMatchCaps* c = online_caps();
  if (!c) return vorn_lobby_relay_via_ice();
  // In a room the ICE choice counts only together with the relay host setting. Outside one, the
  // bare preference is returned above.
  return c->relay_host && c->relay_via_ice ? 1 : 0;
}

int cb_relay_via_ice_set(void*, int on) {
  vorn_lobby_set_relay_via_ice(on);
  return bridge_in_lan() || !online_host() ? 0 : publish_caps();
}

// Whether the room can start: the local player's ready announcement with its
// mod offer (held back while this build has no bootable game image), who blocks
// a start by mods, files or readiness and who is named for it, and the host's
// start request.
#include <stdio.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"

// Compares the room's plan in g_lc.caps with what each member has offered, and keeps the room
// informed of this player's own state. lacking_count looks for absent packages and
// member_files_missing_count for absent files; the vorn_lobby_match_blocked_by_ functions add
// these up over the other members and name the first one. vorn_lobby_request_start runs those
// checks before it queues anything. Full announcements pass through send_set_ready, which lowers
// them to not ready while g_launch_blocked is set and notes the value in s_ready_sent.
int32_t g_launch_blocked = 0;

namespace {

const char kTag[] = "vorn_lobby: ";
constexpr size_t kOfferArea = 4200;
constexpr size_t kCapsArea = 4160;
constexpr size_t kFileText = 290;
constexpr size_t kNameText = 64;

// The value last announced in this room; -1 none yet.
int s_ready_sent = -1;

bool connected_in_room(void) { return lobby_is_connected() && g_lc.in_room; }

int member_rows(void) {
  return g_lc.member_count < VORN_LOBBY_MAX_MEMBERS ? g_lc.member_count : VORN_LOBBY_MAX_MEMBERS;
}

// The count is clamped to the size of the plan array, so the loops over it stay in bounds whatever
// number is stored.
int plan_rows(void) {
  const int n = g_lc.caps.mod_count;
  return n < 0 ? 0 : n > VORN_LOBBY_MAX_MODS ? VORN_LOBBY_MAX_MODS : n;
}

bool is_other(const VornLobbyMember& m) { return strcmp(m.player_id, g_lc.player_id) != 0; }

int offered_rows(int i) {
  const int n = g_lc.member_mod_count[i];
  return n < 0 ? 0 : n > VORN_LOBBY_MAX_MODS ? VORN_LOBBY_MAX_MODS : n;
}

// Member i's first offered row with that id; versions are not compared.
const VornModRow* offered(int i, const char* id) {
  for (int k = 0; k < offered_rows(i); k++)
    if (strcmp(g_lc.member_mods[i][k].id, id) == 0) return &g_lc.member_mods[i][k];
  return nullptr;
}

// The plan rows member i lacks, the first of them in first_missing (row 0 when
// the member offered none).
int lacking_count(int i, int* first_missing) {
  const int plan = plan_rows();
  if (first_missing) *first_missing = 0;
  // A member with no offer lacks the whole plan. Otherwise, with a plan of A, B and C and an offer
  // of A alone, the loop returns 2 and sets first_missing to 1, the row of B.
  if (offered_rows(i) == 0) return plan;
  int n = 0;
  for (int r = 0; r < plan; r++) {
    if (offered(i, g_lc.caps.mod_plan[r].id)) continue;
    if (n++ == 0 && first_missing) *first_missing = r;
  }
  return n;
}

// 1 when item (len bytes) is one of the comma-separated items of list.
bool list_has(const char* list, const char* item, size_t len) {
  for (const char* p = list; *p;) {
    const char* comma = strchr(p, ',');
    const size_t n = comma ? (size_t)(comma - p) : strlen(p);
    // The lengths must match as well, so "map" is not found in a list that only holds "map2".
    if (n == len && strncmp(p, item, len) == 0) return true;
    if (!comma) break;
    p = comma + 1;
  }
  return false;
}

void append(char* text, size_t cap, const char* sep, const char* id, const char* item, size_t len) {
  if (!text || cap == 0) return;
  const size_t used = strlen(text);
  // No room for another character: the text stays as it is, while the caller's count still grows.
  if (used + 1 >= cap) return;
  // The item points into a comma-separated list and has no terminator of its own, hence the
  // explicit length.
  snprintf(text + used, cap - used, "%s%s/%.*s", sep, id, (int)len, item);
}

void fill(char* buf, size_t cap, const char* text) {
  if (buf && cap) lobby_copy(buf, cap, text);
}

}  // namespace

// Back to "none yet", so the next lobby_auto_ready is not held back by a value announced earlier.
void lobby_ready_forget(void) { s_ready_sent = -1; }

int send_set_ready(int ready) {
  // A request for ready is lowered here, so callers can pass 1 without looking at
  // g_launch_blocked.
  const int value = ready && !g_launch_blocked ? 1 : 0;
  static char offer[kOfferArea];
  offer[0] = 0;
  if (lobby_has_mod_offer_supplier() && append_mod_offer(offer, sizeof offer) == 0)
    fprintf(stderr,
            "%scould not announce the installed mod set (too large); the host will see this peer as having none\n",
            kTag);
  static char msg[kLobbyMaxMessage + 1];
  // If the message does not fit with the offer, it is built again without it: the room then still
  // learns the ready state. The buffers are static, so this must not run on two threads at once.
  if (lobby_msg_set_ready(msg, sizeof msg, value, offer[0] ? offer : nullptr) <= 0 &&
      lobby_msg_set_ready(msg, sizeof msg, value, nullptr) <= 0)
    return -1;
  s_ready_sent = value;
  return queue_send(msg);
}

// On entering a room the first announcement goes out in any case, even as not ready while the
// launch is blocked. Later calls do nothing when the player is already ready, is a spectator, is
// blocked or has left the room.
void lobby_auto_ready(int entered) {
  if (entered) {
    s_ready_sent = -1;
  } else if (!g_lc.in_room || g_lc.local_ready || g_lc.join.local_spectator || g_launch_blocked) {
    return;
  }
  // A server that answers every announcement with an update would otherwise be
  // answered again, for ever.
  if (s_ready_sent == (g_launch_blocked ? 0 : 1)) return;
  send_set_ready(1);
  flush_pending();
}

// Counts the files of the plan that the member itself lists in nf. With f "a,b" and nf "b" for
// package P the result is 1 and the text "P/b"; more entries are joined with ";". A package the
// member lacks entirely is not counted here but by lacking_count.
int member_files_missing_count(int i, char* text, size_t cap) {
  if (text && cap) text[0] = 0;
  // The index is tested first because offered_rows reads the array with it unchecked.
  if (i < 0 || i >= VORN_LOBBY_MAX_MEMBERS || plan_rows() == 0 || offered_rows(i) == 0) return 0;
  int count = 0;
  for (int r = 0; r < plan_rows(); r++) {
    const VornModRow& plan = g_lc.caps.mod_plan[r];
    const VornModRow* mine = offered(i, plan.id);
    if (!mine || !mine->nf[0]) continue;
    for (const char* p = plan.f; *p;) {
      const char* comma = strchr(p, ',');
      const size_t n = comma ? (size_t)(comma - p) : strlen(p);
      if (n > 0 && list_has(mine->nf, p, n)) append(text, cap, count++ ? ";" : "", plan.id, p, n);
      if (!comma) break;
      p = comma + 1;
    }
  }
  return count;
}

extern "C" {

int vorn_lobby_match_blocked_by_unready(char* name, int capacity) {
  fill(name, capacity > 0 ? (size_t)capacity : 0, "");
  if (!g_lc.in_room || member_rows() == 0) return 0;
  int count = 0;
  for (int i = 0; i < member_rows(); i++) {
    const VornLobbyMember& m = g_lc.members[i];
    // Spectators and the local player do not hold up a start.
    if (!is_other(m) || m.spectator || m.ready) continue;
    if (count++ == 0) fill(name, capacity > 0 ? (size_t)capacity : 0, m.display_name);
  }
  return count;
}

// The result is the sum of missing packages over the members, not the number of members. Two
// members lacking 2 and 1 give 3, and both name and mod describe the first of them.
int vorn_lobby_match_blocked_by_mods(char* name, int name_capacity, char* mod, int mod_capacity) {
  const size_t ncap = name_capacity > 0 ? (size_t)name_capacity : 0;
  const size_t mcap = mod_capacity > 0 ? (size_t)mod_capacity : 0;
  fill(name, ncap, "");
  fill(mod, mcap, "");
  if (!g_lc.in_room || member_rows() == 0 || plan_rows() == 0) return 0;
  int sum = 0;
  for (int i = 0; i < member_rows(); i++) {
    const VornLobbyMember& m = g_lc.members[i];
    if (!is_other(m)) continue;
    int first = 0;
    const int n = lacking_count(i, &first);
    if (n <= 0) continue;
    if (sum == 0) {
      fill(name, ncap, m.display_name);
      if (mod && mcap)
        snprintf(mod, mcap, "%s@%s", g_lc.caps.mod_plan[first].id, g_lc.caps.mod_plan[first].ver);
    }
    sum += n;
  }
  return sum;
}

// Finds the local player's own row in the member list. 0 also comes back when there is no plan or
// that row is not there yet.
int vorn_lobby_local_missing_mods(void) {
  if (plan_rows() == 0 || !g_lc.player_id[0]) return 0;
  for (int i = 0; i < member_rows(); i++)
    if (!is_other(g_lc.members[i])) return lacking_count(i, nullptr);
  return 0;
}

int vorn_lobby_match_blocked_by_files(char* name, int name_capacity, char* file, int file_capacity) {
  const size_t ncap = name_capacity > 0 ? (size_t)name_capacity : 0;
  const size_t fcap = file_capacity > 0 ? (size_t)file_capacity : 0;
  fill(name, ncap, "");
  fill(file, fcap, "");
  if (!g_lc.in_room || member_rows() == 0 || plan_rows() == 0) return 0;
  int sum = 0;
  char text[kFileText];
  for (int i = 0; i < member_rows(); i++) {
    const VornLobbyMember& m = g_lc.members[i];
    if (!is_other(m) || m.spectator) continue;
    const int n = member_files_missing_count(i, text, sizeof text);
    if (n <= 0) continue;
    if (sum == 0) {
      fill(name, ncap, m.display_name);
      // Keeps only the first entry: "P/a;P/b" gives "P/a".
      if (file && fcap) snprintf(file, fcap, "%.*s", (int)strcspn(text, ";"), text);
    }
    sum += n;
  }
  return sum;
}

// Returns 0 when there is nothing to judge, such as no plan or no such member, with both counts at
// 0. A return of 1 means the counts are meaningful, even if they are 0.
int vorn_lobby_member_mod_readiness(int i, int* mods, int* files, char* text, int capacity) {
  if (mods) *mods = 0;
  if (files) *files = 0;
  const size_t cap = capacity > 0 ? (size_t)capacity : 0;
  fill(text, cap, "");
  if (i < 0 || !g_lc.in_room || i >= g_lc.member_count || plan_rows() == 0) return 0;
  if (mods) *mods = i < VORN_LOBBY_MAX_MEMBERS ? lacking_count(i, nullptr) : 0;
  const int n = member_files_missing_count(i, text, cap);
  if (files) *files = n;
  return 1;
}

int vorn_lobby_set_ready(int ready) {
  if (!connected_in_room() || send_set_ready(ready) != 0) return -1;
  flush_pending();
  return 0;
}

void vorn_lobby_set_launch_blocked(int blocked) {
  const int value = blocked ? 1 : 0;
  // Repeating the same value sends nothing.
  if (value == g_launch_blocked) return;
  // Has to be set before send_set_ready runs, which reads it: with the old value still there,
  // lifting the block would announce not ready.
  g_launch_blocked = value;
  fprintf(stderr, "%s%s\n", kTag,
          value ? "no bootable game image; announcing not ready" : "game image ready; announcing ready");
  // Outside a room only the flag changes; lobby_auto_ready takes it into account on entering one.
  if (!connected_in_room() || g_lc.join.local_spectator) return;
  send_set_ready(value ? 0 : 1);
  flush_pending();
}

int vorn_lobby_launch_blocked(void) { return g_launch_blocked; }

// The checks stop at the first obstacle, in the order packages, files, own game image, readiness.
// A member who lacks a package and is also not ready is thus reported as "peer_needs_mods".
int vorn_lobby_request_start(const VornMatchCaps* caps) {
  if (!connected_in_room() || !g_lc.is_host) return -1;
  char name[kNameText], detail[kFileText];
  VornLobbyJoinInfo& j = g_lc.join;
  if (vorn_lobby_match_blocked_by_mods(name, sizeof name, detail, sizeof detail) > 0) {
    lobby_copy(j.last_error, sizeof j.last_error, "peer_needs_mods");
    fprintf(stderr,
            "%snot starting -- %s does not have %s (and possibly more). They can download it from you in the lobby.\n",
            kTag, name[0] ? name : "a player", detail[0] ? detail : "a required mod");
    return -1;
  }
  if (vorn_lobby_match_blocked_by_files(name, sizeof name, detail, sizeof detail) > 0) {
    lobby_copy(j.last_error, sizeof j.last_error, "peer_needs_files");
    fprintf(stderr, "%snot starting -- %s has not selected the files %s needs (and possibly more).\n", kTag,
            name[0] ? name : "a player", detail[0] ? detail : "a required mod");
    return -1;
  }
  if (g_launch_blocked) {
    lobby_copy(j.last_error, sizeof j.last_error, "local_not_ready");
    fprintf(stderr, "%snot starting -- this peer has no bootable game image.\n", kTag);
    return -1;
  }
  if (vorn_lobby_match_blocked_by_unready(name, sizeof name) > 0) {
    lobby_copy(j.last_error, sizeof j.last_error, "peer_not_ready");
    fprintf(stderr, "%snot starting -- %s is not ready (no game image selected, or still settling).\n", kTag,
            name[0] ? name : "a player");
    return -1;
  }
  if (caps && caps->valid) g_lc.caps = *caps;
  static char member[kCapsArea];
  caps_json_build(member, sizeof member, caps, "start");
  static char msg[kLobbyMaxMessage + 1];
  if (lobby_msg_start(msg, sizeof msg, member[0] ? member : nullptr) <= 0) return -1;
  if (queue_send(msg) != 0) return -1;
  flush_pending();
  return 0;
}

}  // extern "C"

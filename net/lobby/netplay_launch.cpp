// The start request and the launch: the LAN room's own start with its session
// ids, the launch noticed (LAN start over Direct IP or the lobby file, or the
// lobby's launch message), lobby seats planned into session slots, and the
// 248-byte launch block filled for an online or a LAN match, or refused.
#include <stdio.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "net/lobby/netplay_bridge_slots.h"

namespace {

// Turns a start into a filled launch block, in two stages: cb_launch_pending notices the start,
// and cb_fill_launch later copies the result out. A LAN start is prepared early, by arm_lan_launch
// into g_lan_launch from the room record; an online one is built at fill time from the client's
// join data, settings and member list. Both use plan_session_slots, so peers given the same seats
// and host get the same table. A valid LAN launch takes precedence, and a refused fill returns 0
// with an error code or a log line.
constexpr uint32_t kNoRtt = 0xFFFFFFFFu;

// The session id last refused, plus one (0: none), so each refusal is logged
// once however often the launcher asks again.
uint32_t s_refused_plus_one;

void copy_text(char* dst, size_t cap, const char* src) { snprintf(dst, cap, "%s", src ? src : ""); }

// When the game lists no variants, only id 0 is accepted.
bool variant_listed(int32_t id) {
  if (!g_h.session_variants || g_h.session_variant_count <= 0) return id == 0;
  for (int i = 0; i < g_h.session_variant_count; i++)
    if (g_h.session_variants[i].id == id) return true;
  return false;
}

// 0 when the local set matches the host's plan (or the plan is empty), else
// the refusal code.
const char* mods_refusal(const VornMatchCaps* caps) {
  if (!caps || !caps->mod_set[0]) return nullptr;
  // An empty plan passes even without a mod table, but a named set needs one that can check it.
  // Passing it unchecked would let peers start with different mods.
  if (!g_mods || !g_mods->check_set) return "mods_unsupported";
  // 1,024 bytes hold the longest plan, 1,022 characters, plus the closing line break and the
  // terminator. The reason text is not passed on; callers get only the code.
  char plan[1024], reason[160] = "";
  mod_plan_lines(caps->mod_set, plan, sizeof plan);
  return g_mods->check_set(g_mods->user, plan, reason, sizeof reason) != 0 ? "mod_set_mismatch" : nullptr;
}

void fill_plan(RecompLauncherCNetplayLaunch* out, const SessionSlotPlan& plan) {
  out->local_slot = plan.local_slot;
  out->slot_mask = plan.slot_mask;
  out->slot_plan_valid = 1;
  memcpy(out->slot_seat, plan.slot_seat, sizeof out->slot_seat);
  out->slot_seat_end = plan.end;
}

// Either sign of a joiner is enough: a guest name in the room record or a guest on the Direct IP
// host.
bool joiner_seated(void) {
  return g_lan_room.guest_player_name[0] != 0 || (g_direct_host && vorn_lan_direct_host_has_guest(g_direct_host));
}

// The sync step runs before the check, so the check sees the set it leaves behind. A refusal sets
// the error but leaves g_lan_launch armed.
int fill_lan(RecompLauncherCNetplayLaunch* out) {
  mod_set_sync_step();
  const char* code = mods_refusal(room_caps());
  if (!code && !variant_listed(g_lan_launch.session_variant)) code = "unsupported_session_variant";
  if (code) {
    vurida_zazplay_host_set_runtime_error(code);
    return 0;
  }
  *out = g_lan_launch;
  // Arming does not set these counts; a LAN match is two players with no server relay.
  out->server_input_relay = 0;
  out->slot_count = 2;
  out->player_count = 2;
  return 1;
}

int fill_online(RecompLauncherCNetplayLaunch* out) {
  VornLobbyJoinInfo j;
  memset(&j, 0, sizeof j);
  if (!vorn_lobby_try_fill_launch(&j)) return 0;
  const VornMatchCaps* lobby_caps = vorn_lobby_match_caps();
  if (!lobby_caps || !lobby_caps->valid) return 0;
  // Works on a copy, so the settings checked here are the same ones handed to the launch_filled
  // hook at the end.
  VornMatchCaps caps = *lobby_caps;
  const uint32_t id = (uint32_t)j.session_id;
  if (!variant_listed((int32_t)caps.session_variant)) {
    refuse_launch(id, "unsupported_session_variant", "the host selected a connection type this build cannot run");
    return 0;
  }
  if (!g_mods && (caps.mod_count > 0 || caps.mod_set[0])) {
    refuse_launch(id, "mods_unsupported", "the host requires mods and this build has no mod support");
    return 0;
  }
  mod_set_sync_step();
  if (mods_refusal(room_caps())) {
    refuse_launch(id, "mod_set_mismatch", "the host's mod configuration could not be matched");
    return 0;
  }
  // The first 12 bytes keep the caller's values; all later fields start at zero, so those not set
  // below have a known value.
  memset((char*)out + 12, 0, sizeof *out - 12);
  out->valid = 1;
  out->local_slot = j.local_slot;
  out->input_player = g_h.input_player;
  out->session_id = id;
  out->input_delay = clamp_input_delay(caps.input_delay);
  out->input_prediction = map_input_prediction(caps.input_prediction);
  out->rollback = caps.rollback != 0;
  out->session_variant = (int32_t)caps.session_variant;
  out->force_turn = caps.force_turn != 0;
  out->server_input_relay = j.input_relay != 0;
  out->transport_host = j.transport_host != 0;
  out->ice_launch = j.ice_launch != 0;

  const int cap = bridge_online_cap();
  // The join data's slot count is preferred, then the lobby's, each only if at least 2 and capped;
  // otherwise 2. With a cap of 4, a max_slots of 8 gives 4.
  int slots = j.max_slots >= 2 ? std::min(j.max_slots, cap) : g_lobby_max_slots >= 2 ? std::min(g_lobby_max_slots, cap) : 2;
  out->slot_count = slots;
  out->player_count = j.player_count >= 1 ? j.player_count : slots;
  out->spectator = j.local_spectator != 0;
  out->host_spectates = j.host_spectates != 0;
  if (out->host_spectates) {
    // A gallery host needs session slot 0 without having a seat. That cannot be expressed when
    // slots are seats, so the launch is refused.
    if (g_h.slots_are_seats == 1) {
      refuse_launch(id, "host_spectates_unsupported",
                    "the host is in the gallery and this engine maps session slots to seats");
      return 0;
    }
    if (vorn_lobby_is_host()) {
      // The gallery host still runs slot 0, so it is treated as a participant and skips the
      // spectator relay path. The extra slot below makes room for it beside the players.
      out->local_slot = 0;
      out->spectator = 0;
    }
    out->slot_count++;
  }
  if (out->spectator) {
    // A spectator needs a relay slot of at least 1, since slot 0 belongs to the host in a packed
    // plan.
    int relay = vorn_lobby_local_wire_slot();
    if (relay < 1) {
      fprintf(stderr,
              "netplay: refusing to launch as a spectator - the host published no spectator relay slot "
              "(lobby seat %d)\n",
              j.local_slot);
      return 0;
    }
    out->spectator_relay_slot = relay;
  }

  int32_t seats[8];
  int n = 0, host_seat = -1, local_seat = out->spectator ? -1 : j.local_slot;
  const char* host_id = vorn_lobby_host_player_id();
  const char* me = vorn_lobby_player_id();
  for (int i = 0; i < vorn_lobby_member_count(); i++) {
    VornLobbyMember m;
    memset(&m, 0, sizeof m);
    // Only members in seats 0 to 7 enter the plan. A gallery host is skipped, so host_seat stays
    // -1: players in seats 0 and 1 then give slot 0 no seat, slot 1 seat 0 and slot 2 seat 1.
    if (!vorn_lobby_member_get(i, &m) || m.spectator || m.slot < 0 || m.slot > 7) continue;
    if (n < 8) seats[n++] = m.slot;
    if (host_id && host_id[0] && strcmp(m.player_id, host_id) == 0) host_seat = m.slot;
    if (!out->spectator && me && me[0] && strcmp(m.player_id, me) == 0) local_seat = m.slot;
  }
  const int local_is_host = vorn_lobby_is_host() && out->local_slot >= 0 && !out->spectator;
  SessionSlotPlan plan;
  plan_session_slots(seats, n, host_seat, local_seat, local_is_host, &plan);
  // fill_plan overwrites local_slot, and a spectator's plan has -1 there, so the earlier value is
  // saved and put back. For a player, -1 means no seat was found and the launch is refused.
  const int32_t local_slot = out->local_slot;
  fill_plan(out, plan);
  if (out->spectator) {
    out->local_slot = local_slot;
  } else if (plan.local_slot < 0) {
    refuse_launch(id, "not_in_seat_table", "this peer is not in the start's seat table");
    return 0;
  }
  // A larger player count survives only when slots are seats: 4 players against a plan of 2 stays
  // 4 there and becomes 2 when packed. slot_count is then raised if needed, so it is never below
  // player_count.
  if (!(g_h.slots_are_seats == 1 && out->player_count > plan.slot_count)) out->player_count = plan.slot_count;
  if (out->slot_count < out->player_count) out->slot_count = out->player_count;
  copy_text(out->local_bind, sizeof out->local_bind, j.local_bind);
  copy_text(out->peer_endpoint, sizeof out->peer_endpoint, j.peer_endpoint);
  if (g_h.launch_filled) g_h.launch_filled(g_h.user, &caps, out);
  return 1;
}

}  // namespace

// Multiplying by an odd constant keeps different ticks apart, so two starts in the same second get
// different seeds. The result stays below 2^30 and so fits the signed g_lan_session_last. Wall 0
// and tick 0 mix to 0 and return 1.
uint32_t lan_session_seed_id(uint32_t wall, uint32_t tick) {
  uint32_t seed = wall ^ (tick * 0x9E3779B1u);
  uint32_t x = seed ^ (seed >> 16);
  x *= 0x7FEB352Du;
  uint32_t id = (x & 0x3FFFFFFFu) ^ (x >> 15);
  // 0 means "no session" to every peer.
  return id ? id : 1;
}

uint32_t next_lan_session_id(void) {
  uint32_t last = (uint32_t)g_lan_session_last;
  if (last == 0) return lan_session_seed_id((uint32_t)time(nullptr), (uint32_t)bridge_now_ms());
  // Adding 1 to 0xFFFFFFFF would wrap to 0, so that case continues at 2.
  return last + 1 ? last + 1 : 2;
}

// Packed example: seats 0 and 1 with the host in seat 1 give slot 0 seat 1 and slot 1 seat 0, mask
// 3; the joiner gets local slot 1. With slots as seats, seats 0 and 3 keep their numbers, giving
// mask 9 and count 4, with slots 1 and 2 at -1.
void plan_session_slots(const int32_t* seats, int count, int host_seat, int local_seat, int local_is_host,
                        SessionSlotPlan* plan) {
  plan->local_slot = -1;
  plan->slot_count = 0;
  plan->slot_mask = 0;
  for (int32_t& s : plan->slot_seat) s = -1;
  plan->end = -1;
  bool taken[8] = {};
  for (int i = 0; seats && i < count; i++)
    if (seats[i] >= 0 && seats[i] < 8) taken[seats[i]] = true;
  if (g_h.slots_are_seats == 1) {
    for (int s = 0; s < 8; s++) {
      if (!taken[s]) continue;
      plan->slot_seat[s] = s;
      plan->slot_mask |= 1u << s;
      plan->slot_count = s + 1;
    }
    // A seat outside the table has no session slot: the launch refuses it.
    if (local_seat >= 0 && local_seat < 8 && taken[local_seat]) plan->local_slot = local_seat;
  } else {
    plan->slot_seat[0] = host_seat >= 0 && host_seat < 8 ? host_seat : -1;
    plan->slot_count = 1;
    if (local_is_host) plan->local_slot = 0;
    for (int s = 0; s < 8; s++) {
      if (!taken[s] || s == host_seat || plan->slot_count >= 8) continue;
      if (!local_is_host && s == local_seat) plan->local_slot = plan->slot_count;
      plan->slot_seat[plan->slot_count++] = s;
    }
    plan->slot_mask = plan->slot_count >= 32 ? 0xFFFFFFFFu : (1u << plan->slot_count) - 1;
  }
  // The minimum of 2 is applied after the mask is built, so a lone packed host has count 2 but
  // mask 1.
  if (plan->slot_count < 2) plan->slot_count = 2;
}

void refuse_launch(uint32_t session_id, const char* code, const char* text) {
  // Only the log line is limited to once per id; the error code and the clearing happen on each
  // call. Storing the id plus one lets session 0 be told apart from "none".
  if (s_refused_plus_one != session_id + 1) {
    fprintf(stderr, "netplay: refusing to launch session %u - %s\n", (unsigned)session_id, text);
    s_refused_plus_one = session_id + 1;
  }
  vurida_zazplay_host_set_runtime_error(code);
  vorn_lobby_clear_launch_pending();
}

void launch_reset_for_tests(void) { s_refused_plus_one = 0; }

void arm_lan_launch(void) {
  // The guest is told first, because the message goes out through the host object and the
  // transports are reset next.
  if (g_hosting_lan && g_direct_host) vorn_lan_direct_host_notify_start(g_direct_host, &g_lan_room);
  reset_lan_transports();
  g_lan_start_seen = 0;
  RecompLauncherCNetplayLaunch& l = g_lan_launch;
  memset((char*)&l + 4, 0, sizeof l - 4);
  l.valid = 1;
  const int h = g_lan_room.host_seat == 1 ? 1 : 0;
  // A LAN room has just seats 0 and 1, so the joiner has whichever the host does not. Each side
  // passes its own seat, and both build the same table.
  const int32_t seats[2] = {h, 1 - h};
  SessionSlotPlan plan;
  plan_session_slots(seats, 2, h, g_hosting_lan ? h : 1 - h, g_hosting_lan, &plan);
  fill_plan(&l, plan);
  l.input_player = g_h.input_player;
  l.session_id = g_lan_room.session_id ? g_lan_room.session_id : 1;
  l.session_variant = g_lan_room.session_variant;
  // A room delay below 2 counts as not set, and the lobby's own value is used instead.
  l.input_delay = clamp_input_delay(g_lan_room.input_delay >= 2 ? g_lan_room.input_delay : g_lobby_input_delay);
  l.rollback = g_lan_room.rollback != 0;
  l.input_prediction = map_input_prediction(g_lan_room.prediction);
  if (g_hosting_lan) {
    // The host listens on the port it announced: an endpoint ending in ":9000" binds 9000, and one
    // without a port binds 7777. The joiner binds port 0, which lets the system pick a free one.
    const char* colon = strrchr(g_lan_room.host_endpoint, ':');
    snprintf(l.local_bind, sizeof l.local_bind, "0.0.0.0:%s", colon && colon[1] ? colon + 1 : "7777");
  } else {
    copy_text(l.local_bind, sizeof l.local_bind, "0.0.0.0:0");
    copy_text(l.peer_endpoint, sizeof l.peer_endpoint,
              g_direct_peer_endpoint[0] ? g_direct_peer_endpoint : g_lan_room.host_endpoint);
  }
}

// Outside a LAN room the lobby decides. In one, a start without a joiner gives -1 and changes
// nothing.
int cb_request_start(void*, RecompLauncherCSettings* settings) {
  VornMatchCaps caps;
  default_caps(&caps, settings);
  if (!g_hosting_lan) return vorn_lobby_request_start(&caps);
  if (!joiner_seated()) return -1;
  g_lan_room.started = 1;
  uint32_t id = next_lan_session_id();
  // The id is remembered for the next start and put in the room record before publishing, so
  // readers that see the start also see its id.
  g_lan_session_last = (int32_t)id;
  g_lan_room.session_id = id;
  g_lan_room.session_variant = (int32_t)caps.session_variant;
  g_lan_room.input_delay = clamp_input_delay(g_lobby_input_delay);
  publish_lan_room();
  arm_lan_launch();
  return 0;
}

// This poll does work as well as answer: it runs the reopen and rejoin steps, then looks for a
// start. A valid LAN launch stops the search, so it is not armed twice.
int cb_launch_pending(void*) {
  direct_reopen_step();
  direct_rejoin_step();
  if (g_joined_direct && g_direct_guest && !g_lan_launch.valid) {
    uint32_t rtt = kNoRtt;
    int rc = vorn_lan_direct_guest_pump(g_direct_guest, &g_lan_room, &rtt);
    if (rc == 1) {
      g_lan_start_seen = 1;
      arm_lan_launch();
    } else {
      // The round trip is stored only if it was measured and fits a signed 32-bit value; otherwise
      // the last one stays.
      if (rc == 3 && rtt != kNoRtt && rtt <= 0x7FFFFFFFu) g_lan_guest_rtt_ms = (int32_t)rtt;
      if (g_lan_start_seen) arm_lan_launch();
    }
  } else if (g_joined_lan && !g_joined_direct && !g_hosting_lan && !g_lan_launch.valid) {
    VornLanRoom room;
    memset(&room, 0, sizeof room);
    // The file is read into a local record and copied over only once it shows a start, so a failed
    // read or a waiting room leaves g_lan_room alone.
    if (vorn_lan_lobby_read(lan_path(), bridge_title(), bridge_version(), &room) == 0 && room.started) {
      g_lan_room = room;
      arm_lan_launch();
    }
  }
  // While the room record still says started, a host with no valid launch arms one again on each
  // poll.
  if (g_hosting_lan && !g_lan_launch.valid && g_lan_room.started) arm_lan_launch();
  return g_lan_launch.valid || vorn_lobby_launch_pending() ? 1 : 0;
}

void cb_clear_launch_pending(void*) {
  memset(&g_lan_launch, 0, sizeof g_lan_launch);
  vorn_lobby_clear_launch_pending();
}

int cb_fill_launch(void*, RecompLauncherCNetplayLaunch* out) {
  if (!out) return 0;
  const int filled = g_lan_launch.valid ? fill_lan(out) : fill_online(out);
  // A refusal can come after the block was half written; a caller that looks
  // at valid must not find a launch that was refused.
  if (!filled) memset(out, 0, sizeof *out);
  return filled;
}

// What the lobby hands a match and passes between members: the ICE agents the
// host ICE checker connected during the room (taken once, or destroyed after a
// minute), the signal channel and the game's ring of match signals, the TURN
// credentials with their expiry, the relay preferences, and the pump's updates
// of the host relay driver and the host ICE checker from the room.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/lobby/lobby_internal.h"
#include "net/transport/ice_host_check.h"
#include "net/transport/vorn_host_relay.h"

LobbyIceHandover g_il;

namespace {

const char kTag[] = "vorn_lobby: ";
constexpr int kTurnDefaultPort = 3478;
constexpr uint32_t kTurnDefaultTtl = 86400;
constexpr int64_t kTurnRefreshMarginS = 60;

int32_t s_relay_host_pref = 1;
int32_t s_relay_via_ice = 1;

void copy_text(char* dst, size_t size, const char* src) { snprintf(dst, size, "%s", src ? src : ""); }

void destroy_held(void) {
  for (int i = 0; i < g_il.seat_count && i < 8; i++) vorn_host_ice_destroy_agent(g_il.seats[i].agent);
  vorn_host_ice_destroy_agent(g_il.guest_agent);
}

// Zeroes everything before the error text.
void clear_record(void) {
  char error[sizeof g_il.error];
  memcpy(error, g_il.error, sizeof error);
  memset(&g_il, 0, sizeof g_il);
  memcpy(g_il.error, error, sizeof error);
}

void set_error(const char* fmt, const char* a, int b) {
  snprintf(g_il.error, sizeof g_il.error, fmt, a, b);
}

const VornLobbyMember* member_by_id(const char* player_id) {
  if (!player_id || !player_id[0]) return nullptr;
  for (int i = 0; i < g_lc.member_count && i < VORN_LOBBY_MAX_MEMBERS; i++)
    if (strcmp(g_lc.members[i].player_id, player_id) == 0) return &g_lc.members[i];
  return nullptr;
}

int64_t wall_s(void) { return (int64_t)(vorn_os_wall_ms() / 1000u); }

// 1..65535 after the last ':' of a bind, else 0.
uint16_t bind_port(const char* bind) {
  const char* colon = bind ? strrchr(bind, ':') : nullptr;
  if (!colon || !colon[1]) return 0;
  long v = 0;
  for (const char* p = colon + 1; *p; p++) {
    if (*p < '0' || *p > '9' || v > 65535) return 0;
    v = v * 10 + (*p - '0');
  }
  return v >= 1 && v <= 65535 ? (uint16_t)v : 0;
}

// The room as both drivers want it: connected, in a room, no launch pending,
// not a spectator, with valid caps.
bool seated_in_room(void) {
  if (!lobby_is_connected() || !g_lc.in_room || g_lc.launch_pending || !g_lc.caps.valid) return false;
  const VornLobbyMember* me = member_by_id(g_lc.player_id);
  return !(me && me->spectator) && !g_lc.join.local_spectator;
}

int host_relay_send(const char* json, void*) {
  if (!lobby_is_connected() || !g_lc.in_room) return -1;
  return queue_send(json) == 0 ? 0 : -1;
}

void host_ice_send_signal(const char* player_id, uint32_t lobby_type, uint32_t generation, const char* text, void*) {
  vorn_lobby_send_signal_to(player_id, (int)lobby_type, (int)generation, text);
}

}  // namespace

// ---- The hand-over ------------------------------------------------------------------

void ice_launch_discard(void) {
  destroy_held();
  clear_record();
}

void ice_launch_discard_all(void) {
  destroy_held();
  memset(&g_il, 0, sizeof g_il);
}

void ice_launch_capture(void) {
  destroy_held();
  memset(&g_il, 0, sizeof g_il);
  g_il.is_host = g_lc.is_host ? 1 : 0;
  g_il.capture_ms = vorn_os_monotonic_ms();
  if (!g_host_ice) {
    copy_text(g_il.error, sizeof g_il.error,
              "no ICE agents exist (this build cannot run ICE, or the room was not seated)");
  } else if (g_il.is_host) {
    for (int i = 0; i < g_lc.member_count && i < VORN_LOBBY_MAX_MEMBERS; i++) {
      const VornLobbyMember& m = g_lc.members[i];
      if (m.spectator || !m.player_id[0] || strcmp(m.player_id, g_lc.player_id) == 0) continue;
      if (g_il.seat_count >= 8) {
        copy_text(g_il.error, sizeof g_il.error, "too many guests for the ICE hub");
        break;
      }
      VornIceAgent* agent = vorn_host_ice_take_completed(g_host_ice, m.player_id);
      if (!agent) {
        set_error("\"%s\" (seat %d) is not connected over ICE", m.display_name[0] ? m.display_name : m.player_id,
                  m.slot);
        break;
      }
      VornIceHubSeat& seat = g_il.seats[g_il.seat_count++];
      seat.slot = m.slot;
      copy_text(seat.player_id, sizeof seat.player_id, m.player_id);
      seat.agent = agent;
    }
    if (!g_il.error[0] && g_il.seat_count == 0) copy_text(g_il.error, sizeof g_il.error, "no guest is seated");
  } else {
    g_il.guest_agent = vorn_host_ice_take_completed(g_host_ice, g_lc.host_player_id);
    // The host's agent may finish its checks before this one does: the guest
    // waits for its own as long as the host waits for the guest.
    if (!g_il.guest_agent && g_lc.host_player_id[0]) {
      g_il.waiting = 1;
      g_il.wait_deadline_ms = g_il.capture_ms + VORN_LOBBY_ICE_CONNECT_BUDGET_MS;
      return;
    }
    if (!g_il.guest_agent)
      copy_text(g_il.error, sizeof g_il.error, "this client is not connected to the host over ICE");
  }
  if (g_il.error[0]) {
    ice_launch_discard();
    return;
  }
  g_il.pending = 1;
}

void ice_launch_refuse(void) {
  lobby_copy(g_lc.join.last_error, sizeof g_lc.join.last_error, "ice_not_connected");
  g_lc.launch_pending = 0;
  fprintf(stderr, "%slaunch refused - %s\n", kTag, g_il.error);
  // The host accepted its side of this launch; without word it would wait for
  // this guest until its own budget runs out.
  if (!g_lc.is_host && g_lc.host_player_id[0])
    vorn_lobby_send_signal_to(g_lc.host_player_id, kLobbySigLaunchRefused, 0, g_il.error);
}

void lobby_ice_wait_step(void) {
  if (!g_il.waiting) return;
  if (!g_lc.in_room || g_lc.is_host) {
    ice_launch_discard();
    return;
  }
  const uint64_t now = vorn_os_monotonic_ms();
  VornIceAgent* agent = g_host_ice ? vorn_host_ice_take_completed(g_host_ice, g_lc.host_player_id) : nullptr;
  if (agent) {
    g_il.waiting = 0;
    g_il.guest_agent = agent;
    g_il.pending = 1;
    // The match has the whole minute from here to take it.
    g_il.capture_ms = now;
    g_lc.join.valid = 1;
    g_lc.join.last_error[0] = 0;
    g_lc.launch_pending = 1;
    fprintf(stderr, "%sthe ICE connection to the host is up; the launch goes ahead\n", kTag);
    return;
  }
  if (now < g_il.wait_deadline_ms) return;
  g_il.waiting = 0;
  copy_text(g_il.error, sizeof g_il.error, "this client is not connected to the host over ICE");
  ice_launch_refuse();
}

void lobby_on_launch_refused(const char* from_player_id, const char* text) {
  const VornLobbyMember* m = member_by_id(from_player_id);
  // Only a seated guest of this host's ICE launch can call it off.
  if (!g_lc.is_host || !g_lc.join.ice_launch || !m || m->spectator || strcmp(m->player_id, g_lc.player_id) == 0)
    return;
  snprintf(g_lc.launch_refusal, sizeof g_lc.launch_refusal, "\"%s\" (seat %d) refused the launch: %s",
           m->display_name[0] ? m->display_name : m->player_id, m->slot, text && text[0] ? text : "no reason given");
  fprintf(stderr, "%s%s\n", kTag, g_lc.launch_refusal);
  if (g_lc.launch_pending) {
    // Not taken by the launcher yet: the launch ends here.
    g_lc.launch_pending = 0;
    ice_launch_discard();
  }
  lobby_copy(g_lc.join.last_error, sizeof g_lc.join.last_error, "ice_not_connected");
}

// ---- Members and signals ------------------------------------------------------------

int member_slot_for_player(const char* player_id) {
  const VornLobbyMember* m = member_by_id(player_id);
  return m ? m->slot : -1;
}

int member_is_spectator(const char* player_id) {
  const VornLobbyMember* m = member_by_id(player_id);
  return m && m->spectator ? 1 : 0;
}

int ice_signal_is_for_us(int type, const char* sender_id) {
  const char* from = sender_id ? sender_id : "";
  if (type < 1 || type > 6) {
    // Only the room's other members reach the game at all; what they send is
    // bounded by their share of the queue.
    if (from[0] && member_by_id(from) && strcmp(from, g_lc.player_id) != 0) return 1;
    fprintf(stderr, "%sdropping signal type=%d from \"%s\" \xE2\x80\x94 not another member of this room\n", kTag,
            type, from);
    return 0;
  }
  if (g_lc.player_id[0] && member_is_spectator(g_lc.player_id)) {
    fprintf(stderr, "%sdropping ICE signal type=%d \xE2\x80\x94 this build is spectating and negotiates with nobody\n",
            kTag, type);
    return 0;
  }
  if (sender_id && sender_id[0] && member_is_spectator(sender_id)) {
    fprintf(stderr,
            "%sdropping ICE signal type=%d from a spectator \xE2\x80\x94 the gallery does not negotiate with a "
            "player's agent\n",
            kTag, type);
    return 0;
  }
  // The match's agents speak only with their own peer: a guest with the host, the
  // host with a seated guest. Any other member could otherwise restart them.
  bool allowed;
  if (g_lc.is_host) {
    const VornLobbyMember* m = member_by_id(from);
    allowed = m && !m->spectator && strcmp(from, g_lc.player_id) != 0;
  } else {
    allowed = g_lc.host_player_id[0] && strcmp(from, g_lc.host_player_id) == 0 && member_by_id(from);
  }
  if (!allowed) {
    fprintf(stderr, "%sdropping ICE signal type=%d from \"%s\" \xE2\x80\x94 not this match's peer\n", kTag, type, from);
    return 0;
  }
  return 1;
}

namespace {

// The oldest queued entry, of that sender only when from is not null.
LobbySignal* oldest_signal(LobbySignalQueue& q, const char* from) {
  LobbySignal* found = nullptr;
  for (LobbySignal& e : q.entries) {
    if (!e.seq || (from && strcmp(e.from, from) != 0)) continue;
    if (!found || e.seq < found->seq) found = &e;
  }
  return found;
}

int signals_held_by(const LobbySignalQueue& q, const char* from) {
  int n = 0;
  for (const LobbySignal& e : q.entries)
    if (e.seq && strcmp(e.from, from) == 0) n++;
  return n;
}

// The entry that makes room for a sender: its own oldest when it has used its
// share; in a full queue the oldest of whoever holds the most (the sender's
// own when it is among them), so one member's burst thins out its own signals
// before anyone else's. Null when a free entry is to be used.
LobbySignal* signal_to_drop(LobbySignalQueue& q, const char* from, int share) {
  const int own = signals_held_by(q, from);
  if (own >= share) return oldest_signal(q, from);
  if (q.count < kLobbySignalSlots) return nullptr;
  const LobbySignal* largest = nullptr;
  int most = 0;
  for (const LobbySignal& e : q.entries) {
    if (!e.seq) continue;
    const int n = signals_held_by(q, e.from);
    if (n > most) {
      most = n;
      largest = &e;
    }
  }
  if (own > 0 && own == most) return oldest_signal(q, from);
  return largest ? oldest_signal(q, largest->from) : oldest_signal(q, nullptr);
}

}  // namespace

int enqueue_signal(int type, int flag, const char* text, const char* sender_id) {
  const bool match = type >= 1 && type <= 6;
  LobbySignalQueue& q = match ? g_lc.match_signals : g_lc.other_signals;
  char from[sizeof q.entries[0].from];
  copy_text(from, sizeof from, sender_id);
  // The match's peers may fill the whole of their queue; in the other one no
  // member can push out what the others sent.
  LobbySignal* e = signal_to_drop(q, from, match ? kLobbySignalSlots : kLobbySignalShare);
  if (e) {
    e->seq = 0;
    q.count--;
  } else {
    for (LobbySignal& free_entry : q.entries)
      if (!free_entry.seq) {
        e = &free_entry;
        break;
      }
    if (!e) return q.count;  // not reached: a queue below its size has a free entry
  }
  e->type = type;
  e->flag = flag;
  copy_text(e->text, sizeof e->text, text);
  copy_text(e->from, sizeof e->from, from);
  e->seq = ++g_lc.sig_seq;
  q.count++;
  return q.count;
}

int lobby_signal_count(void) { return g_lc.match_signals.count + g_lc.other_signals.count; }

void lobby_signals_clear(void) {
  memset(&g_lc.match_signals, 0, sizeof g_lc.match_signals);
  memset(&g_lc.other_signals, 0, sizeof g_lc.other_signals);
}

// ---- TURN credentials ---------------------------------------------------------------

void lobby_turn_clear_expired(void) {
  VornLobbyTurnCredentials& t = g_lc.turn;
  if (!t.valid) return;
  const int64_t now = wall_s();
  if (now < t.received_s || now - t.received_s >= (int64_t)t.lifetime_s) memset(&t, 0, sizeof t);
}

void lobby_turn_send_request(void) {
  char msg[64];
  if (lobby_msg_get_turn_credentials(msg, sizeof msg) > 0) queue_send(msg);
  g_lc.turn.requested = 1;
}

void lobby_turn_on_answer(const JsonObj& msg) {
  VornLobbyTurnCredentials& t = g_lc.turn;
  memset(&t, 0, sizeof t);
  if (!msg.flag("ok", 0)) {
    char error[64] = "";
    msg.str("error", error, sizeof error);
    fprintf(stderr,
            "%sturn_credentials failed (%s) \xE2\x80\x94 ICE will be STUN-only unless the engine's TURN override is "
            "set\n",
            kTag, error[0] ? error : "unknown");
    return;
  }
  msg.str("stun_host", t.stun_host, sizeof t.stun_host);
  msg.str("turn_host", t.turn_host, sizeof t.turn_host);
  msg.str("username", t.user, sizeof t.user);
  msg.str("password", t.credential, sizeof t.credential);
  t.stun_port = msg.num("stun_port", kTurnDefaultPort);
  t.turn_port = msg.num("turn_port", kTurnDefaultPort);
  const int ttl = msg.num("ttl_secs", (int)kTurnDefaultTtl);
  t.lifetime_s = ttl > 0 ? (uint32_t)ttl : 0;
  if (!t.turn_host[0] || !t.user[0] || !t.credential[0]) {
    fprintf(stderr, "%sturn_credentials ok but incomplete fields\n", kTag);
    // Nothing of a half answer is kept, least of all a credential.
    memset(&t, 0, sizeof t);
    return;
  }
  t.valid = 1;
  t.received_s = wall_s();
  // The user name may be logged; the credential never is.
  fprintf(stderr, "%sturn_credentials ok stun=%s:%d turn=%s:%d user=%s ttl=%us\n", kTag,
          t.stun_host[0] ? t.stun_host : "(none)", t.stun_port, t.turn_host, t.turn_port, t.user, t.lifetime_s);
}

// ---- The pump's driver updates ------------------------------------------------------

void lobby_host_relay_update(void) {
  const char* bind = g_lc.local_bind[0] ? g_lc.local_bind : g_lc.join.local_bind;
  const uint16_t port = bind_port(bind);
  VornHostRelayConfig cfg = {};
  cfg.enabled = seated_in_room() && g_lc.caps.relay_host && !g_lc.caps.relay_via_ice ? 1u : 0u;
  cfg.is_host = g_lc.is_host ? 1u : 0u;
  if (cfg.is_host && port == 0) cfg.enabled = 0;
  cfg.port = port;
  // The host's own endpoint: a relay launch puts the relay's in the join record.
  cfg.host_endpoint = g_lc.host_direct_endpoint;
  cfg.send_json = host_relay_send;
  vorn_host_relay_update(g_host_relay, &cfg);
}

void lobby_host_ice_update(void) {
  if (g_il.pending && vorn_os_monotonic_ms() - g_il.capture_ms > kLobbyIceHandoverMs) {
    fprintf(stderr, "%sthe ICE hand-over was not taken within 60 s; its agents are closed\n", kTag);
    ice_launch_discard();
  }
  VornHostIceSeat peers[VORN_HOST_ICE_PEERS];
  int peer_count = 0;
  const int own_slot = member_slot_for_player(g_lc.player_id);
  bool enabled = seated_in_room() && g_lc.caps.relay_via_ice && own_slot >= 0;
  for (int i = 0; enabled && i < g_lc.member_count && i < VORN_LOBBY_MAX_MEMBERS; i++) {
    const VornLobbyMember& m = g_lc.members[i];
    if (g_lc.is_host) {
      if (m.spectator || !m.player_id[0] || strcmp(m.player_id, g_lc.player_id) == 0) continue;
      if (peer_count < VORN_HOST_ICE_PEERS) peers[peer_count++] = {m.player_id, m.slot};
    } else if (g_lc.host_player_id[0] && strcmp(m.player_id, g_lc.host_player_id) == 0) {
      peers[0] = {m.player_id, m.slot};
      peer_count = 1;
      break;
    }
  }
  if (!g_lc.is_host && peer_count == 0) enabled = false;
  lobby_turn_clear_expired();
  VornHostIceRoom room = {};
  room.enabled = enabled ? 1 : 0;
  room.is_host = g_lc.is_host ? 1 : 0;
  room.own_slot = own_slot;
  room.peers = peers;
  room.peer_count = peer_count;
  if (g_lc.turn.valid && g_lc.turn.stun_host[0]) {
    room.stun_host = g_lc.turn.stun_host;
    room.stun_port = (uint16_t)(g_lc.turn.stun_port > 0 && g_lc.turn.stun_port < 65536 ? g_lc.turn.stun_port
                                                                                           : kTurnDefaultPort);
  }
  room.send_signal = host_ice_send_signal;
  room.report_path = host_relay_send;
  vorn_host_ice_update(g_host_ice, &room);
}

// ---- The interface --------------------------------------------------------------------

extern "C" {

int vorn_lobby_send_signal_to(const char* to_player_id, int type, int flag, const char* text) {
  if (!lobby_is_connected() || !g_lc.in_room) return -1;
  // A member the last room snapshot no longer lists has left: the signal would
  // reach nobody (the server refuses it), so it is not sent. Whatever is still
  // on its way from before the snapshot is the server's to drop.
  if (to_player_id && to_player_id[0] && !member_by_id(to_player_id)) {
    fprintf(stderr, "%snot signalling \"%s\" (type %d): not in the room\n", kTag, to_player_id, type);
    return -1;
  }
  static char msg[kLobbyMaxMessage + 1];
  if (lobby_msg_signal(msg, sizeof msg, "signal", g_lc.join.lobby_id, to_player_id ? to_player_id : "", type, flag,
                       text ? text : "") < 0)
    return -1;
  if (!g_lc.upgraded) {
    queue_send(msg);
    return 0;
  }
  return ws_send(msg);
}

int vorn_lobby_send_signal(int type, int flag, const char* text) {
  return vorn_lobby_send_signal_to("", type, flag, text);
}

int vorn_lobby_poll_signal(int* type, int* flag, char* text, int capacity) {
  // The match's signals first: whatever the other queue holds cannot delay them.
  LobbySignalQueue* q = &g_lc.match_signals;
  LobbySignal* e = oldest_signal(*q, nullptr);
  if (!e) {
    q = &g_lc.other_signals;
    e = oldest_signal(*q, nullptr);
  }
  if (!e) return 0;
  if (type) *type = e->type;
  if (flag) *flag = e->flag;
  if (text && capacity > 0) snprintf(text, (size_t)capacity, "%s", e->text);
  e->seq = 0;
  q->count--;
  return 1;
}

int vorn_lobby_request_turn_credentials(void) {
  if (!lobby_is_connected()) return -1;
  lobby_turn_clear_expired();
  const VornLobbyTurnCredentials& t = g_lc.turn;
  if (t.valid && (int64_t)t.lifetime_s - (wall_s() - t.received_s) > kTurnRefreshMarginS) return 0;
  lobby_turn_send_request();
  return 0;
}

const VornLobbyTurnCredentials* vorn_lobby_turn_credentials(void) {
  lobby_turn_clear_expired();
  return &g_lc.turn;
}

int vorn_lobby_ice_take_hub(VornIceHubSeat* out, int capacity) {
  if (!out || capacity <= 0) return -1;
  if (!g_il.pending || !g_il.is_host) {
    if (!g_il.error[0]) copy_text(g_il.error, sizeof g_il.error, "no ICE hub handover is pending");
    return -1;
  }
  if (capacity < g_il.seat_count) {
    snprintf(g_il.error, sizeof g_il.error, "output array too small for %d seats", g_il.seat_count);
    return -1;
  }
  const int n = g_il.seat_count;
  memcpy(out, g_il.seats, sizeof(VornIceHubSeat) * (size_t)n);
  clear_record();
  return n;
}

struct VornIceAgent* vorn_lobby_ice_take_guest_agent(void) {
  if (g_il.pending && !g_il.is_host && g_il.guest_agent) {
    VornIceAgent* agent = g_il.guest_agent;
    clear_record();
    return agent;
  }
  if (!g_il.error[0]) copy_text(g_il.error, sizeof g_il.error, "no ICE guest handover is pending");
  return nullptr;
}

const char* vorn_lobby_ice_launch_error(void) { return g_il.error; }

const char* vorn_lobby_launch_refusal(void) { return g_lc.launch_refusal; }

void vorn_lobby_ice_discard(void) { ice_launch_discard(); }

int vorn_lobby_try_fill_launch(VornLobbyJoinInfo* out) {
  if (!out || !g_lc.launch_pending || !g_lc.join.local_bind[0]) return 0;
  if (g_lc.join.local_slot != 0 && !g_lc.join.peer_endpoint[0] && !g_lc.join.ice_launch) return 0;
  *out = g_lc.join;
  return 1;
}

int vorn_lobby_set_relay_host_pref(int flag) { return s_relay_host_pref = flag ? 1 : 0; }
int vorn_lobby_set_relay_via_ice(int flag) { return s_relay_via_ice = flag ? 1 : 0; }
int vorn_lobby_relay_host_pref(void) { return s_relay_host_pref; }
int vorn_lobby_relay_via_ice(void) { return s_relay_via_ice; }

int vorn_lobby_host_relay_status(struct VornHostRelayStatus* out) {
  if (!out) return 0;
  vorn_host_relay_status(g_host_relay, out);
  return out->role ? 1 : 0;
}

void vorn_lobby_host_relay_release_port(void) { vorn_host_relay_release_port(g_host_relay); }

int vorn_lobby_host_ice_status(struct VornHostIceStatus* out) {
  if (!out) return 0;
  vorn_host_ice_status(g_host_ice, out);
  return out->role ? 1 : 0;
}

}  // extern "C"

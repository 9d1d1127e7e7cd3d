// The session pump: ICE agents and the relay fallback, the receive dispatcher,
// the HELLO / READY / START connection state machine, keepalive, the common
// send path, BYE, and the liveness and disconnect queries.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/vorn_os.h"
#include "net/transport/vorn_session_internal.h"

namespace {

constexpr uint64_t kHelloMs = 100;
constexpr uint64_t kReadyMs = 100;
constexpr uint64_t kKeepaliveMs = 249;  // HELLO more than this long after the last one
constexpr uint64_t kDelaySyncMs = 49;
constexpr uint64_t kHelloAnswerMs = 100;  // the host answers guests' HELLOs at most this often
constexpr uint64_t kLateStartMs = 100;    // START for an observer of a running match at most this often
constexpr uint64_t kHubJoinMs = 5000;  // a learnt hub slot's sender must send READY within this
constexpr int kRecvBudget = 64;
constexpr int kRecvBudgetTransfer = 512;
constexpr uint64_t kNeverHeardFloorMs = 90000;
constexpr size_t kMaxTaggable = 1198;

// A decimal millisecond setting from the environment: unset or empty takes the
// default, so does a value outside lo..hi or with trailing junk.
uint64_t env_ms(const char* name, uint64_t lo, uint64_t hi, uint64_t def) {
  const char* v = getenv(name);
  if (!v || !*v) return def;
  char* end = nullptr;
  unsigned long long x = strtoull(v, &end, 10);
  if (end == v || *end != 0 || x < lo || x > hi) return def;
  return (uint64_t)x;
}

bool relay_fallback_disabled() {
  const char* v = getenv("VORN_ICE_NO_RELAY_FALLBACK");
  return v && *v && *v != '0';
}

uint64_t stamp(uint64_t now) { return now ? now : 1; }

void relay_fallback_check(VornSession* s, uint64_t now) {
  VornIceAgent* a = s->ice_agent;
  if (s->state == VORN_SESSION_RUNNING || vorn_ice_agent_relay_fallback_done(a) || vorn_ice_agent_is_force_relay(a) ||
      !vorn_ice_agent_has_turn(a) || relay_fallback_disabled())
    return;
  const uint64_t stall = env_ms("VORN_ICE_RELAY_FALLBACK_MS", 2000, 60000, 5000);
  const uint64_t priv = env_ms("VORN_ICE_RELAY_PRIVATE_MS", 1000, 30000, 2500);
  const uint64_t dead = env_ms("VORN_ICE_RELAY_DEAD_MS", 2000, 30000, 6000);
  const uint64_t early = priv < stall ? priv : stall;
  const uint64_t elapsed = (s->ice_start_ms == 0 || s->ice_start_ms > now) ? 0 : now - s->ice_start_ms;
  const int st = vorn_ice_agent_state(a);
  const bool only_private = vorn_ice_agent_remote_only_private(a) != 0;
  bool fall = false;
  if (st == VORN_ICE_FAILED) {
    fall = true;
  } else if (st == VORN_ICE_CONNECTED || st == VORN_ICE_COMPLETED) {
    if (s->last_rx_ms == 0 && s->transport_up_ms != 0 && now >= s->transport_up_ms &&
        now - s->transport_up_ms >= dead) {
      char kind[32] = {0};
      session_selected_pair(a, kind, sizeof kind, nullptr, 0, nullptr, 0);
      fall = kind[0] != 0 && strcmp(kind, "relay") != 0;
    }
  } else {
    fall = elapsed >= stall || (only_private && elapsed >= early);
  }
  if (!fall) return;
  if (only_private)
    fprintf(stderr,
            "vorn_ice: TURN fallback with RFC1918-only remotes so far \xE2\x80\x94 restarting force_relay so both sides "
            "can gather typ relay (early=%llums stall=%llums)\n",
            (unsigned long long)early, (unsigned long long)stall);
  else
    fprintf(stderr, "vorn_ice: TURN fallback after host/STUN stall (%llums) \xE2\x80\x94 restarting force_relay\n",
            (unsigned long long)stall);
  if (vorn_ice_agent_restart_force_relay(a) != 0) return;
  session_transport_to_single_agent(s);
  s->ice_start_ms = now;
  s->transport_up_ms = 0;
  s->state = VORN_SESSION_CONNECTING;
}

void pump_agents(VornSession* s) {
  const uint64_t now = session_now(s);
  if (s->hub_mask) {
    bool all = true, any = false;
    for (int slot = 1; slot < VORN_SESSION_HUB_SLOTS; slot++) {
      VornIceAgent* a = s->hub_agents[slot];
      if (!a) continue;
      any = true;
      vorn_ice_agent_poll(a);
      if (vorn_ice_agent_state(a) == VORN_ICE_COMPLETED) vorn_ice_agent_freeze(a);
      else all = false;
    }
    if (any && all && s->state == VORN_SESSION_CONNECTING) {
      s->state = VORN_SESSION_TRANSPORT_UP;
      s->last_hello_ms = 0;
      if (s->transport_up_ms == 0) s->transport_up_ms = stamp(now);
    }
  }
  if (s->ice_agent) {
    relay_fallback_check(s, now);
    VornIceAgent* a = s->ice_agent;
    vorn_ice_agent_poll(a);
    const int st = vorn_ice_agent_state(a);
    // With TURN the agent stays restartable until a datagram proves the path.
    if (st == VORN_ICE_COMPLETED && (!vorn_ice_agent_has_turn(a) || s->last_rx_ms != 0)) vorn_ice_agent_freeze(a);
    if (s->state == VORN_SESSION_CONNECTING && st == VORN_ICE_COMPLETED) {
      s->state = VORN_SESSION_TRANSPORT_UP;
      s->last_hello_ms = 0;
      if (s->transport_up_ms == 0) s->transport_up_ms = stamp(now);
    }
  }
}

// A guest names the delay it heads to (a pending change's), the host the one
// in effect.
void send_hello(VornSession* s, uint64_t now) {
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  const uint8_t d = !s->is_host && s->delay_pending ? s->pending_delay : s->delay;
  int n = vorn_proto_encode_hello(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->cfg.slot_count, d);
  send_raw(s, buf, n);
  s->last_hello_ms = stamp(now);
}

void send_start(VornSession* s) {
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  int n = vorn_proto_encode_start(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, 0);
  send_raw(s, buf, n);
}

// A LAN hub keeps the first address a slot's HELLO came from. One that sends
// no READY within 5 s is no guest finishing its join (a guest sends READY with
// its HELLO): the slot is released, so that a stranger's HELLO sent before the
// guest's cannot keep the guest out. Pinned slots are never released.
void release_silent_hub_slots(VornSession* s) {
  VornTransport& t = s->transport;
  if (t.kind != VORN_TRANSPORT_UDP || !t.hub) return;
  const uint64_t now = session_now(s);
  for (int slot = 1; slot < VORN_TRANSPORT_SLOTS; slot++) {
    if (!t.peer_known[slot] || ((t.hub_pinned_mask >> slot) & 1u)) {
      s->hub_learnt_ms[slot] = 0;
      continue;
    }
    if (!s->hub_learnt_ms[slot]) {
      s->hub_learnt_ms[slot] = stamp(now);
      s->hub_ready_seen[slot] = 0;
      continue;
    }
    if (s->hub_ready_seen[slot] || now < s->hub_learnt_ms[slot] || now - s->hub_learnt_ms[slot] < kHubJoinMs) continue;
    const uint8_t* ip = reinterpret_cast<const uint8_t*>(&t.peer_addr[slot].sin_addr.s_addr);
    fprintf(stderr, "tidewire: hub slot %d learnt from %u.%u.%u.%u:%u sent no READY within %u s — released\n", slot,
            ip[0], ip[1], ip[2], ip[3], (unsigned)ntohs(t.peer_addr[slot].sin_port), (unsigned)(kHubJoinMs / 1000));
    vorn_transport_forget_hub_peer(&t, slot);
    s->hub_learnt_ms[slot] = 0;
  }
}

bool due(uint64_t last, uint64_t now, uint64_t period) { return last == 0 || now < last || now - last >= period; }

void run_connection(VornSession* s) {
  const uint64_t now = session_now(s);
  if (s->state == VORN_SESSION_TRANSPORT_UP && due(s->last_hello_ms, now, kHelloMs)) send_hello(s, now);
  if (s->state != VORN_SESSION_TRANSPORT_UP && s->state != VORN_SESSION_HELLO_OK) return;
  if (due(s->last_ready_ms, now, kReadyMs)) {
    uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
    send_raw(s, buf, vorn_proto_encode_ready(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot));
    s->last_ready_ms = stamp(now);
  }
  if (!s->observer) s->ready[s->cfg.local_slot] = 1;
  bool all = true;
  for (uint32_t slot = 0; slot < s->cfg.slot_count; slot++) {
    if (!session_slot_expected(s, slot)) s->ready[slot] = 1;
    if (!s->ready[slot]) {
      all = false;
      break;
    }
  }
  if (all && s->is_host && !s->start_sent) {
    send_start(s);
    s->start_sent = 1;
    session_enter_running(s, 0);
  }
}

// An observer that speaks to a running match (one past the seats: its own
// slot, or its slot at the lobby's relay) missed START or came after it. It is
// told to start; its rollback driver then finds the players far ahead and
// asks the host for its state (the catch-up transfer).
void answer_late_observer(VornSession* s, uint32_t from) {
  if (!s->is_host || from < s->cfg.slot_count || from == s->wire_slot) return;
  if (s->state != VORN_SESSION_RUNNING || !s->start_sent) return;
  const uint64_t now = session_now(s);
  if (!due(s->last_late_start_ms, now, kLateStartMs)) return;
  send_start(s);
  s->last_late_start_ms = stamp(now);
}

void on_hello(VornSession* s, const VornMsg* m) {
  if (m->hello_slot_count != s->cfg.slot_count) return;
  if (m->hello_wire_version != VORN_PROTO_WIRE_VERSION) {
    if (!s->version_reported) {
      s->version_reported = 1;
      fprintf(stderr,
              "tidewire: peer slot %u speaks wire version %u, this build %u \xE2\x80\x94 not linking (update both to "
              "the same build)\n",
              (unsigned)m->sender_slot, (unsigned)m->hello_wire_version, (unsigned)VORN_PROTO_WIRE_VERSION);
    }
    s->peer_wire_version = m->hello_wire_version ? m->hello_wire_version : 255;
    return;
  }
  if (s->state == VORN_SESSION_TRANSPORT_UP) s->state = VORN_SESSION_HELLO_OK;
  if (s->is_host && m->sender_slot >= s->cfg.slot_count) {
    answer_late_observer(s, m->sender_slot);
    return;
  }
  if (s->is_host) {
    // A guest's delay is what the host keeps repeating its own against. Before
    // the start it is answered with our HELLO at once: a guest that started
    // after us heard none of the HELLOs we sent before it was there.
    const uint32_t from = m->sender_slot;
    if (from == 0 || from >= s->cfg.slot_count || from >= VORN_SESSION_MAX_SLOTS || !session_slot_expected(s, from))
      return;
    s->peer_delay[from] = m->hello_delay;
    s->peer_delay_known[from] = 1;
    const uint64_t now = session_now(s);
    if (s->state != VORN_SESSION_RUNNING && due(s->last_hello_answer_ms, now, kHelloAnswerMs)) {
      send_hello(s, now);
      s->last_hello_answer_ms = stamp(now);
    }
    return;
  }
  if (m->sender_slot != 0) return;
  const uint8_t d = m->hello_delay;
  if (d < VORN_SESSION_MIN_DELAY || d > VORN_SESSION_MAX_DELAY || d == s->delay) return;
  if (s->state != VORN_SESSION_RUNNING) {
    s->delay = d;
    seed_delay_prefix(s);
  } else if (s->sim_tick == 0) {
    s->delay = d;
  } else {
    static bool logged = false;
    if (!logged) {
      logged = true;
      fprintf(stderr, "tidewire: HELLO delay mismatch local=%u peer=%u after RUNNING \xE2\x80\x94 not adopting\n",
              (unsigned)s->delay, (unsigned)d);
    }
  }
}

// In a direct UDP session each slot speaks from the address it was first heard
// from; a datagram naming a slot from any other address is an impersonation.
// START and DELAY_SYNC name no slot but belong to the host (slot 0).
// On a LAN hub the same holds for the address the hub learnt for the slot; the
// hub hands its own session what strangers send, so that is checked here.
bool attribution_ok(VornSession* s, const VornMsg* m) {
  const VornTransport& t = s->transport;
  if (t.kind != VORN_TRANSPORT_UDP || !t.last_from_valid) return true;
  const bool host_only = m->type == VORN_MSG_START || m->type == VORN_MSG_DELAY_SYNC;
  if (t.hub) {
    if (host_only) return true;  // the host ignores these anyway
    const uint32_t claimed = m->sender_slot;
    return claimed < VORN_TRANSPORT_SLOTS && t.peer_known[claimed] &&
           vorn_os_sockaddr_equal(&t.peer_addr[claimed], &t.last_from) != 0;
  }
  const uint32_t slot = host_only ? 0u : m->sender_slot;
  if (slot >= VORN_SESSION_MAX_SLOTS) return true;
  if (!s->slot_addr_known[slot]) {
    s->slot_addr[slot] = t.last_from;
    s->slot_addr_known[slot] = 1;
    return true;
  }
  return vorn_os_sockaddr_equal(&s->slot_addr[slot], &t.last_from) != 0;
}

void dispatch(VornSession* s, const VornMsg* m, int32_t slot) {
  const uint32_t u = (uint32_t)slot;
  switch (m->type) {
    case VORN_MSG_HELLO: on_hello(s, m); break;
    case VORN_MSG_READY:
      if (u < VORN_SESSION_MAX_SLOTS) s->hub_ready_seen[u] = 1;
      if (u < s->cfg.slot_count && u < VORN_SESSION_MAX_SLOTS) {
        s->ready[u] = 1;
        if (s->is_host && s->state == VORN_SESSION_RUNNING && s->start_sent && session_slot_expected(s, u))
          send_start(s);
      } else if (slot >= 0) {
        answer_late_observer(s, u);
      }
      break;
    case VORN_MSG_START:
      // The host is the only sender of START; one arriving at the host is not real.
      if (s->state != VORN_SESSION_RUNNING && !s->is_host) session_enter_running(s, m->start_tick);
      break;
    case VORN_MSG_BYE:
      // Only a player of the match can leave it: a BYE naming any other slot
      // (an unused one, an observer's) would end the match for everyone.
      if (u != s->wire_slot && session_slot_expected(s, u)) {
        s->bye_received = 1;
        if (u < VORN_SESSION_MAX_SLOTS) s->bye_mask |= 1u << u;
      }
      break;
    case VORN_MSG_INPUT: session_on_input(s, m, u); break;
    case VORN_MSG_DELAY_SYNC: session_on_delay_sync(s, m); break;
    case VORN_MSG_INPUT_CONFIRM: session_on_input_confirm(s, m, u); break;
    case VORN_MSG_STATE_BEGIN:
    case VORN_MSG_STATE_CHUNK:
    case VORN_MSG_STATE_ACK:
    case VORN_MSG_STATE_PROBE:
    case VORN_MSG_STATE_PROBE_REPLY:
    case VORN_MSG_STATE_PROBE_DONE: session_on_state_message(s, m, u); break;
    case VORN_MSG_RB_SYNC:
      if (m->sync_kind == 7 || m->sync_kind == 8) profiles_on_sync(s, m, u);
      else session_on_control_message(s, m, u);
      break;
    case VORN_MSG_SIO_MULTI_XFER:
    case VORN_MSG_RB_SEAL_ROWS:
    case VORN_MSG_RB_BASELINE:
    case VORN_MSG_RB_POST:
    case VORN_MSG_RB_FRAME_COMMIT:
    case VORN_MSG_RB_RESOLVED:
    case VORN_MSG_MODSET:
    case VORN_MSG_MODSET_ACK: session_on_control_message(s, m, u); break;
    default: break;
  }
}

}  // namespace

void session_send_hello(VornSession* s) { send_hello(s, session_now(s)); }

void send_raw(VornSession* s, uint8_t* msg, int length) { send_raw_to(s, 0, msg, length); }

void send_raw_to(VornSession* s, uint32_t slot_mask, uint8_t* msg, int length) {
  if (!s || !msg || length <= 0) return;
  size_t n = (size_t)length;
  if (n >= VORN_TRANSPORT_RUNT) {
    const uint16_t type = (uint16_t)(msg[4] | (msg[5] << 8));
    if (vorn_proto_is_rb_control(type)) {
      if (n > kMaxTaggable) return;
      int tagged = vorn_proto_tag_rb_epoch(msg, n, VORN_PROTO_MAX_DATAGRAM, s->epoch);
      if (tagged < 0) return;
      n = (size_t)tagged;
    }
  }
  if (slot_mask) vorn_transport_send_to(&s->transport, slot_mask, msg, n);
  else vorn_transport_send(&s->transport, msg, n);
}

void session_enter_running(VornSession* s, uint32_t start_tick) {
  s->sim_tick = start_tick;
  s->state = VORN_SESSION_RUNNING;
  VornInputRing* ring = session_local_ring(s);
  for (uint32_t t = start_tick; t < start_tick + s->delay; t++) {
    if (vorn_ring_get(ring, t, nullptr)) continue;
    VornInputRecord r;
    memset(&r, 0, sizeof r);
    r.tick = t;
    r.valid = 1;
    vorn_ring_store(ring, &r);
  }
  send_input_bundle(s);
}

void pump_recv(VornSession* s) {
  const int budget = session_transfer_receiving(s) ? kRecvBudgetTransfer : kRecvBudget;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  VornMsg m;
  for (int i = 0; i < budget; i++) {
    int n = vorn_transport_recv(&s->transport, buf, sizeof buf);
    if (n <= 0) break;
    if (vorn_proto_decode(buf, (size_t)n, s->cfg.magic, &m) != 0) continue;
    if (m.session_id != s->cfg.session_id) continue;
    if (!attribution_ok(s, &m)) continue;
    int32_t slot = m.type == VORN_MSG_START ? 0 : (m.type == VORN_MSG_DELAY_SYNC ? -1 : (int32_t)m.sender_slot);
    vorn_transport_accept_pending_peer(&s->transport);
    const uint64_t now = session_now(s);
    s->last_rx_ms = stamp(now);
    if (slot >= 0 && slot < VORN_SESSION_MAX_SLOTS && (uint32_t)slot != s->wire_slot) s->heard_ms[slot] = stamp(now);
    s->datagrams_received++;
    if (vorn_proto_is_rb_control(m.type) && m.epoch != s->epoch) continue;
    dispatch(s, &m, slot);
  }
}

extern "C" {

void vorn_session_pump(VornSession* s) {
  if (!s) return;
  pump_agents(s);
  pump_recv(s);
  release_silent_hub_slots(s);
  run_connection(s);
  profiles_announce(s);
  if (state_probe_active(s)) state_drive_probe(s);
  if (session_transfer_receiving(s)) {
    state_drive_sender(s);
    for (int pass = 0; pass < 3 && state_transfer_pending(s); pass++) {
      pump_recv(s);
      state_drive_sender(s);
    }
    if (state_transfer_pending(s)) pump_recv(s);
  }
  const uint64_t now = session_now(s);
  if (s->state == VORN_SESSION_RUNNING && (s->input_suppressed || session_transfer_active(s)) &&
      (s->last_hello_ms == 0 || now < s->last_hello_ms || now - s->last_hello_ms > kKeepaliveMs))
    send_hello(s, now);
  send_input_bundle(s);
  // A DELAY_SYNC is not acknowledged as such: the host repeats it while the
  // change is pending and, after that, while a guest's HELLO names another
  // delay (a guest answers each one with a HELLO).
  if (s->state == VORN_SESSION_RUNNING && (s->delay_pending || session_delay_disagreed(s)) &&
      (s->last_delay_sync_ms == 0 || now < s->last_delay_sync_ms || now - s->last_delay_sync_ms > kDelaySyncMs))
    emit_delay_sync(s);
}

int vorn_session_state(VornSession* s) { return s ? (int)s->state : -1; }
int vorn_session_is_running(VornSession* s) { return s && s->state == VORN_SESSION_RUNNING ? 1 : 0; }

int vorn_session_send_bye(VornSession* s) {
  if (!s || s->transport.kind == VORN_TRANSPORT_NONE) return -1;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  int n = vorn_proto_encode_bye(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot);
  if (n < 0) return -1;
  for (int i = 0; i < 3; i++) send_raw(s, buf, n);
  return 0;
}

int vorn_session_peer_disconnected(VornSession* s, uint64_t timeout_ms) {
  if (!s) return 0;
  if (s->bye_received) return 1;
  if (timeout_ms == 0) return 0;
  if (s->last_rx_ms != 0) {
    const uint64_t now = session_now(s);
    return now >= s->last_rx_ms && now - s->last_rx_ms >= timeout_ms ? 1 : 0;
  }
  if (s->state != VORN_SESSION_TRANSPORT_UP && s->state != VORN_SESSION_RUNNING) return 0;
  const uint64_t budget = timeout_ms * 60 > kNeverHeardFloorMs ? timeout_ms * 60 : kNeverHeardFloorMs;
  const uint64_t mono = vorn_os_monotonic_ms();
  return mono > s->created_ms && mono - s->created_ms > budget ? 1 : 0;
}

int vorn_session_peer_slot_disconnected(VornSession* s, int slot, uint64_t timeout_ms) {
  if (!s || slot < 0 || (uint32_t)slot == s->cfg.local_slot || !session_slot_expected(s, (uint32_t)slot)) return 0;
  if ((s->bye_mask >> slot) & 1u) return 1;
  if (timeout_ms == 0) return 0;
  if (s->heard_ms[slot] == 0) {
    if (s->state != VORN_SESSION_TRANSPORT_UP && s->state != VORN_SESSION_RUNNING) return 0;
    const uint64_t budget = timeout_ms * 60 > kNeverHeardFloorMs ? timeout_ms * 60 : kNeverHeardFloorMs;
    const uint64_t mono = vorn_os_monotonic_ms();
    return mono > s->created_ms && mono - s->created_ms > budget ? 1 : 0;
  }
  const uint64_t now = session_now(s);
  const uint64_t age = now > s->heard_ms[slot] ? now - s->heard_ms[slot] : 0;
  return age >= timeout_ms ? 1 : 0;
}

uint32_t vorn_session_disconnected_peers(VornSession* s, uint64_t timeout_ms) {
  if (!s) return 0;
  uint32_t mask = 0;
  for (int slot = 0; slot < s->cfg.slot_count && slot < VORN_SESSION_MAX_SLOTS; slot++)
    if (vorn_session_peer_slot_disconnected(s, slot, timeout_ms)) mask |= 1u << slot;
  return mask;
}

int vorn_session_peer_gone(VornSession* s, int slot) {
  if (!s || slot < 0 || slot >= VORN_SESSION_MAX_SLOTS) return 0;
  return (s->bye_mask >> slot) & 1u;
}

uint32_t vorn_session_peer_gone_mask(VornSession* s) { return s ? s->bye_mask : 0; }

int64_t vorn_session_peer_rx_age_ms(VornSession* s, int slot) {
  if (!s || slot < 0 || slot >= VORN_SESSION_MAX_SLOTS || slot >= s->cfg.slot_count ||
      (uint32_t)slot == s->cfg.local_slot || s->heard_ms[slot] == 0)
    return -1;
  const uint64_t now = session_now(s);
  return now > s->heard_ms[slot] ? (int64_t)(now - s->heard_ms[slot]) : 0;
}

void vorn_session_touch_peer_liveness(VornSession* s) {
  if (!s) return;
  const uint64_t now = stamp(session_now(s));
  for (uint32_t slot = 0; slot < s->cfg.slot_count && slot < VORN_SESSION_MAX_SLOTS; slot++)
    if (slot != s->cfg.local_slot && session_slot_expected(s, slot) && !((s->bye_mask >> slot) & 1u))
      s->heard_ms[slot] = now;
  if (!s->bye_received) s->last_rx_ms = now;
}

int vorn_session_peer_wire_version_mismatch(VornSession* s) {
  if (!s || s->peer_wire_version == 0) return 0;
  return s->peer_wire_version == 255 ? -1 : s->peer_wire_version;
}

}  // extern "C"

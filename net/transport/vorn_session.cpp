// The session object: creation and destruction, the six ways of giving it a
// transport, the ICE signal bridges, identity queries and the session-profile
// agreement through which every slot settles on one session variant before play.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/transport/vorn_os.h"
#include "net/transport/vorn_session_internal.h"

namespace {

// Shortest gap between two announcements that carry nothing new; prof_dirty bypasses it.
constexpr uint32_t kProfileResendMs = 100;

int ice_send_bridge(VornIceAgent* agent, const void* data, size_t length) {
  return vorn_ice_agent_send(agent, data, length);
}

int ice_recv_bridge(VornIceAgent* agent, void* buffer, size_t capacity, size_t* length_out) {
  return vorn_ice_agent_recv(agent, buffer, capacity, length_out);
}

void ice_emit_bridge(const VornIceSignal* signal, void* user) {
  VornSession* s = static_cast<VornSession*>(user);
  if (s && signal && s->hooks.on_signal) s->hooks.on_signal(signal, s->hooks.user);
}

// Each hub agent gets its own VornSessionBridge as user pointer, which tells both the session and
// the slot. The signal is const, so the slot is written into a copy; the owner reads there which
// guest the signal belongs to.
void ice_hub_emit_bridge(const VornIceSignal* signal, void* user) {
  VornSessionBridge* b = static_cast<VornSessionBridge*>(user);
  if (!b || !b->session || !signal || !b->session->hooks.on_signal) return;
  VornIceSignal copy = *signal;
  copy.slot = (uint8_t)b->slot;
  b->session->hooks.on_signal(&copy, b->session->hooks.user);
}

// Starts at slot 1 because slot 0 is the host itself. Clearing hub_mask also sends
// vorn_session_ice_state back to the single-agent answer.
void destroy_hub_agents(VornSession* s) {
  for (int slot = 1; slot < VORN_SESSION_HUB_SLOTS; slot++) {
    vorn_ice_agent_destroy(s->hub_agents[slot]);
    s->hub_agents[slot] = nullptr;
    s->hub_bridge[slot] = VornSessionBridge{nullptr, 0};
  }
  s->hub_mask = 0;
}

}  // namespace

// The caller must have set s->ice_agent first. The transport only borrows the pointer; the session
// remains the one that destroys the agent.
void session_transport_to_single_agent(VornSession* s) {
  vorn_transport_shutdown(&s->transport);
  vorn_transport_init(&s->transport);
  s->transport.kind = VORN_TRANSPORT_ICE;
  s->transport.agent = s->ice_agent;
  s->transport.send_fn = ice_send_bridge;
  s->transport.recv_fn = ice_recv_bridge;
}

namespace {

bool start_hub_transport(VornSession* s) {
  // The table is indexed by slot, and entries without an agent, slot 0 among them, stay null.
  VornIceAgent* table[VORN_TRANSPORT_SLOTS] = {};
  for (int slot = 1; slot < VORN_SESSION_HUB_SLOTS; slot++) table[slot] = s->hub_agents[slot];
  return vorn_transport_start_ice_hub(&s->transport, ice_send_bridge, ice_recv_bridge, table) == 0;
}

// Writes the low byte first whatever the machine's byte order, so that peers hash identical bytes:
// 0x12345678 becomes 78 56 34 12.
void put_u32(uint8_t* p, uint32_t v) {
  p[0] = (uint8_t)v;
  p[1] = (uint8_t)(v >> 8);
  p[2] = (uint8_t)(v >> 16);
  p[3] = (uint8_t)(v >> 24);
}

// Runs after the local profile is set and after each received one, but gets past the guards once,
// when the last expected profile is in. Each peer then computes variant and digest from the same
// data, so nobody has to dictate the choice.
void profiles_choose(VornSession* s) {
  if (!s->prof_begun || s->prof_failed || s->prof_chosen || s->prof_have != s->prof_expected) return;
  uint32_t common = 0xFFFFFFFFu;
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++)
    if ((s->prof_expected >> slot) & 1u) common &= s->prof[slot].capability_mask;
  if (!(common & 1u)) {
    s->prof_failed = 1;
    return;
  }
  // The highest variant common to all wins: masks 0b1011 and 0b0111 share 0b0011, which gives
  // variant 1. The loop is sure to stop because bit 0 was checked above.
  uint32_t variant = 31;
  while (!((common >> variant) & 1u)) variant--;
  // Digest over agreement value, slot count, expected mask, each expected
  // slot's number and profile, and the chosen variant.
  uint8_t buf[12 + VORN_SESSION_MAX_SLOTS * 20 + 4];
  // Counts the bytes actually written. Two expected slots give 12 + 2 * 20 + 4 = 56, and only
  // those are hashed; the buffer has room for all eight slots.
  size_t n = 0;
  put_u32(buf + n, s->prof_agreement), n += 4;
  put_u32(buf + n, s->cfg.slot_count), n += 4;
  put_u32(buf + n, s->prof_expected), n += 4;
  // Ascending slot order is part of the digest: a peer that walked the slots differently would get
  // another value and fail the agreement.
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++) {
    if (!((s->prof_expected >> slot) & 1u)) continue;
    const VornSessionProfile& p = s->prof[slot];
    put_u32(buf + n, slot), n += 4;
    put_u32(buf + n, p.id), n += 4;
    put_u32(buf + n, p.value), n += 4;
    put_u32(buf + n, p.capability_mask), n += 4;
    put_u32(buf + n, p.small_value), n += 4;
  }
  put_u32(buf + n, variant), n += 4;
  s->prof_variant = variant;
  s->prof_digest = vorn_proto_checksum(buf, n);
  s->prof_chosen = 1;
  // prof_confirmed collects the slots whose matching choice has arrived here; prof_acked collects
  // those that have shown they received ours. The local slot counts in both from the start, since
  // it sends itself nothing.
  s->prof_confirmed = 1u << s->cfg.local_slot;
  s->prof_acked = 1u << s->cfg.local_slot;
  s->prof_dirty = 1;
}

bool same_profile(const VornSessionProfile& a, const VornSessionProfile& b) {
  return a.id == b.id && a.value == b.value && a.capability_mask == b.capability_mask &&
         a.small_value == b.small_value;
}

}  // namespace

uint64_t session_now(const VornSession* s) {
  if (s->hooks.now_ms) return s->hooks.now_ms(s->hooks.user);
  return vorn_os_monotonic_ms();
}

// Destroys each agent the session still points to. A caller that wants to keep one must clear the
// session's pointer to it beforehand, as the adopt functions do.
void session_ice_reset_transport(VornSession* s) {
  vorn_ice_agent_destroy(s->ice_agent);
  s->ice_agent = nullptr;
  destroy_hub_agents(s);
  vorn_transport_shutdown(&s->transport);
  vorn_transport_init(&s->transport);
}

void session_selected_pair(VornIceAgent* a, char* kind, size_t kind_size, char* local, size_t local_size,
                           char* remote, size_t remote_size) {
  // Own buffers let the test for missing addresses work even when the caller passes null or a
  // short buffer; snprintf then cuts each address to the caller's size.
  char l[96] = {0}, r[96] = {0};
  vorn_ice_agent_selected_info(a, kind, kind_size, l, sizeof l, r, sizeof r);
  // The agent names a missing pair "unknown"; without addresses there is none.
  if (!l[0] && !r[0] && kind && kind_size) kind[0] = 0;
  if (local && local_size) snprintf(local, local_size, "%s", l);
  if (remote && remote_size) snprintf(remote, remote_size, "%s", r);
}

// An agreement that was never begun does not block, while a failed one does. Waiting ends when all
// choices have arrived here, even if some peers have not yet acknowledged ours.
bool profiles_blocking(const VornSession* s) {
  if (!s->prof_begun) return false;
  return s->prof_failed || s->prof_confirmed != s->prof_expected;
}

// The local profile is recorded while the session is still connecting, but goes out only once it
// is running.
void profiles_announce(VornSession* s) {
  if (s->state != VORN_SESSION_RUNNING || !s->prof_begun || s->prof_failed) return;
  // With no news, sending stops once each expected slot has acknowledged our choice. Until then
  // repeats make up for lost datagrams.
  if (!s->prof_dirty && s->prof_acked == s->prof_expected) return;
  uint64_t now = session_now(s);
  if (!s->prof_dirty && now - s->prof_last_ms < kProfileResendMs) return;
  uint8_t buf[VORN_PROTO_MAX_DATAGRAM];
  const VornSessionProfile& me = s->prof[s->cfg.local_slot];
  // Kind 7 carries the profile. The cast to a byte loses nothing because
  // vorn_session_profiles_begin refuses a small_value of 256 or more.
  int n = vorn_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->prof_agreement,
                                    me.id, me.value, me.capability_mask, (uint8_t)me.small_value, 7, 0);
  send_raw(s, buf, n);
  // Kind 8 carries the choice and the confirmed mask. The profile is still sent ahead of it each
  // time, because a peer that lost the profile ignores the choice until it has all profiles.
  if (s->prof_chosen) {
    n = vorn_proto_encode_rb_sync(buf, sizeof buf, s->cfg.magic, s->cfg.session_id, s->wire_slot, s->prof_agreement,
                                  s->prof_variant, s->prof_digest, s->prof_confirmed, 0, 8, 0);
    send_raw(s, buf, n);
  }
  s->prof_dirty = 0;
  s->prof_last_ms = now ? now : 1;
}

// Handles one sync message from the given slot. Messages that come too early or from a slot that
// takes no part are ignored, whereas a contradiction sets prof_failed, after which nothing more is
// processed or announced.
void profiles_on_sync(VornSession* s, const VornMsg* m, uint32_t slot) {
  if (!s->prof_begun || s->prof_failed) return;
  // These bounds also keep the shifts and the prof array index below in range.
  if (slot >= s->cfg.slot_count || slot == s->cfg.local_slot || slot >= VORN_SESSION_MAX_SLOTS) return;
  if (!((s->prof_expected >> slot) & 1u)) return;
  if (m->sync_a != s->prof_agreement || m->sync_flag != 0) {
    s->prof_failed = 1;
    return;
  }
  if (m->sync_kind == 7) {
    VornSessionProfile p{m->sync_b, m->sync_c, m->sync_d, m->sync_e};
    if (!(p.capability_mask & 1u)) {
      s->prof_failed = 1;
      return;
    }
    // The same profile arrives repeatedly because of the resends and is accepted. A different one
    // from the same slot fails the agreement, since a digest may already have been computed from
    // the first.
    if (((s->prof_have >> slot) & 1u) && !same_profile(s->prof[slot], p)) {
      s->prof_failed = 1;
      return;
    }
    s->prof[slot] = p;
    s->prof_have |= 1u << slot;
    profiles_choose(s);
    return;
  }
  // Kind 8: the sender's choice.
  if (s->prof_have != s->prof_expected || !s->prof_chosen) return;
  // A choice that came before our own was dropped above without failing. Its sender repeats it
  // until our confirmed mask includes that sender.
  const uint32_t announced = m->sync_d;
  // The sender must have picked the same variant and digest, must list itself as confirmed and may
  // name only expected slots. With 0x07 expected, a mask of 0x0A from slot 1 fails because of bit
  // 3.
  if (m->sync_b != s->prof_variant || m->sync_c != s->prof_digest || m->sync_e != 0 || !((announced >> slot) & 1u) ||
      (announced & ~s->prof_expected) != 0) {
    s->prof_failed = 1;
    return;
  }
  // Only the first confirmation from a slot marks news, so the larger mask goes out at once while
  // repeats do not trigger further sends.
  if (!((s->prof_confirmed >> slot) & 1u)) {
    s->prof_confirmed |= 1u << slot;
    s->prof_dirty = 1;
  }
  // Our bit in the sender's mask proves that our choice reached it. With two slots, slot 1 first
  // sends 0b10, which confirms it at the host; its later 0b11 is what sets its bit in the host's
  // prof_acked.
  if ((announced >> s->cfg.local_slot) & 1u) s->prof_acked |= 1u << slot;
}

extern "C" {

// Config and hooks are copied, so the caller's structs may go away, but whatever hooks.user points
// to must outlive the session. Returns null on bad settings or when memory runs out.
VornSession* vorn_session_create(const VornSessionConfig* config, const VornSessionHooks* hooks) {
  if (!config || !hooks || !hooks->sample_local || !hooks->publish) return nullptr;
  if (config->slot_count < 2 || config->slot_count > VORN_SESSION_MAX_SLOTS) return nullptr;
  if (config->local_slot > config->slot_count) return nullptr;
  const bool observer = config->local_slot == config->slot_count;
  // A relay slot below slot_count would collide with a player's slot; 0 stands for none and is let
  // through.
  if (observer && config->observer_relay_slot != 0 && config->observer_relay_slot < config->slot_count) return nullptr;
  // The memory comes zeroed, so only fields that must start at something else, or are derived from
  // the config, need setting below.
  VornSession* s = static_cast<VornSession*>(calloc(1, sizeof(VornSession)));
  if (!s) return nullptr;
  s->cfg = *config;
  s->hooks = *hooks;
  s->delay = config->input_delay;
  s->observer = observer ? 1 : 0;
  s->is_host = config->local_slot == 0 ? 1 : 0;
  // A player always speaks as its own slot; only an observer takes the slot
  // the lobby's relay knows it by.
  s->wire_slot = (observer && config->observer_relay_slot) ? config->observer_relay_slot : config->local_slot;
  // Three slots give 0b111. Bits of expected_mask above that are dropped, and a mask of 0 selects
  // all of them.
  const uint32_t all = (1u << config->slot_count) - 1u;
  s->expected = config->expected_mask ? (config->expected_mask & all) : all;
  for (uint32_t slot = 0; slot < VORN_SESSION_MAX_SLOTS; slot++) s->contiguity[slot] = VORN_PROTO_ACK_NONE;
  // Marks no peer as -1, because 0 is a real slot.
  s->rb_peer_slot = -1;
  s->rb_last_take_from = -1;
  s->current_taken = -1;
  s->created_ms = vorn_os_monotonic_ms();
  vorn_transport_init(&s->transport);
  for (int i = 0; i < VORN_SESSION_RINGS; i++) vorn_ring_clear(&s->rings[i]);
  s->state = VORN_SESSION_CONNECTING;
  session_transfer_init(s);
  return s;
}

// The transport is shut down before the agents it points to are destroyed, and the agents go
// before the session, because their emit callbacks use it and its bridges. Adopted agents are
// destroyed here too.
void vorn_session_destroy(VornSession* s) {
  if (!s) return;
  session_transfer_free(s);
  s->current_taken = -1;
  vorn_transport_shutdown(&s->transport);
  vorn_ice_agent_destroy(s->ice_agent);
  s->ice_agent = nullptr;
  destroy_hub_agents(s);
  free(s);
}

int vorn_session_start_lan(VornSession* s, const char* bind_address, const char* peer_address) {
  if (!s || !bind_address) return -1;
  if (vorn_transport_start_lan(&s->transport, bind_address, peer_address) != 0) return -1;
  // Addresses known from an earlier transport do not hold for the new one. A failed start returns
  // before this point and leaves the session's state as it was.
  memset(s->slot_addr_known, 0, sizeof s->slot_addr_known);
  s->state = VORN_SESSION_TRANSPORT_UP;
  s->last_hello_ms = 0;
  return 0;
}

int vorn_session_start_lan_hub(VornSession* s, const char* bind_address) {
  if (!s || !bind_address) return -1;
  if (vorn_transport_start_lan_hub(&s->transport, bind_address) != 0) return -1;
  // The hub learns the guests of this match and its observer's slot, nothing
  // else: an unused slot would let anyone on the network speak to every guest.
  uint32_t learn = s->expected & ~1u;
  // The observer's slot number equals slot_count, so a match of eight has none left for it. Three
  // slots, all expected, give 0b0110 for the guests plus 0b1000, so 0b1110.
  if (s->cfg.slot_count < VORN_SESSION_MAX_SLOTS) learn |= 1u << s->cfg.slot_count;
  vorn_transport_set_hub_slots(&s->transport, learn);
  memset(s->slot_addr_known, 0, sizeof s->slot_addr_known);
  s->state = VORN_SESSION_TRANSPORT_UP;
  s->last_hello_ms = 0;
  return 0;
}

// Slot 0 is refused because it is the hub itself. The endpoint must also have a port other than 0
// and must resolve; otherwise nothing is pinned.
int vorn_session_set_hub_peer(VornSession* s, int slot, const char* endpoint) {
  if (!s || !endpoint || slot < 1 || slot >= VORN_TRANSPORT_SLOTS) return -1;
  if (!((s->transport.hub_learn_mask >> slot) & 1u)) return -1;  // no slot of this match
  char host[256];
  uint16_t port = 0;
  struct sockaddr_in addr;
  if (vorn_os_parse_hostport(endpoint, host, sizeof host, &port) != 0 || port == 0 ||
      vorn_os_resolve_sockaddr(host, port, &addr) != 0)
    return -1;
  return vorn_transport_pin_hub_peer(&s->transport, slot, &addr);
}

int vorn_session_start_ice(VornSession* s, const VornIceConfig* config) {
  if (!s || !config) return -1;
  // The agent is created from the session's own copy of the config, not from the caller's struct.
  s->ice_config = *config;
  vorn_ice_agent_destroy(s->ice_agent);
  s->ice_agent = vorn_ice_agent_create(&s->ice_config, ice_emit_bridge, s);
  if (!s->ice_agent) {
    // The transport may still point at the agent just destroyed.
    vorn_transport_shutdown(&s->transport);
    vorn_transport_init(&s->transport);
    return -1;
  }
  // The transport is pointed at the new agent before gathering starts. If gathering then fails,
  // the agent stays with the session, which destroys it at the next start or at the end.
  session_transport_to_single_agent(s);
  s->ice_start_ms = session_now(s);
  s->transport_up_ms = 0;
  if (vorn_ice_agent_start_gathering(s->ice_agent) != 0) return -1;
  s->state = VORN_SESSION_CONNECTING;
  return 0;
}

int vorn_session_start_ice_hub(VornSession* s, const VornIceConfig* config, uint32_t slot_flags) {
  if (!s || !config) return -1;
  VornIceConfig cfg = *config;
  // One config serves all hub agents, so it must not tie them to one fixed port. Clearing
  // gather_at_start leaves gathering to the explicit calls below, made when the transport already
  // has its table.
  cfg.local_port = 0;
  cfg.gather_at_start = 0;
  s->ice_config = cfg;
  vorn_ice_agent_destroy(s->ice_agent);
  s->ice_agent = nullptr;
  destroy_hub_agents(s);
  vorn_transport_shutdown(&s->transport);
  vorn_transport_init(&s->transport);
  // Only bits 1 to 7 may be set, and at least one: 0x06 asks for slots 1 and 2, while 0x07 fails
  // for bit 0. The earlier agents and transport are gone by now, so a bad mask ends them as well.
  bool ok = slot_flags >= 1 && slot_flags <= 255 && !(slot_flags & 1u);
  for (int slot = 1; ok && slot < VORN_SESSION_HUB_SLOTS; slot++) {
    if (!((slot_flags >> slot) & 1u)) continue;
    // Filled in before the agent is created, because the agent is given the address of this entry.
    s->hub_bridge[slot] = VornSessionBridge{s, slot};
    s->hub_agents[slot] = vorn_ice_agent_create(&s->ice_config, ice_hub_emit_bridge, &s->hub_bridge[slot]);
    if (!s->hub_agents[slot]) ok = false;
  }
  if (ok) ok = start_hub_transport(s);
  if (ok) {
    s->hub_mask = slot_flags;
    s->ice_start_ms = session_now(s);
    s->transport_up_ms = 0;
    for (int slot = 1; ok && slot < VORN_SESSION_HUB_SLOTS; slot++)
      if (s->hub_agents[slot] && vorn_ice_agent_start_gathering(s->hub_agents[slot]) != 0) ok = false;
  }
  // It is all or nothing: one agent that fails takes down the others, the transport and hub_mask.
  if (!ok) {
    destroy_hub_agents(s);
    vorn_transport_shutdown(&s->transport);
    vorn_transport_init(&s->transport);
    return -1;
  }
  s->state = VORN_SESSION_CONNECTING;
  return 0;
}

int vorn_session_start_ice_hub_adopt(VornSession* s, const VornSessionHubAgent* agents, int count) {
  if (!s || !agents || count < 1 || count > 7) return -1;
  uint32_t used = 0;
  // The whole list is checked before anything changes, so a -1 from this loop leaves the session
  // and the caller's agents untouched. Each agent must have completed its connection and each slot
  // may appear once.
  for (int i = 0; i < count; i++) {
    const int32_t slot = agents[i].slot;
    if (!agents[i].agent || slot < 1 || slot > 7 || ((used >> slot) & 1u)) return -1;
    if (vorn_ice_agent_state(agents[i].agent) != VORN_ICE_COMPLETED) return -1;
    used |= 1u << slot;
  }
  // An adopted agent may already be one of ours; keep it from being destroyed.
  for (int i = 0; i < count; i++) {
    if (agents[i].agent == s->ice_agent) s->ice_agent = nullptr;
    for (int slot = 1; slot < VORN_SESSION_HUB_SLOTS; slot++)
      if (agents[i].agent == s->hub_agents[slot]) s->hub_agents[slot] = nullptr;
  }
  // Destroys what was not adopted. It must run before the new pointers are stored, or it would
  // destroy the adopted agents too.
  session_ice_reset_transport(s);
  for (int i = 0; i < count; i++) {
    const int32_t slot = agents[i].slot;
    s->hub_agents[slot] = agents[i].agent;
    s->hub_bridge[slot] = VornSessionBridge{s, slot};
    // Until now the agent reported to its previous receiver; from here its signals reach this
    // session's hook with the slot filled in.
    vorn_ice_agent_set_emit(agents[i].agent, ice_hub_emit_bridge, &s->hub_bridge[slot]);
    vorn_ice_agent_freeze(agents[i].agent);
  }
  // On failure the pointers are dropped without destroying the agents, which therefore remain the
  // caller's. The cleared bridge has a null session, so ice_hub_emit_bridge ignores signals that
  // still arrive through it. On success the session owns the agents.
  if (!start_hub_transport(s)) {
    for (int slot = 1; slot < VORN_SESSION_HUB_SLOTS; slot++) {
      s->hub_agents[slot] = nullptr;
      s->hub_bridge[slot] = VornSessionBridge{nullptr, 0};
    }
    return -1;
  }
  s->hub_mask = used;
  s->ice_start_ms = session_now(s);
  s->transport_up_ms = 0;
  s->last_rx_ms = 0;
  s->state = VORN_SESSION_CONNECTING;
  return 0;
}

// The agent may come from outside, be the current single agent or sit in a hub slot. Its pointer
// is taken out first so that the reset destroys the others but not this one; afterwards the
// session owns it.
int vorn_session_adopt_ice_agent(VornSession* s, VornIceAgent* agent) {
  if (!s || !agent || vorn_ice_agent_state(agent) != VORN_ICE_COMPLETED) return -1;
  if (agent == s->ice_agent) s->ice_agent = nullptr;
  for (int slot = 1; slot < VORN_SESSION_HUB_SLOTS; slot++)
    if (agent == s->hub_agents[slot]) s->hub_agents[slot] = nullptr;
  session_ice_reset_transport(s);
  s->ice_agent = agent;
  vorn_ice_agent_set_emit(agent, ice_emit_bridge, s);
  vorn_ice_agent_freeze(agent);
  session_transport_to_single_agent(s);
  s->ice_start_ms = session_now(s);
  s->transport_up_ms = 0;
  s->last_rx_ms = 0;
  s->state = VORN_SESSION_CONNECTING;
  return 0;
}

// Serves the single agent only, so a hub without one drops the signal; hub signals go through
// vorn_session_push_signal_from.
void vorn_session_push_signal(VornSession* s, const VornIceSignal* signal) {
  if (!s || !signal || !s->ice_agent) return;
  vorn_ice_agent_push_signal(s->ice_agent, signal);
}

int vorn_session_push_signal_from(VornSession* s, int slot, const VornIceSignal* signal) {
  if (!s || !signal || slot < 1 || slot > 7 || !s->hub_agents[slot]) return -1;
  vorn_ice_agent_push_signal(s->hub_agents[slot], signal);
  return 0;
}

int vorn_session_ice_state(VornSession* s) {
  if (!s) return 0;
  if (!s->hub_mask) return s->ice_agent ? vorn_ice_agent_state(s->ice_agent) : 0;
  // A hub is only as far along as its slowest agent, so the lowest state is returned. Failure is
  // tested first, which makes one failed agent fail the whole hub wherever that state ranks;
  // states beyond completed count as completed.
  int lowest = VORN_ICE_COMPLETED;
  for (int slot = 1; slot < VORN_SESSION_HUB_SLOTS; slot++) {
    if (!s->hub_agents[slot]) continue;
    int st = vorn_ice_agent_state(s->hub_agents[slot]);
    if (st == VORN_ICE_FAILED) return VORN_ICE_FAILED;
    if (st > VORN_ICE_COMPLETED) st = VORN_ICE_COMPLETED;
    if (st < lowest) lowest = st;
  }
  return lowest;
}

// Returns 1 only when a UDP socket has something to read. Otherwise it sleeps through the full
// timeout and returns 0, which says nothing about data waiting in an ICE agent.
int vorn_session_wait_recv(VornSession* s, int timeout_ms) {
  if (!s) return 0;
  if (timeout_ms < 0) timeout_ms = 0;
  if (s->transport.kind == VORN_TRANSPORT_UDP && vorn_os_socket_valid(s->transport.socket))
    return vorn_os_poll_recv(s->transport.socket, timeout_ms) == 1 ? 1 : 0;
  // Widening before the multiplication avoids wrapping: 5,000,000 ms is 5,000,000,000
  // microseconds, more than 32 bits hold.
  if (timeout_ms > 0) vorn_os_sleep_micros((uint64_t)timeout_ms * 1000u);
  return 0;
}

// For an observer this is slot_count, one past the last player.
int vorn_session_local_slot(VornSession* s) { return s ? s->cfg.local_slot : -1; }
int vorn_session_is_observer(VornSession* s) { return s && s->observer ? 1 : 0; }

// Can succeed once per session, for a player who takes part, and only while it is still connecting
// at tick 0. The LAN starts move the state on to TRANSPORT_UP, so with them this call must come
// first.
int vorn_session_profiles_begin(VornSession* s, uint32_t agreement_value, const VornSessionProfile* local) {
  if (!s || !local || agreement_value == 0 || !(local->capability_mask & 1u) || local->small_value >= 256) return -1;
  if (s->observer || s->prof_begun) return -1;
  const uint32_t me = s->cfg.local_slot;
  if (me >= VORN_SESSION_MAX_SLOTS || me >= s->cfg.slot_count || !((s->expected >> me) & 1u)) return -1;
  if (s->state != VORN_SESSION_CONNECTING || s->sim_tick != 0) return -1;
  s->prof_expected = s->expected & 0xFFu;
  s->prof_begun = 1;
  s->prof_agreement = agreement_value;
  s->prof[me] = *local;
  s->prof_have = 1u << me;
  s->prof_dirty = 1;
  // Settles at once only if the local slot is the sole expected one; otherwise the choice waits
  // for the peers' profiles.
  profiles_choose(s);
  return 0;
}

// Returns -1 if never begun or failed, 0 while waiting and 1 when settled; the outputs are written
// only for 1. The confirmed mask stays 0 until a choice is made and the expected mask includes the
// local slot, so equality implies that variant and digest are set.
int vorn_session_profiles_status(VornSession* s, uint32_t* variant, uint32_t* digest) {
  if (!s || !s->prof_begun || s->prof_failed) return -1;
  if (s->prof_confirmed != s->prof_expected) return 0;
  if (variant) *variant = s->prof_variant;
  if (digest) *digest = s->prof_digest;
  return 1;
}

// A profile can be read as soon as it is held, before the agreement settles and even after it has
// failed. The local slot's own profile is available too.
int vorn_session_profiles_peer(VornSession* s, int slot, VornSessionProfile* out) {
  if (!s || slot < 0 || slot >= VORN_SESSION_MAX_SLOTS || !((s->prof_have >> slot) & 1u)) return 0;
  if (out) *out = s->prof[slot];
  return 1;
}

}  // extern "C"

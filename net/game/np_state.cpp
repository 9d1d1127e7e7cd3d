// The glue's state record, its latches and the questions the frame loop, the
// menus, the barrier and the diagnostics ask of it; local input staging and
// the game's sync-byte hooks.
#include <string.h>

#include "net/game/np_state.h"

SnesNetplayState g_np;
uint8_t g_np_rollback;
int32_t g_return_to_lobby;
uint32_t g_connect_wait_started_ms;
SnesSyncCaptureFn g_capture_sync_bytes;
SnesSyncApplyFn g_apply_sync_bytes;

namespace {

constexpr uint32_t kNetplayMarker = 0xC0000000u;
constexpr uint32_t kDefaultPeerTimeoutMs = 1500;
constexpr uint64_t kNeverHeardFloorMs = 90000;  // the session's own limit for a peer never heard
constexpr uint64_t kNeverHeardTimeouts = 60;

bool match_on() { return g_np.active && g_np.session; }
bool rollback_on() { return match_on() && g_np_rollback; }

uint64_t overlap(uint64_t a0, uint64_t a1, uint64_t b0, uint64_t b1) {
  const uint64_t lo = a0 > b0 ? a0 : b0, hi = a1 < b1 ? a1 : b1;
  return hi > lo ? hi - lo : 0;
}

// The part of [since, now] in which this process ran the match: less every
// starved stretch noted, and less the stretch since the last pump when it is
// as long as one (the frame loop is only now getting to run).
uint64_t silence_while_running(uint64_t since, uint64_t now) {
  if (now <= since) return 0;
  uint64_t idle = 0;
  const uint32_t held = g_np.starved_count < SNES_NP_STARVED_SPANS ? g_np.starved_count : SNES_NP_STARVED_SPANS;
  for (uint32_t i = 0; i < held; i++) idle += overlap(since, now, g_np.starved_from_ms[i], g_np.starved_to_ms[i]);
  if (g_np.pumped && now > g_np.pump_end_ms && now - g_np.pump_end_ms >= SNES_NP_STARVED_MS)
    idle += overlap(since, now, g_np.pump_end_ms, now);
  const uint64_t span = now - since;
  return idle < span ? span - idle : 0;
}

}  // namespace

extern "C" {

// ---- Questions ----

int snes_netplay_active(void) { return match_on() ? 1 : 0; }
int snes_netplay_is_running(void) { return match_on() && vorn_session_is_running(g_np.session) ? 1 : 0; }
int snes_netplay_rollback_active(void) { return rollback_on() ? 1 : 0; }
int snes_netplay_quiesced(void) { return rollback_on() && snes_netplay_rb_quiesced() ? 1 : 0; }
int snes_netplay_draining(void) { return rollback_on() && snes_netplay_rb_draining() ? 1 : 0; }
const char* snes_netplay_refusal(void) { return rollback_on() ? snes_netplay_rb_refusal() : nullptr; }

int snes_netplay_ice_failed(void) {
  return match_on() && g_np.ice && vorn_session_ice_state(g_np.session) == 5 ? 1 : 0;
}

int snes_netplay_slot_count(void) {
  if (!match_on() || g_np.slot_count <= 0) return 2;
  // Callers size per-seat tables by this answer.
  return g_np.slot_count > VORN_SESSION_MAX_SLOTS ? VORN_SESSION_MAX_SLOTS : g_np.slot_count;
}

int snes_netplay_local_slot(void) {
  if (!match_on()) return -1;
  // An observer holds the seat count itself, never anything past it.
  const int seats = snes_netplay_slot_count();
  if (g_np.local_slot < 0) return 0;
  return g_np.local_slot > seats ? seats : g_np.local_slot;
}

bool snes_netplay_is_host(void) { return match_on() && g_np.local_slot == 0; }
int snes_netplay_is_spectator(void) { return match_on() ? g_np.spectator : 0; }
int snes_netplay_input_player(void) { return match_on() ? g_np.input_player : 0; }

uint32_t snes_netplay_sim_tick(void) {
  if (!match_on()) return 0;
  return g_np_rollback ? snes_netplay_rb_sim_tick() : vorn_session_sim_tick(g_np.session);
}

uint32_t snes_netplay_frames_finished(void) { return match_on() ? g_np.frames_finished : 0; }

int snes_netplay_input_delay(void) {
  const int d = match_on() ? vorn_session_committed_delay(g_np.session) : 0;
  return d ? d : 2;
}

int snes_netplay_remote_lead(void) {
  if (!match_on()) return 0;
  VornSessionStats st;
  vorn_session_get_stats(g_np.session, &st);
  return st.remote_lead;
}

const char* snes_netplay_transport_name(void) {
  if (!match_on()) return "none";
  if (g_np.ice) return "ice";
  if (g_np.ice_hub) return "ice_hub";
  if (g_np.force_input_relay) return "relay";
  return "lan";
}

void np_note_starved(uint64_t from_ms, uint64_t to_ms) {
  if (to_ms <= from_ms) return;
  const uint32_t i = g_np.starved_count % SNES_NP_STARVED_SPANS;
  g_np.starved_from_ms[i] = from_ms;
  g_np.starved_to_ms[i] = to_ms;
  g_np.starved_count++;
}

int np_peer_gone(uint32_t timeout_ms) {
  if (!match_on()) return 0;
  const uint32_t timeout = timeout_ms ? timeout_ms : kDefaultPeerTimeoutMs;
  if (vorn_session_peer_disconnected(g_np.session, 0)) return 1;  // a goodbye
  VornSessionStats heard;
  memset(&heard, 0, sizeof heard);
  vorn_session_get_stats(g_np.session, &heard);
  if (heard.datagrams_received && heard.recv_age_ms >= 0) {
    // A peer is lost when it has been silent while we were running: what of
    // its silence fell into a stretch in which this process itself ran no
    // pump (starved, its frame clock shows the gap) is not counted, nor the
    // stretch since the last pump when that is one already.
    const uint64_t now = np_mono_ms();
    const uint64_t age = (uint64_t)heard.recv_age_ms;
    const uint64_t since = now > age ? now - age : 0;
    return silence_while_running(since, now) >= timeout ? 1 : 0;
  }
  if (vorn_session_peer_disconnected(g_np.session, timeout)) return 1;
  // The session counts a never-heard peer only once its transport is up; an
  // ICE match whose agent never connects would otherwise wait for good.
  if (vorn_session_state(g_np.session) != VORN_SESSION_CONNECTING) return 0;
  VornSessionStats st;
  memset(&st, 0, sizeof st);
  vorn_session_get_stats(g_np.session, &st);
  if (st.datagrams_received) return 0;
  const uint64_t budget = (uint64_t)timeout * kNeverHeardTimeouts > kNeverHeardFloorMs
                              ? (uint64_t)timeout * kNeverHeardTimeouts
                              : kNeverHeardFloorMs;
  const uint64_t now = np_mono_ms();
  return now > g_np.session_start_ms && now - g_np.session_start_ms > budget ? 1 : 0;
}

int snes_netplay_peer_disconnected(uint32_t timeout_ms) { return np_peer_gone(timeout_ms); }

int snes_netplay_input_desync(uint32_t* tick, uint32_t* local_hash, uint32_t* remote_hash) {
  return match_on() ? vorn_session_input_desync(g_np.session, tick, local_hash, remote_hash) : 0;
}

uint32_t snes_netplay_published_inputs(void) {
  return (uint32_t)(g_np.published_pads[0] & 0x0FFF) | (uint32_t)(g_np.published_pads[1] & 0x0FFF) << 12;
}

uint32_t snes_netplay_active_mask(void) { return kNetplayMarker; }

int snes_netplay_needs_local_sample(void) {
  if (!match_on()) return 0;
  if (g_np_rollback || !vorn_session_is_running(g_np.session)) return 1;
  return !g_np.staged_tick_valid || g_np.staged_tick != vorn_session_sim_tick(g_np.session) ? 1 : 0;
}

// ---- Latches ----

void snes_netplay_request_return_to_lobby(void) { g_return_to_lobby = 1; }
int snes_netplay_return_to_lobby_requested(void) { return g_return_to_lobby ? 1 : 0; }
void snes_netplay_clear_return_to_lobby(void) { g_return_to_lobby = 0; }

void snes_netplay_connect_wait_reset(void) { g_connect_wait_started_ms = 0; }

int snes_netplay_connect_timed_out(uint32_t timeout_ms) {
  if (timeout_ms == 0 || !match_on()) return 0;
  if (vorn_session_is_running(g_np.session)) {
    g_connect_wait_started_ms = 0;
    return 0;
  }
  const uint32_t now = np_ticks_ms();
  if (g_connect_wait_started_ms == 0) g_connect_wait_started_ms = now ? now : 1;  // 0 means "not waiting"
  // A start moved from 0 to 1 lies ahead of the clock for that one
  // millisecond: that is no time waited, not a wrapped counter.
  const uint32_t waited = now - g_connect_wait_started_ms;
  return (int32_t)waited >= 0 && waited >= timeout_ms ? 1 : 0;
}

// ---- The game's sync bytes ----

void snes_netplay_set_sync_byte_hooks(SnesSyncCaptureFn capture, SnesSyncApplyFn apply) {
  g_capture_sync_bytes = capture;
  g_apply_sync_bytes = apply;
}

void snes_netplay_apply_host_sync(void) {
  if (match_on() && g_np.host_sync_valid && g_apply_sync_bytes) g_apply_sync_bytes(g_np.host_sync_bytes);
}

// ---- Local input ----

void snes_netplay_stage_local(uint16_t pad) {
  uint16_t value = (uint16_t)(pad & 0x0FFF);
  // Every button is released while the shared menu runs.
  if (match_on() && g_np.menu_state != 0) value = 0;
  if (rollback_on()) {
    snes_netplay_rb_stage_local(value);
  } else if (match_on() && vorn_session_is_running(g_np.session)) {
    // Delay-sync samples a tick once: the first sample of a tick wins.
    const uint32_t tick = vorn_session_sim_tick(g_np.session);
    if (g_np.staged_tick_valid && g_np.staged_tick == tick) return;
    g_np.staged_tick_valid = 1;
    g_np.staged_tick = tick;
  }
  g_np.staged_pad = value;
  g_np.staged = 1;
}

}  // extern "C"

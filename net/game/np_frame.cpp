// The per-frame side of a match: the session pump with its timing
// diagnostics and the lobby's signals, the admission of the next frame
// (lockstep one tick at a time, or the rollback driver's), the end of an
// admitted frame, the catch-up budget and the state barrier.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/game/np_state.h"
#include "net/game/snes_rb_host.h"
#include "net/lobby/vorn_lobby.h"
#include "net/transport/ice_agent.h"
#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"

namespace {

constexpr uint64_t kSlowPumpMs = 250;
constexpr uint64_t kSlowLineEveryMs = 5000;
constexpr int kSignalsPerPump = 64;  // bounds one pump; the rest wait for the next

bool match_on() { return g_np.active && g_np.session; }

// One local-slow line per kind every 5 s at most.
void note_slow(uint32_t flag, uint64_t* logged_ms, uint64_t now, const char* kind, const char* operation,
               uint64_t elapsed) {
  if ((g_np.log_flags & flag) && now >= *logged_ms && now - *logged_ms < kSlowLineEveryMs) return;
  g_np.log_flags |= flag;
  *logged_ms = now;
  np_log_local_slow(kind, operation, elapsed);
}

// Signals come as the peer sent them: its local description and candidates
// are remote ones here.
uint32_t receiver_type(int type) {
  if (type == VORN_ICE_SIG_LOCAL_DESCRIPTION) return VORN_ICE_SIG_REMOTE_DESCRIPTION;
  if (type == VORN_ICE_SIG_LOCAL_CANDIDATE) return VORN_ICE_SIG_REMOTE_CANDIDATE;
  return (uint32_t)type;
}

void relay_lobby_signals() {
  static char text[VORN_ICE_SIGNAL_TEXT];
  for (int i = 0; i < kSignalsPerPump && g_np.session; i++) {
    int type = 0, flag = 0;
    text[0] = 0;
    if (!vorn_lobby_poll_signal(&type, &flag, text, (int)sizeof text)) break;
    VornIceSignal signal;
    memset(&signal, 0, sizeof signal);
    signal.type = receiver_type(type);
    signal.flag = (uint8_t)flag;
    signal.slot = 255;
    text[sizeof text - 1] = 0;
    snprintf(signal.text, sizeof signal.text, "%s", text);
    vorn_session_push_signal(g_np.session, &signal);
  }
}

// The delay-sync admission of the current tick.
int admit_sim_tick() {
  if (!vorn_session_try_admit(g_np.session, vorn_session_sim_tick(g_np.session))) return 0;
  g_np.admitted = 1;
  if (g_np.host_sync_valid && g_apply_sync_bytes) g_apply_sync_bytes(g_np.host_sync_bytes);
  return 1;
}

int ticked(int answer) {
  snes_netplay_diag_tick();
  return answer;
}

}  // namespace

extern "C" {

// ---- The pump ----

void np_pump_session(void) {
  const uint64_t start = np_mono_ms();
  g_np.pump_start_ms = start;
  if (g_np.pumped) {
    g_np.pump_gap_ms = start >= g_np.pump_end_ms ? start - g_np.pump_end_ms : 0;
    if (g_np.pump_gap_ms > g_np.pump_gap_max_ms) g_np.pump_gap_max_ms = g_np.pump_gap_ms;
  } else {
    g_np.pump_gap_ms = 0;
  }
  if (g_np.pumped && g_np.pump_gap_ms >= SNES_NP_STARVED_MS) np_note_starved(g_np.pump_end_ms, start);
  if (g_np.pump_gap_ms >= kSlowPumpMs) {
    g_np.last_slow_pump_gap_ms = g_np.pump_gap_ms;
    note_slow(SNES_NP_LOGGED_PUMP_GAP, &g_np.gap_logged_ms, start, "pump_gap", "between_pumps", g_np.pump_gap_ms);
  }
  if (g_np.ice || g_np.ice_hub || vorn_lobby_connected()) vorn_lobby_pump();
  if (g_np.session) {
    relay_lobby_signals();
    vorn_session_pump(g_np.session);
    np_state_sync_steps();
  }
  const uint64_t end = np_mono_ms();
  g_np.pump_duration_ms = end >= g_np.pump_start_ms ? end - g_np.pump_start_ms : 0;
  if (g_np.pump_duration_ms > g_np.pump_duration_max_ms) g_np.pump_duration_max_ms = g_np.pump_duration_ms;
  // A pump that took this long was starved inside: what it read came first.
  if (g_np.pump_duration_ms >= SNES_NP_STARVED_MS) np_note_starved(g_np.pump_start_ms, end);
  g_np.pump_end_ms = end;
  g_np.pumped = 1;
  if (g_np.pump_duration_ms >= kSlowPumpMs)
    note_slow(SNES_NP_LOGGED_PUMP_DURATION, &g_np.duration_logged_ms, end, "pump_duration", "session_pump",
              g_np.pump_duration_ms);
}

void snes_netplay_pump(void) {
  if (!match_on()) return;
  np_pump_session();
  snes_netplay_diag_tick();
}

// ---- Admission ----

int snes_netplay_poll_admit(void) {
  if (!match_on()) return 1;
  np_pump_session();
  if (!match_on()) return 0;
  VornSession* s = g_np.session;
  if (!vorn_session_is_running(s)) {
    if (g_np_rollback) (void)snes_netplay_rb_poll_admit();
    return ticked(0);
  }
  // A guest waits for the host's battery save; a game without one has none to wait for.
  if (!g_np.sram_synced) {
    if (!g_sram || g_sram_size == 0) g_np.sram_synced = 1;
    else if (g_np.local_slot != 0) return ticked(0);
  }
  // While the machines are being made equal again nothing runs.
  if (np_resync_holds()) {
    if (g_np_rollback) snes_netplay_rb_poll_diverged();
    return ticked(0);
  }
  if (g_np.menu_state != 0) {
    if (g_np.menu_changed || !g_np.hold_valid || vorn_session_state_inbound_mask(s) ||
        vorn_session_state_pending_receivers(s))
      return ticked(0);
    if (g_np_rollback) return ticked(snes_netplay_rb_poll_admit());
    if (vorn_session_sim_tick(s) >= g_np.hold_tick || g_np.admitted) return ticked(0);
    return ticked(admit_sim_tick());
  }
  if (vorn_session_state_busy(s) || g_np.load_state != 0) return ticked(0);
  if (g_np_rollback) return ticked(snes_netplay_rb_poll_admit());
  if (g_np.admitted) return 1;  // admitted by an earlier call, not yet run
  return ticked(admit_sim_tick());
}

void snes_netplay_finish_frame(void) {
  if (!match_on()) return;
  if (g_np_rollback) {
    snes_netplay_rb_finish_frame();
  } else {
    if (!g_np.admitted) return;
    vorn_session_advance(g_np.session);
    g_np.admitted = 0;
    g_np.staged_tick_valid = 0;
  }
  g_np.frames_finished++;
}

// ---- The rollback binding's callbacks ----

void np_rb_publish(uint32_t, const uint16_t* pads, int count) {
  memset(g_np.published_pads, 0, sizeof g_np.published_pads);
  if (!pads || count <= 0) return;
  g_np.published_pads[0] = (uint16_t)(pads[0] & 0x0FFF);
  if (count >= 2) g_np.published_pads[1] = (uint16_t)(pads[1] & 0x0FFF);
  const int n = count < 8 ? count : 8;
  for (int slot = 2; slot < n; slot++) {
    g_np.published_pads[slot] = (uint16_t)(pads[slot] & 0x0FFF);
    RtlSetPadState(slot, g_np.published_pads[slot]);
  }
}

void np_rb_apply_sync(const uint8_t* sync_bytes) {
  if (g_apply_sync_bytes && sync_bytes) g_apply_sync_bytes(sync_bytes);
}

// ---- Barriers and budgets ----

int snes_netplay_state_barrier(void) {
  if (!match_on()) return 0;
  if (g_np.load_state != 0 || g_np.menu_state != 0) return 1;
  if (vorn_session_state_busy(g_np.session)) return 1;
  VornSessionStats st;
  memset(&st, 0, sizeof st);
  vorn_session_get_stats(g_np.session, &st);
  return st.transfer_active || st.stall_code == VORN_ADMIT_STATE_XFER ? 1 : 0;
}

}  // extern "C"

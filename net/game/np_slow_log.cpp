// The two stderr diagnostics of a match: local work that stalled the frame
// loop ("local_slow", one line per kind every 5 s at most) and, once per
// match, why the peer counts as gone.
#include <stdio.h>
#include <string.h>

#include "net/game/np_state.h"

namespace {

constexpr uint64_t kSlowOperationMs = 250;
constexpr uint64_t kSlowLineEveryMs = 5000;
constexpr uint32_t kDefaultPeerTimeoutMs = 1500;
constexpr uint64_t kNeverHeardFloorMs = 90000;  // the session's own limit for a peer never heard
constexpr uint64_t kNeverHeardTimeouts = 60;

bool match_on() { return g_np.active && g_np.session; }

// A negative age prints as 0, so a zero in the log can mean either "just heard" or "no age known".
unsigned long long age_of(int64_t ms) { return ms > 0 ? (unsigned long long)ms : 0ull; }

const char* or_none(const char* name) { return name[0] ? name : "none"; }

}  // namespace

extern "C" {

// Has no match check or rate limit of its own: the caller makes sure a session exists and spaces
// the lines out.
void np_log_local_slow(const char* kind, const char* operation, uint64_t elapsed_ms) {
  VornSessionStats st;
  memset(&st, 0, sizeof st);
  vorn_session_get_stats(g_np.session, &st);
  fprintf(stderr,
          "snes_netplay: local_slow kind=%s operation=%.47s elapsed_ms=%llu monotonic_ms=%llu session=%u slot=%d "
          "transport=%s sim=%u peer_rx_age_ms=%llu peer_gone=%d remote_wire=%u pump_gap_max_ms=%llu "
          "pump_duration_max_ms=%llu\n",
          kind, operation, (unsigned long long)elapsed_ms, (unsigned long long)np_mono_ms(), g_np.session_id,
          g_np.local_slot, snes_netplay_transport_name(), st.sim_tick, age_of(st.recv_age_ms), st.bye_received ? 1 : 0,
          st.highest_remote_tick, (unsigned long long)g_np.pump_gap_max_ms,
          (unsigned long long)g_np.pump_duration_max_ms);
}

// Records the latest and the longest stall even when the line itself is held back, because the
// disconnect report prints both later.
void snes_netplay_note_slow_operation(const char* name, uint64_t elapsed_ms) {
  // A stall of 249 ms leaves no trace; one of 250 ms is recorded.
  if (elapsed_ms < kSlowOperationMs || !match_on()) return;
  if (!name || !*name) name = "unknown";
  g_np.slow_op_ms = elapsed_ms;
  snprintf(g_np.slow_op_name, sizeof g_np.slow_op_name, "%s", name);
  // On a tie the earlier name stays.
  if (elapsed_ms > g_np.slow_op_max_ms) {
    g_np.slow_op_max_ms = elapsed_ms;
    snprintf(g_np.slow_op_max_name, sizeof g_np.slow_op_max_name, "%s", name);
  }
  const uint64_t now = np_mono_ms();
  // The flag tells "never logged" from a logged time of 0, and the order test keeps the unsigned
  // subtraction from wrapping. After a line at 10000 ms, a stall at 14999 is recorded silently and
  // one at 15000 is printed.
  if ((g_np.log_flags & SNES_NP_LOGGED_SLOW_OP) && now >= g_np.slow_op_logged_ms &&
      now - g_np.slow_op_logged_ms < kSlowLineEveryMs)
    return;
  g_np.log_flags |= SNES_NP_LOGGED_SLOW_OP;
  g_np.slow_op_logged_ms = now;
  np_log_local_slow("operation", g_np.slow_op_name, elapsed_ms);
}

// Can be polled: nothing is latched until np_peer_gone agrees, and after that one report the latch
// keeps later calls quiet.
void snes_netplay_log_peer_disconnect(uint32_t timeout_ms) {
  if (!match_on() || g_np.disconnect_logged) return;
  const uint32_t timeout = timeout_ms ? timeout_ms : kDefaultPeerTimeoutMs;
  if (!np_peer_gone(timeout)) return;

  VornSessionStats st;
  memset(&st, 0, sizeof st);
  vorn_session_get_stats(g_np.session, &st);
  // Stands only if nothing below shows that a peer was ever heard. A goodbye outranks silence.
  const char* reason = "initial_link_budget";
  if (st.bye_received) {
    reason = "received_bye";
  } else if (st.datagrams_received || st.recv_age_ms > 0) {
    reason = "packet_silence";
  } else {
    // The seat count is capped at the size of the per-seat age table. One remote seat with an age
    // of 0 or more is enough to call it silence.
    const int seats = g_np.slot_count < VORN_SESSION_MAX_SLOTS ? g_np.slot_count : VORN_SESSION_MAX_SLOTS;
    for (int s = 0; s < seats; s++)
      if (s != g_np.local_slot && st.slot_recv_age_ms[s] >= 0) reason = "packet_silence";
  }
  // Mirrors the limits np_peer_gone applies. The printed receive age is raw, while that test
  // leaves out stretches in which this process was starved, so the age may far exceed this budget.
  uint64_t budget = timeout;
  if (!strcmp(reason, "received_bye")) {
    budget = 0;
  } else if (!strcmp(reason, "initial_link_budget")) {
    // The larger of 60 timeouts and the floor: 1500 ms gives 90000, 2000 ms gives 120000.
    budget = kNeverHeardTimeouts * timeout > kNeverHeardFloorMs ? kNeverHeardTimeouts * timeout : kNeverHeardFloorMs;
  }
  // Under rollback the driver, not the session, knows what held the simulation up.
  const char* stall = g_np_rollback ? snes_netplay_rb_stall_tag() : vorn_admit_stall_name(st.stall_code);
  const uint64_t now = np_mono_ms();
  // A start time ahead of the clock gives age 0 instead of a wrapped, huge number.
  const uint64_t age = now >= g_np.session_start_ms ? now - g_np.session_start_ms : 0;

  g_np.disconnect_logged = 1;
  fprintf(stderr,
          "snes_netplay: peer_disconnect_detail reason=%s timeout_ms=%u effective_budget_ms=%llu monotonic_ms=%llu "
          "session=%u slot=%d transport=%s sim=%u frames_finished=%u peer_rx_age_ms=%llu peer_gone=%d "
          "peer_gone_mask=%08x remote_wire=%u remote_lead=%d packets_rx=%u input_bundle_attempts=%u stall=%s "
          "session_age_ms=%llu pump_gap_ms=%llu pump_gap_max_ms=%llu last_slow_pump_gap_ms=%llu pump_duration_ms=%llu "
          "pump_duration_max_ms=%llu slow_operation=%.47s slow_operation_ms=%llu slow_operation_max_ms=%llu "
          "slow_operation_max_name=%.47s\n",
          reason, timeout, (unsigned long long)budget, (unsigned long long)now, g_np.session_id, g_np.local_slot,
          snes_netplay_transport_name(), st.sim_tick, g_np.frames_finished, age_of(st.recv_age_ms),
          st.bye_received ? 1 : 0, st.bye_mask, st.highest_remote_tick, st.remote_lead, st.datagrams_received,
          st.bundles_sent, stall ? stall : "unknown", (unsigned long long)age, (unsigned long long)g_np.pump_gap_ms,
          (unsigned long long)g_np.pump_gap_max_ms, (unsigned long long)g_np.last_slow_pump_gap_ms,
          (unsigned long long)g_np.pump_duration_ms, (unsigned long long)g_np.pump_duration_max_ms,
          or_none(g_np.slow_op_name), (unsigned long long)g_np.slow_op_ms, (unsigned long long)g_np.slow_op_max_ms,
          or_none(g_np.slow_op_max_name));
  // Gets the report out at once even if stderr has been given a buffer.
  fflush(stderr);
}

}  // extern "C"

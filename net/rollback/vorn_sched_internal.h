// Shared by the input scheduler's own files: the process-wide switches, the
// binding readers, timers and the routines both halves call.
#pragma once
#include <stdint.h>

#include "net/rollback/vorn_sched.h"

namespace vorn_sched_detail {

// ---- Process-wide switches (RBE_ name, ZOR_ alias read when unset or empty) ----
bool timesync_on();
bool auto_delay_on();
bool adapt_delay_on();
bool gap1_invent_on();
int gap1_grace_cap_ms();  // -1: adaptive
int invent_grace_floor_ms();
bool cross_os_diag_on();

// ---- Binding readers -------------------------------------------------------------
inline uint32_t now_ms(const VornSched* sc) {
  return sc->binding.now_ms ? sc->binding.now_ms(sc->binding.user) : 0;
}
inline bool gate(const VornSched* sc, bool (*g)(void*)) { return g && g(sc->binding.user); }
inline VornSession* session(const VornSched* sc) { return sc->binding.session ? *sc->binding.session : nullptr; }
inline bool has_delay(const VornSched* sc) { return sc->binding.delay != nullptr; }
inline int32_t delay(const VornSched* sc) { return sc->binding.delay ? *sc->binding.delay : 0; }
inline int32_t delay_at_least_0(const VornSched* sc) { return delay(sc) > 0 ? delay(sc) : 0; }
inline int32_t prediction(const VornSched* sc) { return sc->binding.prediction ? *sc->binding.prediction : 0; }
inline int local_slot(const VornSched* sc) { return sc->binding.local_slot ? (int)*sc->binding.local_slot : -1; }
inline uint32_t raw_rtt(const VornSched* sc) { return sc->binding.rtt_ms ? sc->binding.rtt_ms(sc->binding.user) : 0; }

// ---- Timers on the 32-bit millisecond clock ---------------------------------------
inline void timer_set(VornSchedTimer& t, uint32_t ms) {
  t.set = 1;
  t.ms = ms;
}
inline bool before(uint32_t now, uint32_t at) { return (int32_t)(now - at) < 0; }
// A deadline that is set and not yet reached.
inline bool pending(const VornSchedTimer& t, uint32_t now) { return t.set && before(now, t.ms); }
// A rate limit: true (and restarted) when never used or `period` has passed.
inline bool every(VornSchedTimer& t, uint32_t now, uint32_t period) {
  if (t.set && now - t.ms < period) return false;
  timer_set(t, now);
  return true;
}

// ---- Shared routines ------------------------------------------------------------
uint32_t p_estimate(const VornSched* sc);
// The effective RTT; the raw gate value through `raw` when given.
uint32_t np_invent_rtt_ms(const VornSched* sc, uint32_t* raw);
void set_tag(VornSched* sc, const char* text);
void np_admit_maybe_log_stats(VornSched* sc, uint32_t now);
void np_cross_os_maybe_log(VornSched* sc, uint32_t now, uint32_t sim, const VornSessionStats* stats);

}  // namespace vorn_sched_detail

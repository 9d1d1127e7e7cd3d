// The input scheduler: instances and binding, the delay mode and committed
// delay, timesync debt and pacing, the pre-admit pass with its diagnostics,
// auto delay, the scorecard, the cushion rebuild check and post-admit. The
// remote-miss policy lives in vorn_sched_miss.cpp.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/rollback/vorn_sched_internal.h"

namespace vorn_sched_detail {

namespace {

// An empty variable counts as unset, so the second name is still tried when the first is set to
// nothing. Null means neither name holds a value, and each caller then picks its own default.
const char* env_pair(const char* first, const char* second) {
  const char* v = getenv(first);
  if (v && *v) return v;
  v = getenv(second);
  return v && *v ? v : nullptr;
}

// Integer nonzero = on; unset (or empty) = the default.
bool env_flag(const char* first, const char* second, bool unset_value) {
  // The text goes through strtol, so only a number can switch a flag on: "2" is on, while "0" and
  // a word such as "true" both read as 0 and switch it off.
  const char* v = env_pair(first, second);
  return v ? strtol(v, nullptr, 10) != 0 : unset_value;
}

// The comparison is done on the long before narrowing, so a huge setting lands on the limit
// instead of wrapping into the range.
int clampi(long v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : (int)v; }

}  // namespace

// The environment is read on the first call and the answer kept for the life of the process, so a
// later change to the variable has no effect. The other switches here work the same way.
bool timesync_on() {
  static const bool on = env_flag("RBE_RB_TIMESYNC", "ZOR_RB_TIMESYNC", true);
  return on;
}

// The lambda runs once, which also keeps the log line to one per process; it prints only when the
// feature is on.
bool auto_delay_on() {
  static const bool on = [] {
    const bool v = env_flag("RBE_RB_AUTO_DELAY", "ZOR_RB_AUTO_DELAY", true);
    if (v)
      fprintf(stderr,
              "rbe: auto delay ON (§57: D provisioned from arrival misses/lateness, host-proposed; "
              "RBE_RB_AUTO_DELAY=0 off)\n");
    return v;
  }();
  return on;
}

bool adapt_delay_on() {
  static const bool on = env_flag("RBE_RB_ADAPT_DELAY", "ZOR_RB_ADAPT_DELAY", true);
  return on;
}

bool gap1_invent_on() {
  static const bool on = [] {
    const bool v = env_flag("RBE_RB_GAP1_INVENT", "ZOR_RB_GAP1_INVENT", true);
    fprintf(stderr, "rbe: gap1 invent %s (short grace then invent while remote_lead healthy%s)\n", v ? "ON" : "OFF",
            v ? "" : "; RBE_RB_GAP1_INVENT=0");
    return v;
  }();
  return on;
}

// Returns -1 when no override is set, which is distinct from 0, a forced cap of no wait at all. A
// forced value is held to 0..40, so 55 becomes 40.
int gap1_grace_cap_ms() {
  static const int cap = [] {
    const char* v = env_pair("RBE_RB_GAP1_GRACE_MS", "ZOR_RB_GAP1_GRACE_MS");
    if (!v) {
      fprintf(stderr,
              "rbe: gap1 invent grace: adaptive §28 split (healthy/advancing tip waits a few ms; stale tip invents "
              "now; RBE_RB_GAP1_GRACE_MS forces a flat cap)\n");
      return -1;
    }
    const int c = clampi(strtol(v, nullptr, 10), 0, 40);
    fprintf(stderr, "rbe: gap1 invent grace cap=%d ms (RBE_RB_GAP1_GRACE_MS override; §28 adaptive split disabled)\n",
            c);
    return c;
  }();
  return cap;
}

// Unlike the gap1 cap there is no "unset" result: without a setting the floor is 8 ms, and a given
// one is held to 0..200.
int invent_grace_floor_ms() {
  static const int floor_ms = [] {
    const char* v = env_pair("RBE_RB_INVENT_GRACE_MS", "ZOR_RB_INVENT_GRACE_MS");
    const int f = v ? clampi(strtol(v, nullptr, 10), 0, 200) : 8;
    fprintf(stderr,
            "rbe: invent grace floor=%d ms (minimum stall before hold-last invent; RBE_RB_INVENT_GRACE_MS — actual "
            "per-stall budget scales up from measured/synth RTT, see 'rb invent grace budget' lines; gap=1 uses a "
            "short cap, see §23)\n",
            f);
    return f;
  }();
  return floor_ms;
}

// Stricter than env_flag: only the exact text "1" turns the diagnostic on, so "2" or "01" leaves
// it off.
bool cross_os_diag_on() {
  static const bool on = [] {
    const char* v = getenv("RBE_CROSS_OS_PACING_DIAG");
    if (!v || !*v) v = getenv("ZOR_NETPLAY_CROSS_OS_PACING_DIAG");
    return v && strcmp(v, "1") == 0;
  }();
  return on;
}

// Derives a figure in ms from the delay, as D * 17 / 4 held to 8..24. D=1 gives 4 and is raised to
// 8, D=3 gives 12, D=6 gives 25 and is cut to 24. With no delay it is 17. The product is 64-bit so
// that a large D cannot overflow before the clamp.
uint32_t p_estimate(const VornSched* sc) {
  const int32_t d = delay(sc);
  if (d <= 0) return 17;
  const int64_t p = (int64_t)d * 17 / 4;
  return (uint32_t)(p < 8 ? 8 : p > 24 ? 24 : p);
}

// The measured round trip counts only when it exceeds the estimate from D, so the result never
// drops below 8. With D=4 the estimate is 17: a measured 40 is returned as 40, a measured 10 as
// 17. The caller may pass null for raw; otherwise it gets the measured value unchanged.
uint32_t np_invent_rtt_ms(const VornSched* sc, uint32_t* raw) {
  const uint32_t r = raw_rtt(sc);
  if (raw) *raw = r;
  const uint32_t pe = p_estimate(sc);
  return r > 3 && r > pe ? r : pe;
}

// Null clears the tag, and longer text is cut to fit with its terminator. memmove rather than
// memcpy allows text to point into the tag buffer itself, as the pointer from
// vorn_sched_admit_stall_tag_in does.
void set_tag(VornSched* sc, const char* text) {
  char* tag = sc->s.admit_stall_tag;
  if (!text) {
    tag[0] = 0;
    return;
  }
  size_t n = strlen(text);
  if (n > VORN_SCHED_TAG_CAP - 1) n = VORN_SCHED_TAG_CAP - 1;
  memmove(tag, text, n);
  tag[n] = 0;
}

// The counters are totals since the last session reset, not since the previous line. The timer
// sits in the process state, so a session reset does not restart the 5 s interval.
void np_admit_maybe_log_stats(VornSched* sc, uint32_t now) {
  VornSchedSessionState& s = sc->s;
  if (!every(sc->p.log_admit_stats, now, 5000)) return;
  fprintf(stderr,
          "rbe: admit stats invent_gap1=%u gap2=%u gap3+=%u gap1_grace=%u gap1_case_a=%u gap1_case_b=%u tip_ema=%u "
          "invent_runway_empty=%u invent_tip_stale=%u invent_gap1_legacy=%u cushion_wait=%u pcap_stalls=%u "
          "pcap_enters=%u freeze=%d D=%d P=%d cushion=%d mispredict=%u note_late=%u suppressed_rb=%u "
          "suppressed_off=%u debt_ms=%u debt_added=%u\n",
          s.admit_invent_gap1, s.admit_invent_gap2, s.admit_invent_gap3p, s.admit_gap1_grace, s.admit_gap1_case_a,
          s.admit_gap1_case_b, s.tip_arrival_ema_ms, s.admit_invent_runway_empty, s.admit_invent_tip_stale,
          s.admit_invent_gap1_legacy, s.admit_cushion_wait, s.admit_pcap_stalls, s.admit_pcap_enters,
          (int)s.pcap_frozen, (int)delay(sc), (int)prediction(sc), (int)s.cushion_rebuild, s.mispredicts,
          s.ts_note_late_applied, s.ts_note_late_suppressed_rb, s.ts_note_late_suppressed_off, s.ts_debt_ms,
          s.ts_debt_added_ms);
}

// Called from both the pre-admit and post-admit passes, which share one timer, so whichever comes
// first after a second prints the line.
void np_cross_os_maybe_log(VornSched* sc, uint32_t now, uint32_t sim, const VornSessionStats* st) {
  if (!cross_os_diag_on() || !st) return;
  if (!every(sc->p.log_cross_os, now, 1000)) return;
  VornSchedSessionState& s = sc->s;
  // Until the tip has moved once there is no arrival to measure from, so the age is given as 0.
  const uint32_t tip_age = s.tip_have_advance ? now - s.tip_last_advance_ms : 0;
  fprintf(stderr,
          "rbe: cross_os_pacing platform=%s slot=%d sim=%u hr=%u remote_lead=%d D=%d P=%d tip_ema=%u tip_age=%u "
          "debt_ms=%u d_debt_added=%u d_invent_gap1=%u gap2=%u gap3+=%u grace=%u tip_stale=%u runway=%u "
          "cushion_wait=%u stall=%s freeze=%d cushion=%d\n",
          "linux", local_slot(sc), sim, st->highest_remote_tick, (int)st->remote_lead, (int)delay(sc),
          (int)prediction(sc), s.tip_arrival_ema_ms, tip_age, s.ts_debt_ms, s.ts_debt_added_ms - s.xo_debt_added,
          s.admit_invent_gap1 - s.xo_gap1, s.admit_invent_gap2 - s.xo_gap2, s.admit_invent_gap3p - s.xo_gap3p,
          s.admit_gap1_grace - s.xo_grace, s.admit_invent_tip_stale - s.xo_tip_stale,
          s.admit_invent_runway_empty - s.xo_runway, s.admit_cushion_wait - s.xo_cushion_wait,
          s.admit_stall_tag[0] ? s.admit_stall_tag : "-", (int)s.pcap_frozen, (int)s.cushion_rebuild);
  // The d_ fields and the counts after them are differences from these copies, so they are
  // refreshed only once a line has been printed. They live in the session state next to the
  // counters: a reset zeroes both together and the unsigned subtractions cannot go below zero.
  s.xo_debt_added = s.ts_debt_added_ms;
  s.xo_gap1 = s.admit_invent_gap1;
  s.xo_gap2 = s.admit_invent_gap2;
  s.xo_gap3p = s.admit_invent_gap3p;
  s.xo_grace = s.admit_gap1_grace;
  s.xo_tip_stale = s.admit_invent_tip_stale;
  s.xo_runway = s.admit_invent_runway_empty;
  s.xo_cushion_wait = s.admit_cushion_wait;
}

}  // namespace vorn_sched_detail

using namespace vorn_sched_detail;

namespace {

// Both the tip arrival average and the wire tick average use this limit.
constexpr uint32_t kArrivalWindow = 250;  // ms: longer gaps are pauses, not pace

// Debt may reach three ticks at most: 48 ms at a 16 ms tick. Before a tick length has been
// measured the limit is a flat 50 ms.
uint32_t debt_cap(uint32_t tick_ema) { return tick_ema ? 3 * tick_ema : 50; }

// Clears only the per-session part. The binding, the session functions and the process state (log
// timers, auto delay's streak and last change) stay as they are.
void reset_session_state(VornSched* sc) { memset(&sc->s, 0, sizeof sc->s); }

// Averages the time between changes of the remote tip. A jump of several ticks counts as one
// arrival, and a call with an unchanged tip does nothing.
void note_tip_arrival(VornSched* sc, uint32_t now, uint32_t tip) {
  VornSchedSessionState& s = sc->s;
  // The first tip has no earlier arrival to be measured against, so it only sets the starting
  // point.
  if (!s.tip_seen) {
    s.tip_seen = 1;
    s.tip_last_highest = tip;
    s.tip_last_advance_ms = now;
    return;
  }
  if (tip == s.tip_last_highest) return;
  const uint32_t dt = now - s.tip_last_advance_ms;
  // A new gap weighs one quarter: an average of 16 and a gap of 20 give (48 + 20) / 4 = 17. A gap
  // of 0 ms or one over the window leaves the average alone, but the time of the arrival is still
  // taken below, so the next gap starts from here.
  if (dt >= 1 && dt <= kArrivalWindow)
    s.tip_arrival_ema_ms = s.tip_arrival_ema_ms ? (3 * s.tip_arrival_ema_ms + dt) / 4 : dt;
  s.tip_last_highest = tip;
  s.tip_last_advance_ms = now;
  s.tip_have_advance = 1;
}

// Pays the time debt back on every new wire tick, at most 6 ms per tick. True
// while this admit must stall.
bool timesync_pacing(VornSched* sc, uint32_t now, uint32_t wire) {
  VornSchedSessionState& s = sc->s;
  // A quiet phase forgives the debt and ends a stall in progress, so play does not resume with old
  // pacing to pay off.
  if (gate(sc, sc->binding.quiet)) {
    s.ts_debt_ms = 0;
    s.ts_stall_until.set = 0;
    s.ts_stall_logged = 0;
    return false;
  }
  // A stalled admit is tried again with the same wire tick. Paying only when the tick changes
  // keeps those retries from shaving the debt again and extending the stall.
  if (!s.ts_have_wire || wire != s.ts_last_wire) {
    const uint32_t dt = now - s.ts_last_wire_ms;
    // Only a step of exactly one tick measures the tick length; a jump or a step back would give a
    // time that covers some other number of ticks. The new sample weighs one eighth.
    if (s.ts_have_wire && s.ts_last_wire != 0 && wire == s.ts_last_wire + 1 && dt >= 1 && dt <= kArrivalWindow)
      s.ts_tick_ema_ms = s.ts_tick_ema_ms ? (7 * s.ts_tick_ema_ms + dt) / 8 : dt;
    s.ts_have_wire = 1;
    s.ts_last_wire = wire;
    s.ts_last_wire_ms = now;
    // A debt of 20 ms is paid as 6, 6, 6 and 2 over four ticks. The deadline is set before the
    // stall test below, so the tick that pays is also the one that waits.
    if (s.ts_debt_ms) {
      const uint32_t before_step = s.ts_debt_ms;
      const uint32_t shave = before_step < 6 ? before_step : 6;
      s.ts_debt_ms -= shave;
      timer_set(s.ts_stall_until, now + shave);
      // Logs the first payment and then only those made with 6 ms or less left, which keeps a long
      // repayment from printing a line per tick.
      if (before_step < 7 || !s.ts_stall_logged) {
        fprintf(stderr, "rbe: timesync pacing (debt=%u ms tick=%u ms — shaving <=6 ms/tick)\n", before_step,
                s.ts_tick_ema_ms);
        s.ts_stall_logged = 1;
      }
    }
  }
  if (s.ts_stall_until.set) {
    if (before(now, s.ts_stall_until.ms)) return true;
    s.ts_stall_until.set = 0;
  }
  return false;
}

// Adds debt when the remote lead stays negative, so that this side slows down. The debt is only
// booked here; timesync_pacing pays it from the next new wire tick on.
void timesync_ahead_debt(VornSched* sc, int32_t lead) {
  VornSchedSessionState& s = sc->s;
  const VornSchedBinding& b = sc->binding;
  const bool calm = timesync_on() && !gate(sc, b.quiet) && !gate(sc, b.episode_active) && !gate(sc, b.tip_holding) &&
                    !gate(sc, b.lockstep_no_invent);
  // One admit with a lead of 0 or more, or one outside calm play, restarts the count, so a brief
  // dip never costs time.
  if (!calm || lead >= 0) {
    s.ts_ahead_streak = 0;
    return;
  }
  s.ts_ahead_streak++;
  // Debt is added on the 8th negative admit in a row, then on the 12th, the 16th and so on.
  if (s.ts_ahead_streak < 8 || s.ts_ahead_streak % 4 != 0) return;
  uint32_t add = 8;
  // Half a tick per step, held to 4..12 ms: a 17 ms tick adds 8, a 30 ms tick adds 12.
  if (s.ts_tick_ema_ms) {
    add = s.ts_tick_ema_ms / 2;
    add = add < 4 ? 4 : add > 12 ? 12 : add;
  }
  // The debt itself stops at the cap, while the running total below takes the full step even when
  // part of it was cut off.
  const uint32_t cap = debt_cap(s.ts_tick_ema_ms);
  s.ts_debt_ms = s.ts_debt_ms + add > cap ? cap : s.ts_debt_ms + add;
  s.ts_debt_added_ms += add;
}

// The empty window is recognised by its count, not by the stored extremes, since 0 is a valid
// lead.
void note_lead(VornSched* sc, int32_t lead) {
  VornSchedSessionState& s = sc->s;
  if (s.lead_n == 0 || lead < s.lead_min) s.lead_min = lead;
  if (s.lead_n == 0 || lead > s.lead_max) s.lead_max = lead;
  s.lead_sum += lead;
  s.lead_n++;
}

// pred_depth is how far the wire tick is past the remote tip: wire 105 with tip 103 prints 2. The
// comparison comes before the subtraction because both are unsigned.
void runway_line(VornSched* sc, uint32_t now, uint32_t sim, uint32_t wire, const VornSessionStats* st) {
  if (!every(sc->p.log_runway, now, 1000)) return;
  const uint32_t tip = st->highest_remote_tick;
  uint32_t raw = 0;
  const uint32_t rtt = np_invent_rtt_ms(sc, &raw);
  fprintf(stderr,
          "rbe: runway sim=%u wire=%u remote_tip=%u D=%d P=%d pred_depth=%u remote_lead=%d runway_rem=%d cushion=%d "
          "rtt=%u rtt_raw=%u\n",
          sim, wire, tip, (int)delay_at_least_0(sc), (int)prediction(sc), wire > tip ? wire - tip : 0,
          (int)st->remote_lead, (int)st->remote_lead, (int)sc->s.cushion_rebuild, rtt, raw);
}

// The lead figures cover the time since the last line and are cleared after printing; the
// misprediction and debt figures run on for the whole session.
void phase_line(VornSched* sc, uint32_t now, uint32_t sim, int32_t lead) {
  VornSchedSessionState& s = sc->s;
  if (!every(sc->p.log_phase, now, 1000)) return;
  const int lead_avg = s.lead_n ? (int)(s.lead_sum / (int64_t)s.lead_n) : 0;
  const uint32_t age_avg = s.mispredicts ? (uint32_t)(s.mispredict_age_sum / s.mispredicts) : 0;
  fprintf(stderr,
          "rbe: phase ctrl slot=%d sim=%u lead=%d lead_avg=%d lead_min=%d lead_max=%d debt_ms=%u debt_added=%u "
          "mispredict=%u mispredict_age_avg=%u mispredict_age_max=%u note_late=%u suppressed_rb=%u suppressed_off=%u "
          "D=%d\n",
          local_slot(sc), sim, (int)lead, lead_avg, (int)s.lead_min, (int)s.lead_max, s.ts_debt_ms, s.ts_debt_added_ms,
          s.mispredicts, age_avg, s.mispredict_age_max, s.ts_note_late_applied, s.ts_note_late_suppressed_rb,
          s.ts_note_late_suppressed_off, (int)delay(sc));
  s.lead_sum = 0;
  s.lead_min = s.lead_max = 0;
  s.lead_n = 0;
}

// Auto delay: lead samples per new simulation tick, and every 5 s (the host
// only) a proposal of D from the window's arrival misses, lateness and lead.
void auto_delay(VornSched* sc, uint32_t now, uint32_t sim, int32_t lead) {
  VornSchedSessionState& s = sc->s;
  VornSchedProcessState& p = sc->p;
  const VornSchedBinding& b = sc->binding;
  // Admission can run many times for one simulation tick while it waits. Counting a tick once
  // keeps a long wait from outweighing the rest of the window.
  if (!s.ad_have_sim || sim != s.ad_last_sim) {
    s.ad_have_sim = 1;
    s.ad_last_sim = sim;
    // Leads taken during an episode or tip hold, or beyond 31 ticks either way, do not describe
    // the steady arrival pace and would distort both the average and the minimum.
    if (!gate(sc, b.episode_active) && !gate(sc, b.tip_holding) && lead >= -31 && lead <= 31) {
      if (s.ad_ticks == 0 || lead < s.ad_lead_min) s.ad_lead_min = lead;
      s.ad_ticks++;
      s.ad_lead_sum += lead;
    }
  }
  VornSession* ses = session(sc);
  // These tests come before the timer, so a scheduler that cannot propose does not use up the 5 s
  // interval.
  if (!ses || !has_delay(sc) || !auto_delay_on() || !vorn_sched_real_delay_enabled()) return;
  if (!every(p.ad_last_eval, now, 5000)) return;

  const uint32_t ticks = s.ad_ticks, misses = s.ad_miss, late_n = s.ad_late_n, late_max = s.ad_late_max_ms;
  const int64_t lead_sum = s.ad_lead_sum;
  const int32_t lead_min = s.ad_lead_min;
  const uint64_t late_sum = s.ad_late_sum_ms;
  // The window is copied and cleared before any of the returns below, so a window that is thrown
  // away cannot leak into the next one.
  s.ad_ticks = s.ad_miss = s.ad_late_n = s.ad_late_max_ms = 0;
  s.ad_lead_sum = 0;
  s.ad_lead_min = 0;
  s.ad_late_sum_ms = 0;
  if (gate(sc, b.quiet)) return;
  // Too few ticks make the miss rate meaningless, and the check also keeps the divisions by ticks
  // below away from zero. The streak is dropped too, as the windows no longer follow each other.
  if (ticks < 120) {
    p.ad_streak = 0;
    return;
  }
  const int32_t d = delay(sc);
  // Works in sixteenths of a tick. What is missing from the lead, D - average lead - 1, is taken
  // as transit: D=4 with an average lead of 1 gives 64 - 16 - 16 = 32, or 2 ticks. The sample is
  // held to 0..192, at most 12 ticks.
  const int64_t lead16 = lead_sum * 16 / (int64_t)ticks;
  int64_t sample = (int64_t)d * 16 - lead16 - 16;
  sample = sample < 0 ? 0 : sample > 192 ? 192 : sample;
  s.transit_x16 = s.transit_have ? (uint32_t)((7 * (int64_t)s.transit_x16 + sample) / 8) : (uint32_t)sample;
  s.transit_have = 1;
  // The estimate above is made on both sides because cushion_check and the scorecard read it.
  if (local_slot(sc) != 0) return;  // only the host proposes

  const uint32_t permille = (uint32_t)((uint64_t)misses * 1000 / ticks);
  const uint32_t tick = s.ts_tick_ema_ms ? s.ts_tick_ema_ms : 17;
  int64_t target = d;
  // A raise needs at least 21 misses per thousand ticks and one timed late arrival: 8 misses in
  // 300 ticks give 26 and qualify, 6 give 20 and do not.
  if (late_n >= 1 && permille >= 21) {
    const uint64_t per = (uint64_t)late_n * tick;
    int64_t k = (int64_t)((late_sum + per - 1) / per);  // ceil(late average / tick)
    if (k < 1) k = 1;
    // The step is the larger of the lateness in ticks, at most 2, and the shortfall of the worst
    // lead, at most 4. Two arrivals late by 50 ms in total at a 17 ms tick give ceil(50 / 34) = 2;
    // a lowest lead of -2 gives 3, so D rises by 3.
    const int64_t by_late = k < 2 ? k : 2;
    const int64_t by_lead = 1 - (int64_t)lead_min < 4 ? 1 - (int64_t)lead_min : 4;
    target = d + (by_late > by_lead ? by_late : by_lead);
  } else if (lead_min > 2 && permille == 0) {
    target = (int64_t)d - lead_min + 2;
  }
  // The floor applies in both directions: a D below it is proposed up to the floor even when
  // nothing was missed.
  const int64_t floor_d = b.strict_floor ? 6 : 3;
  if (target < floor_d) target = floor_d;
  if (target > 16) target = 16;

  if (target == d) {
    p.ad_streak = 0;
    p.ad_last_target = d;
    return;
  }
  // Two windows that both want a lower D count as agreeing even if they name different values, and
  // the more cautious one is kept: with D=8, a 6 followed by a 5 proposes 6. Raises must name the
  // same target to build a streak.
  if (target < d && p.ad_last_target >= 0 && p.ad_last_target < d) {
    if (target < p.ad_last_target) target = p.ad_last_target;
    p.ad_streak++;
    p.ad_last_target = (int32_t)target;
  } else if (target == p.ad_last_target) {
    p.ad_streak++;
  } else {
    p.ad_streak = 1;
    p.ad_last_target = (int32_t)target;
  }
  // The first change in the process may follow a single window; later ones need two in a row, so
  // that D does not swing with each window.
  if (p.ad_streak < (p.ad_changed ? 2u : 1u)) return;
  // Only lowering waits, for 30 s after the last change and after the last pcap stall; a raise
  // goes out at once. The streak is kept meanwhile, so the lowering can follow as soon as the wait
  // is over.
  if (target < d) {
    if (p.ad_last_change.set && now - p.ad_last_change.ms < 30000) return;
    if (s.pcap_last_stall.set && now - s.pcap_last_stall.ms < 30000) return;
  }
  // Anything but 1 leaves the streak and the change time as they are, so the next window may ask
  // again. D is not written here: it changes when vorn_sched_sync_delay_from_session_in picks up
  // the committed value.
  if (sc->ops.request_delay_change(ses, (int)target) != 1) return;
  timer_set(p.ad_last_change, now);
  p.ad_changed = 1;
  p.ad_streak = 0;
  fprintf(stderr,
          "rbe: auto delay %d → %d (arrival: miss=%u/%u (%u‰) late avg=%ums max=%ums n=%u lead_avg=%.2f lead_min=%d "
          "transit_est=%.2f ticks)\n",
          (int)d, (int)target, misses, ticks, permille, late_n ? (uint32_t)(late_sum / late_n) : 0u, late_max, late_n,
          (double)lead_sum / (double)ticks, (int)lead_min, s.transit_x16 / 16.0);
}

// Notes the running totals at the start of a window so that the report can print differences. A
// binding without the episode or replay callback counts as 0 at both ends.
void scorecard_open(VornSched* sc, uint32_t now) {
  VornSchedSessionState& s = sc->s;
  const VornSchedBinding& b = sc->binding;
  s.sc_started = 1;
  s.sc_window_t0_ms = now;
  s.sc_base_episodes = b.episode_count ? b.episode_count(b.user) : 0;
  s.sc_base_replay = b.replay_ticks ? b.replay_ticks(b.user) : 0;
  s.sc_base_gap1 = s.admit_invent_gap1;
  s.sc_base_tip_stale = s.admit_invent_tip_stale;
  s.sc_lead_sum = 0;
  s.sc_lead_min = s.sc_lead_max = 0;
  s.sc_lead_n = 0;
  s.sc_slack_sum = 0;
  s.sc_slack_min = s.sc_slack_max = s.sc_slack_n = 0;
  s.sc_miss_need = 0;
}

void scorecard(VornSched* sc, uint32_t now, uint32_t sim, uint32_t wire, int32_t lead) {
  VornSchedSessionState& s = sc->s;
  const VornSchedBinding& b = sc->binding;
  if (!s.sc_started) scorecard_open(sc, now);
  if (!s.sc_have_sim || sim != s.sc_last_sim) {
    s.sc_have_sim = 1;
    s.sc_last_sim = sim;
    if (s.sc_lead_n == 0 || lead < s.sc_lead_min) s.sc_lead_min = lead;
    if (s.sc_lead_n == 0 || lead > s.sc_lead_max) s.sc_lead_max = lead;
    s.sc_lead_sum += lead;
    s.sc_lead_n++;
    if (VornSession* ses = session(sc)) {
      for (int seat = 0; seat < VORN_SCHED_SEATS; seat++) {
        // The age is how long the input for this wire tick has already been here. A seat that
        // answers -1 is left out of the sample; other negative ages count as 0 slack.
        const int64_t age = sc->ops.remote_arrival_age_ms(ses, seat, wire);
        if (age == -1) continue;
        const uint32_t a = age < 0 ? 0 : age > 0xFFFFFFFF ? 0xFFFFFFFFu : (uint32_t)age;
        if (s.sc_slack_n == 0 || a < s.sc_slack_min) s.sc_slack_min = a;
        if (s.sc_slack_n == 0 || a > s.sc_slack_max) s.sc_slack_max = a;
        s.sc_slack_sum += a;
        s.sc_slack_n++;
      }
    }
  }
  if (now - s.sc_window_t0_ms < 30000) return;
  // Replayed ticks divided by episodes give the average depth: 12 ticks over 4 episodes print 3.0.
  // A window without episodes prints 0 instead of dividing by zero.
  const uint32_t eps = (b.episode_count ? b.episode_count(b.user) : 0) - s.sc_base_episodes;
  const uint64_t replay = (b.replay_ticks ? b.replay_ticks(b.user) : 0) - s.sc_base_replay;
  fprintf(stderr,
          "rbe: scorecard dt=%.1fs ep=+%u depth_avg=%.1f gap1=+%u tip_stale=+%u miss_need=%u lead avg=%.2f min=%d "
          "max=%d slack avg=%.0fms min=%u max=%u n=%u transit_est=%.2f D=%d cushion=%d\n",
          (now - s.sc_window_t0_ms) / 1000.0, eps, eps ? (double)replay / eps : 0.0,
          s.admit_invent_gap1 - s.sc_base_gap1, s.admit_invent_tip_stale - s.sc_base_tip_stale, s.sc_miss_need,
          s.sc_lead_n ? (double)s.sc_lead_sum / s.sc_lead_n : 0.0, (int)s.sc_lead_min, (int)s.sc_lead_max,
          s.sc_slack_n ? (double)s.sc_slack_sum / s.sc_slack_n : 0.0, s.sc_slack_min, s.sc_slack_max, s.sc_slack_n,
          s.transit_have ? s.transit_x16 / 16.0 : -1.0, (int)delay(sc), (int)s.cushion_rebuild);
  // The next window starts from the values just reported, so none of the counts is lost between
  // two cards.
  scorecard_open(sc, now);
}

// After an episode boundary the cushion is rebuilt once the remote lead is back
// in the delay's range; until then invention is refused.
void cushion_check(VornSched* sc, uint32_t now, int32_t lead) {
  VornSchedSessionState& s = sc->s;
  const int32_t d = delay(sc);
  // The full range runs from D to P + D, and is at least two ticks wide: D=4 and P=8 give 4..12. A
  // P of 0 or less is taken as 4.
  const int32_t lo = d > 0 ? d : 0;
  const int32_t p = prediction(sc) > 0 ? prediction(sc) : 4;
  const int32_t hi = p + d > lo + 2 ? p + d : lo + 2;
  // Transit can keep the lead from ever reaching D, so a lower goal is accepted as well: D - 1
  // less the rounded transit, but at least 1. D=6 with 2 ticks of transit gives 3. The goal is
  // only ever lowered here, so with D=1 it stays 0.
  int32_t achievable = d - 1;
  if (s.transit_have) {
    const int32_t shaved = achievable - (int32_t)((s.transit_x16 + 8) / 16);
    const int32_t floor1 = shaved > 1 ? shaved : 1;
    if (floor1 < achievable) achievable = floor1;
  }
  if (lead >= lo && lead <= hi) {
    s.cushion_rebuild = 0;
    s.absurd_catchup_until.set = 0;
    fprintf(stderr, "rbe: cushion rebuilt FULL remote_lead=%d D=%d\n", (int)lead, (int)d);
  } else if (lead >= achievable && lead < lo) {
    // A lead that reaches only the lower goal must wait until 400 ms have passed since the rebuild
    // began, which gives it the chance to fill completely first.
    const uint32_t held = now - s.cushion_rebuild_since_ms;
    if (held < 400) return;
    s.cushion_rebuild = 0;
    s.absurd_catchup_until.set = 0;
    fprintf(stderr, "rbe: cushion rebuilt ACH remote_lead=%d achievable=%d D=%d transit_est=%.2f held=%ums\n",
            (int)lead, (int)achievable, (int)d, s.transit_x16 / 16.0, held);
  } else if (lead > hi) {
    const bool catching_up = pending(s.absurd_catchup_until, now);
    if (!catching_up) s.absurd_catchup_until.set = 0;
    if (!every(sc->p.log_cushion, now, 1000)) return;
    if (catching_up)
      fprintf(stderr, "rbe: cushion CATCHUP (absurd lead=%d > %d — invent allowed until catchup expires)\n", (int)lead,
              (int)hi);
    else
      fprintf(stderr, "rbe: cushion KEEP (absurd lead=%d > %d — not a rebuilt cushion; refuse invent)\n", (int)lead,
              (int)hi);
  }
}

}  // namespace

extern "C" {

// ---- Instances --------------------------------------------------------------

void vorn_sched_init(VornSched* sc) {
  if (!sc) return;
  memset(sc, 0, sizeof *sc);
  // The functions are set after the memset, which would wipe them.
  vorn_sched_set_session_ops_in(sc, nullptr);
  // Minus one stands for "no target yet"; 0 would pass for an earlier wish to lower D.
  sc->p.ad_last_target = -1;
}

// Built on the first call, in static storage, and shared by the functions without an instance
// argument.
VornSched* vorn_sched_default(void) {
  static VornSched* const instance = [] {
    static VornSched s;
    vorn_sched_init(&s);
    return &s;
  }();
  return instance;
}

// If the allocation fails, init ignores the null and the caller gets null back. Release the
// instance with vorn_sched_destroy.
VornSched* vorn_sched_create(void) {
  VornSched* sc = static_cast<VornSched*>(malloc(sizeof(VornSched)));
  vorn_sched_init(sc);
  return sc;
}

void vorn_sched_destroy(VornSched* sc) {
  // The default instance is static and must not reach free; null may be passed.
  if (sc != vorn_sched_default()) free(sc);
}

// The table is copied whole and its entries are called without a null check, so a replacement must
// fill in all of them. Null puts the real session functions back.
void vorn_sched_set_session_ops_in(VornSched* sc, const VornSchedSessionOps* ops) {
  if (!sc) return;
  if (ops) {
    sc->ops = *ops;
    return;
  }
  sc->ops.committed_delay = vorn_session_committed_delay;
  sc->ops.request_delay_change = vorn_session_request_delay_change;
  sc->ops.get_stats = vorn_session_get_stats;
  sc->ops.peek_remote_input = vorn_session_peek_remote_input;
  sc->ops.remote_arrival_age_ms = vorn_session_remote_arrival_age_ms;
}

// The choice is fixed on the first call. Besides the wire mapping it decides whether auto delay
// runs and whether the rollback minimum for D applies.
int vorn_sched_real_delay_enabled(void) {
  static const int real = [] {
    const char* v = getenv("RBE_RB_ZERO_DELAY");
    if (!v || !*v) v = getenv("ZOR_RB_ZERO_DELAY");
    const int zero = v && *v && strtol(v, nullptr, 10) != 0;
    if (zero)
      fprintf(stderr,
              "rbe: consumption ZERO-DELAY (legacy: guest tick T plays wire T+D sampled the same admit — no cushion, "
              "permanent pred_depth 1)\n");
    else
      fprintf(stderr,
              "rbe: consumption REAL-DELAY (§44: guest tick T plays wire T; local sample stored at T+D — D is a real "
              "cushion; RBE_RB_ZERO_DELAY=1 restores legacy)\n");
    return zero ? 0 : 1;
  }();
  return real;
}

// ---- Binding, delay mode and committed delay ------------------------------

void vorn_sched_bind_in(VornSched* sc, const VornSchedBinding* binding) {
  if (!sc) return;
  // A new binding starts a new session: counters, debt and averages of the old one would be wrong
  // for it. The struct is copied, but its pointers, such as the one to the delay, must stay valid
  // while bound.
  reset_session_state(sc);
  if (binding)
    sc->binding = *binding;
  else
    memset(&sc->binding, 0, sizeof sc->binding);
}

void vorn_sched_reset_session_in(VornSched* sc) {
  if (sc) reset_session_state(sc);
}

uint32_t vorn_sched_wire_for_sim_in(VornSched* sc, uint32_t sim_tick) {
  // With real delay tick T reads wire T, and D acts when the local sample is stored. In zero-delay
  // mode tick 100 with D=4 reads wire 104, with D held to 0..255.
  if (vorn_sched_real_delay_enabled() || !sc) return sim_tick;
  int32_t d = delay(sc);
  d = d < 0 ? 0 : d > 255 ? 255 : d;
  return sim_tick + (uint32_t)d;
}

void vorn_sched_sync_delay_from_session_in(VornSched* sc) {
  if (!sc || !has_delay(sc)) return;
  VornSession* ses = session(sc);
  if (!ses) return;
  uint32_t committed = sc->ops.committed_delay(ses);
  // A committed value below 2 is ignored and the current D stays in place.
  if (committed < 2) return;
  // Rollback with real delay runs with at least 3, so a committed 2 is raised before the
  // comparison below; otherwise D would flip between the two values.
  if (committed == 2 && sc->binding.rollback_active && *sc->binding.rollback_active &&
      vorn_sched_real_delay_enabled()) {
    committed = 3;
    static bool floor_logged = false;
    if (!floor_logged) {
      fprintf(stderr, "rbe: delay floor %u → %u (rollback min D; lobby seed was undersized)\n", 2u, 3u);
      floor_logged = true;
    }
  }
  // Writes straight into the variable the binding points to, so its owner sees the new delay at
  // once.
  int32_t& d = *sc->binding.delay;
  if ((int64_t)committed == d) return;
  fprintf(stderr, "rbe: delay committed %d → %u (session)\n", (int)d, committed);
  d = (int32_t)committed;
}

// ---- Notes --------------------------------------------------------------------

void vorn_sched_note_remote_hit_in(VornSched* sc, void* user, int slot, const VornSessionStats* stats) {
  (void)user;
  (void)slot;
  (void)stats;
  if (!sc) return;
  VornSchedSessionState& s = sc->s;
  // The late input has arrived, so the streak of expired gap1 waits ends even when no miss is
  // being timed.
  s.gap1_expire_invent_streak = 0;
  if (!s.ad_miss_pending) return;
  const uint32_t late = now_ms(sc) - s.ad_miss_t0_ms;
  // Cleared before the limit is tested, so a miss that took 2 s or more is dropped for good and
  // does not drag up the average auto_delay reads.
  s.ad_miss_pending = 0;
  if (late > 1999) return;
  s.ad_late_sum_ms += late;
  if (late > s.ad_late_max_ms) s.ad_late_max_ms = late;
  s.ad_late_n++;
}

void vorn_sched_note_mispredict_in(VornSched* sc, uint32_t age) {
  if (!sc) return;
  VornSchedSessionState& s = sc->s;
  const VornSchedBinding& b = sc->binding;
  s.mispredicts++;
  s.mispredict_age_sum += age;
  if (age > s.mispredict_age_max) s.mispredict_age_max = age;
  // The counts above are kept even with timesync off, since the phase and stats lines print them.
  if (!timesync_on()) return;
  // Mispredictions noted during an episode, tip hold or quiet phase are counted but add no debt.
  if (gate(sc, b.episode_active) || gate(sc, b.tip_holding) || gate(sc, b.quiet)) {
    s.ts_note_late_suppressed_rb++;
    return;
  }
  const uint32_t now = now_ms(sc);
  if (pending(s.ts_off_until, now)) {
    s.ts_note_late_suppressed_off++;
    return;
  }
  s.ts_off_until.set = 0;
  const uint32_t tick = s.ts_tick_ema_ms;
  // The basic step is a tick and a quarter, 20 ms at a 16 ms tick. Age beyond D adds a quarter
  // step per tick: with D=4 and age 8 that is another 20, 40 in all, under the cap of 48.
  const uint32_t step = tick ? tick + tick / 4 : 20;
  const uint32_t cap = debt_cap(tick);
  const uint32_t h = delay(sc) > 0 ? (uint32_t)delay(sc) : 2;
  const uint64_t extra = age > h ? (uint64_t)(age - h) * step / 4 : 0;
  if (s.ts_debt_ms >= cap) {
    // Slowing down does not help if mispredictions keep coming with the debt already full. The
    // 18th such note clears the debt and pauses this source for 10 s; one that finds room below
    // the cap restarts the count.
    if (++s.ts_pegged_streak >= 18) {
      s.ts_pegged_streak = 0;
      s.ts_debt_ms = 0;
      timer_set(s.ts_off_until, now + 10000);
      fprintf(stderr,
              "rbe: timesync OFF 10s (mispredicts keep landing at the pacing cap — transit latency, not phase skew)\n");
    }
    return;
  }
  s.ts_pegged_streak = 0;
  s.ts_note_late_applied++;
  const uint64_t add = step + extra;
  s.ts_debt_ms = s.ts_debt_ms + add > cap ? cap : (uint32_t)(s.ts_debt_ms + add);
  const uint64_t total = (uint64_t)s.ts_debt_added_ms + add;  // a diagnostic total: saturate, never wrap
  s.ts_debt_added_ms = total > 0xFFFFFFFFu ? 0xFFFFFFFFu : (uint32_t)total;
}

void vorn_sched_note_episode_boundary_in(VornSched* sc) {
  if (!sc) return;
  // Further boundaries during a rebuild keep the first start time, so a run of episodes does not
  // keep pushing back the 400 ms wait in cushion_check.
  if (!sc->s.cushion_rebuild) sc->s.cushion_rebuild_since_ms = now_ms(sc);
  sc->s.cushion_rebuild = 1;
}

void vorn_sched_timesync_on_episode_boundary_in(VornSched* sc) { vorn_sched_note_episode_boundary_in(sc); }

void vorn_sched_arm_absurd_invent_catchup_in(VornSched* sc) {
  if (!sc) return;
  // The window lasts 2.5 s, and cushion_check ends it sooner when the lead is back in range.
  timer_set(sc->s.absurd_catchup_until, now_ms(sc) + 2500);
  fprintf(stderr, "rbe: absurd invent catchup armed %u ms (baseline-abort realign — invent allowed despite absurd lead)\n",
          2500u);
}

// ---- Admission --------------------------------------------------------------

int vorn_sched_pre_admit_in(VornSched* sc, uint32_t sim, uint32_t wire, const VornSessionStats* st) {
  if (!sc || !st) return 0;
  const VornSchedBinding& b = sc->binding;
  const uint32_t now = now_ms(sc);
  const int32_t lead = st->remote_lead;

  // Comes before both stalls, so an arrival is timed when it is seen and not after the wait.
  note_tip_arrival(sc, now, st->highest_remote_tick);

  // The hold is asked before pacing, so no debt is paid while it lasts. A hold that gives no tag
  // gets a general one.
  if (b.pre_admit_hold) {
    const char* tag = nullptr;
    if (b.pre_admit_hold(b.user, sim, wire, &tag)) {
      set_tag(sc, tag && *tag ? tag : "pre_admit_hold");
      np_cross_os_maybe_log(sc, now, sim, st);
      return 1;
    }
  }

  // An episode skips the pacing but leaves the debt standing, to be paid once it has ended.
  if (!gate(sc, b.episode_active) && timesync_on() && timesync_pacing(sc, now, wire)) {
    set_tag(sc, "timesync_pace");
    return 1;
  }

  note_lead(sc, lead);
  timesync_ahead_debt(sc, lead);
  runway_line(sc, now, sim, wire, st);
  phase_line(sc, now, sim, lead);
  np_cross_os_maybe_log(sc, now, sim, st);
  // Runs ahead of the scorecard and the cushion check so that both see the transit estimate it has
  // just updated.
  auto_delay(sc, now, sim, lead);
  scorecard(sc, now, sim, wire, lead);
  if (sc->s.cushion_rebuild && !gate(sc, b.episode_active)) cushion_check(sc, now, lead);
  return 0;
}

void vorn_sched_post_admit_in(VornSched* sc, int log_flag) {
  if (!sc) return;
  VornSchedSessionState& s = sc->s;
  const uint32_t now = now_ms(sc);
  // An admit that went through ends the stall, so neither its tag nor the freeze may carry over
  // into the next one.
  s.admit_stall_tag[0] = 0;
  if (s.pcap_frozen) {
    s.pcap_frozen = 0;
    fprintf(stderr, "rbe: pcap FREEZE exit (remote caught up / invent ok) D=%d enters=%u\n", (int)delay(sc),
            s.admit_pcap_enters);
  }
  if (log_flag) np_admit_maybe_log_stats(sc, now);
  if (VornSession* ses = session(sc)) {
    VornSessionStats st;
    memset(&st, 0, sizeof st);
    sc->ops.get_stats(ses, &st);
    np_cross_os_maybe_log(sc, now, st.sim_tick, &st);
  }
}

// ---- Stall tag ----------------------------------------------------------------

void vorn_sched_set_admit_stall_in(VornSched* sc, const char* text) {
  if (sc) set_tag(sc, text);
}

void vorn_sched_clear_admit_stall_in(VornSched* sc) {
  if (sc) sc->s.admit_stall_tag[0] = 0;
}

// The pointer leads into the instance and its text changes with the next stall or admit, so copy
// it if it must last.
const char* vorn_sched_admit_stall_tag_in(const VornSched* sc) { return sc ? sc->s.admit_stall_tag : ""; }

// ---- The default instance -------------------------------------------------------

void vorn_sched_bind(const VornSchedBinding* binding) { vorn_sched_bind_in(vorn_sched_default(), binding); }
// These forms without an instance pass straight through to the default one, so they all share one
// session state and one binding.
void vorn_sched_reset_session(void) { vorn_sched_reset_session_in(vorn_sched_default()); }
uint32_t vorn_sched_wire_for_sim(uint32_t sim_tick) { return vorn_sched_wire_for_sim_in(vorn_sched_default(), sim_tick); }
void vorn_sched_sync_delay_from_session(void) { vorn_sched_sync_delay_from_session_in(vorn_sched_default()); }
int vorn_sched_pre_admit(uint32_t sim_tick, uint32_t wire_tick, const VornSessionStats* stats) {
  return vorn_sched_pre_admit_in(vorn_sched_default(), sim_tick, wire_tick, stats);
}
int vorn_sched_on_remote_miss(int slot, uint32_t sim_tick, uint32_t wire_tick, const VornSessionStats* stats,
                              int prediction, const char** out_reason) {
  return vorn_sched_on_remote_miss_in(vorn_sched_default(), slot, sim_tick, wire_tick, stats, prediction, out_reason);
}
void vorn_sched_post_admit(int log_flag) { vorn_sched_post_admit_in(vorn_sched_default(), log_flag); }
void vorn_sched_note_remote_hit(void* user, int slot, const VornSessionStats* stats) {
  vorn_sched_note_remote_hit_in(vorn_sched_default(), user, slot, stats);
}
void vorn_sched_note_mispredict(uint32_t age_ticks) { vorn_sched_note_mispredict_in(vorn_sched_default(), age_ticks); }
void vorn_sched_note_episode_boundary(void) { vorn_sched_note_episode_boundary_in(vorn_sched_default()); }
void vorn_sched_timesync_on_episode_boundary(void) {
  vorn_sched_timesync_on_episode_boundary_in(vorn_sched_default());
}
void vorn_sched_arm_absurd_invent_catchup(void) { vorn_sched_arm_absurd_invent_catchup_in(vorn_sched_default()); }
void vorn_sched_set_admit_stall(const char* text) { vorn_sched_set_admit_stall_in(vorn_sched_default(), text); }
void vorn_sched_clear_admit_stall(void) { vorn_sched_clear_admit_stall_in(vorn_sched_default()); }
const char* vorn_sched_admit_stall_tag(void) { return vorn_sched_admit_stall_tag_in(vorn_sched_default()); }

}  // extern "C"

// The input scheduler's remote-miss policy: what to do when the input of a
// remote seat for the wire tick being admitted has not arrived. In order: the
// lockstep refusal, the boot tip wait, the prediction cap (with the adaptive
// delay bump), the cushion rebuild, then the measured waits and graces of the
// gap-1, tip-stale and runway cases, and finally the invention itself.
#include <stdio.h>
#include <string.h>

#include "net/rollback/vorn_sched_internal.h"

using namespace vorn_sched_detail;

namespace {

constexpr uint32_t kHoleWalkMax = 128;  // the session rings hold 128 ticks

uint32_t min_u(uint32_t a, uint32_t b) { return a < b ? a : b; }
uint32_t max_u(uint32_t a, uint32_t b) { return a > b ? a : b; }

// Per-seat invent grace (true = keep stalling). The first miss of a wire always
// stalls once; later calls stall while the wait is under a budget scaled from
// the round trip and the delay. Fifteen expiries in a row (when counted) turn
// the grace off for 5 s: the remote input is simply later than any grace.
bool np_invent_grace_stall_ex(VornSched* sc, int slot, uint32_t wire, uint32_t cap, bool count_expiry) {
  const int floor_ms = invent_grace_floor_ms();
  if (floor_ms == 0 || slot < 0 || slot >= VORN_SCHED_SEATS) return false;
  VornSchedProcessState& p = sc->p;
  const uint32_t now = now_ms(sc);
  if (pending(p.grace_off_until, now)) return false;
  p.grace_off_until.set = 0;
  VornSchedSeatGrace& g = p.seat[slot];
  if (!g.have || wire != g.wire) {
    if (g.have && !g.expired) p.grace_expiry_streak = 0;
    const uint32_t dt = now - g.wire_ms;
    if (g.have && wire == g.wire + 1 && dt >= 1 && dt <= 250) g.ema_ms = g.ema_ms ? (3 * g.ema_ms + dt) / 4 : dt;
    g.have = 1;
    g.wire = wire;
    g.wire_ms = now;
    g.expired = 0;
    g.logged = 0;
    return true;
  }
  uint32_t raw = 0;
  const uint32_t rtt = np_invent_rtt_ms(sc, &raw);
  const int32_t d = delay(sc);
  const uint32_t delay_ms = d >= 1 ? (uint32_t)d * (g.ema_ms ? g.ema_ms : 17) : 0;
  const uint32_t half = delay_ms > 41 ? delay_ms / 2 : 20;
  const uint32_t budget = min_u(min_u(cap, 80), min_u(half, max_u((uint32_t)floor_ms, rtt * 3 / 2)));
  if (!g.logged) {
    fprintf(stderr,
            "rbe: invent grace budget=%u ms (floor=%d rtt=%u rtt_raw=%u tick_ema=%u delay_ms=%u cap=%u) slot=%d "
            "wire=%u\n",
            budget, floor_ms, rtt, raw, g.ema_ms, delay_ms, cap, slot, wire);
    g.logged = 1;
  }
  if (now - g.wire_ms < budget) return true;
  if (!g.expired) {
    g.expired = 1;
    if (count_expiry && ++p.grace_expiry_streak >= 15) {
      p.grace_expiry_streak = 0;
      timer_set(p.grace_off_until, now + 5000);
      fprintf(stderr, "rbe: invent grace OFF 5s (remote input consistently later than %u ms)\n", budget);
    }
  }
  return false;
}

void np_gap1_note_expire_invent(VornSched* sc) {
  VornSchedSessionState& s = sc->s;
  if (raw_rtt(sc) <= 3) {
    s.gap1_expire_invent_streak = 0;
    return;
  }
  if (++s.gap1_expire_invent_streak <= 9) return;
  s.gap1_expire_invent_streak = 0;
  timer_set(s.gap1_shrink_until, now_ms(sc) + 1000);
  fprintf(stderr,
          "rbe: gap1 invent grace SHRINK %ums for %ums (stall expired into invent repeatedly; trusted RTT only)\n", 6u,
          1000u);
}

// A wire tick below the remote tip is missing while later ones arrived: a hole
// the tip-window retransmit may no longer cover. Logs where the hole ends and
// tags the stall "wire_hole" (without a session the reason itself).
void np_diag_wire_hole(VornSched* sc, int slot, uint32_t sim, uint32_t wire, const VornSessionStats* st,
                       const char* reason) {
  VornSession* ses = session(sc);
  const uint32_t tip = st->highest_remote_tick;
  if (!ses || wire >= tip) {
    set_tag(sc, reason);
    return;
  }
  set_tag(sc, "wire_hole");
  int64_t first_present = -1;
  const uint32_t reach = min_u(tip - wire, kHoleWalkMax);
  for (uint32_t k = 0; k <= reach; k++) {
    VornInputRecord rec;
    memset(&rec, 0, sizeof rec);
    if (sc->ops.peek_remote_input(ses, slot, wire + k, &rec) == 1) {
      first_present = (int64_t)wire + k;
      break;
    }
  }
  const uint32_t hole_end = first_present >= 0 ? (uint32_t)(first_present - 1) : tip;
  const uint32_t hole_span = hole_end >= wire ? hole_end - wire + 1 : 0;
  VornSchedProcessState& p = sc->p;
  const uint32_t now = now_ms(sc);
  const bool changed = wire != p.wire_hole_last_wire || tip != p.wire_hole_last_tip;
  if (!changed && p.log_wire_hole.set && now - p.log_wire_hole.ms < 1000) return;
  timer_set(p.log_wire_hole, now);
  p.wire_hole_last_wire = wire;
  p.wire_hole_last_tip = tip;
  const int64_t d = delay(sc) > 2 ? delay(sc) : 2;
  const int64_t lo = (int64_t)tip - d;
  const uint32_t red_win_lo = lo > 0 ? (uint32_t)lo : 0;
  fprintf(stderr,
          "rbe: WIRE_HOLE slot=%d sim=%u need=%u tip=%u hole_end=%u hole_span=%u first_present=%d lead=%d "
          "red_win_lo≈%u need_in_red_win=%d stall=%s (tip-window retransmit may no longer cover need)\n",
          slot, sim, wire, tip, hole_end, hole_span, (int)first_present, (int)st->remote_lead, red_win_lo,
          wire >= red_win_lo ? 1 : 0, reason ? reason : "?");
}

// The stall tag of a wait: the wire-hole diagnosis when the wire is below the
// remote tip, else the given tag.
void wait_tag(VornSched* sc, int slot, uint32_t sim, uint32_t wire, const VornSessionStats* st, const char* tag) {
  if (wire < st->highest_remote_tick)
    np_diag_wire_hole(sc, slot, sim, wire, st, tag);
  else
    set_tag(sc, tag);
}

bool first_for_wire(uint32_t& have, uint32_t& last, uint32_t wire) {
  if (have && last == wire) return false;
  have = 1;
  last = wire;
  return true;
}

// Prediction-cap freeze on the host: three freezes within 5 s ask for D + 1
// (at most once per 10 s, never past 16).
void adaptive_delay_step(VornSched* sc, uint32_t now, int prediction) {
  VornSchedSessionState& s = sc->s;
  VornSession* ses = session(sc);
  if (!ses || !has_delay(sc) || !adapt_delay_on() || local_slot(sc) != 0 || gate(sc, sc->binding.quiet)) return;
  if (!s.pcap_window_open || now - s.pcap_window_t0_ms > 5000) {
    s.pcap_window_open = 1;
    s.pcap_window_t0_ms = now;
    s.pcap_freeze_enters_window = 1;
    return;
  }
  s.pcap_freeze_enters_window++;
  if (s.pcap_freeze_enters_window < 3) return;
  if (s.adapt_last_bump.set && now - s.adapt_last_bump.ms < 10000) return;
  const int32_t d = delay(sc);
  if (d > 15) return;
  if (sc->ops.request_delay_change(ses, d + 1) != 1) return;
  s.pcap_window_open = 0;
  s.pcap_freeze_enters_window = 0;
  timer_set(s.adapt_last_bump, now);
  fprintf(stderr, "rbe: adaptive delay bump %d → %d (pcap freezes in window; P stays %d)\n", (int)d, (int)(d + 1),
          prediction);
}

int stall(const char** out_reason, const char* reason) {
  if (out_reason) *out_reason = reason;
  return 1;
}

}  // namespace

extern "C" {

int vorn_sched_on_remote_miss_in(VornSched* sc, int slot, uint32_t sim, uint32_t wire, const VornSessionStats* st,
                                 int prediction, const char** out_reason) {
  if (out_reason) *out_reason = nullptr;
  if (!sc || !st) return 1;
  VornSchedSessionState& s = sc->s;
  VornSchedProcessState& p = sc->p;
  const VornSchedBinding& b = sc->binding;
  const uint32_t now = now_ms(sc);
  const uint32_t tip = st->highest_remote_tick;
  const int32_t lead = st->remote_lead;
  const int32_t d = delay(sc);

  // 1. The first miss of a wire counts as an arrival miss.
  if (first_for_wire(p.miss_have, p.miss_wire, wire)) {
    p.miss_first_ms = now;
    s.sc_miss_need++;
    s.ad_miss++;
    s.ad_miss_pending = 1;
    s.ad_miss_t0_ms = now;
  }

  // 2. Invention forbidden.
  if (gate(sc, b.lockstep_no_invent)) {
    const char* reason;
    if (b.lockstep_tag)
      reason = b.lockstep_tag(b.user);
    else if (gate(sc, b.quiet))
      reason = "media";
    else if (gate(sc, b.desync_hold))
      reason = "desync_hold";
    else
      reason = "lockstep_no_invent";
    if (!reason || !*reason) reason = "lockstep_no_invent";
    wait_tag(sc, slot, sim, wire, st, reason);
    return stall(out_reason, reason);
  }

  // 3. The peer has not yet passed its delay prefix.
  const int64_t boot_tip = has_delay(sc) ? (d > 2 ? d : 2) : 2;
  if ((int64_t)tip <= boot_tip) {
    if (!s.boot_tip_logged) {
      fprintf(stderr,
              "rbe: boot tip wait sim=%u wire=%u remote_tip=%u D=%d (no invent until peer past delay-prefix — rematch "
              "dig asymmetry)\n",
              sim, wire, tip, (int)d);
      s.boot_tip_logged = 1;
    }
    set_tag(sc, "boot_tip_wait");
    return stall(out_reason, "boot_tip_wait");
  }

  // 4. Prediction cap: never predict more than P ticks past the remote tip.
  if ((int64_t)tip + prediction < (int64_t)wire) {
    s.admit_pcap_stalls++;
    timer_set(s.pcap_last_stall, now);
    if (!s.pcap_frozen) {
      s.pcap_frozen = 1;
      s.admit_pcap_enters++;
      fprintf(stderr, "rbe: pcap FREEZE enter wire=%u remote=%u P=%d gap=%u D=%d\n", wire, tip, prediction, wire - tip,
              (int)d);
      adaptive_delay_step(sc, now, prediction);
    }
    np_admit_maybe_log_stats(sc, now);
    set_tag(sc, "pcap_freeze");
    return stall(out_reason, "pcap_freeze");
  }

  // 5. Cushion rebuild after an episode boundary.
  if (s.cushion_rebuild && !gate(sc, b.episode_active)) {
    const int64_t pe = prediction > 0 ? prediction : 4;
    if (pending(s.absurd_catchup_until, now) && (int64_t)lead > (pe > 2 ? pe : 2) + d) {
      set_tag(sc, "absurd_catchup");
    } else {
      if (!pending(s.absurd_catchup_until, now)) s.absurd_catchup_until.set = 0;
      if (tip <= wire)
        set_tag(sc, "cushion_rebuild");
      else
        np_diag_wire_hole(sc, slot, sim, wire, st, "cushion_rebuild");
      return stall(out_reason, "cushion_rebuild");
    }
  }

  // 6. Measured waits and graces.
  const bool gap1_on = gap1_invent_on();
  const uint32_t gap = wire > tip ? wire - tip : 0;
  uint32_t raw = 0;
  const uint32_t rtt = np_invent_rtt_ms(sc, &raw);
  const uint32_t waited = now - p.miss_first_ms;
  const char* reason;
  if (!gap1_on && lead >= 1) {
    const uint32_t wait_ms = min_u(max_u(4 * rtt, 150), 400);
    if (waited < wait_ms) {
      if (first_for_wire(p.cushion_wait_have, p.cushion_wait_wire, wire)) s.admit_cushion_wait++;
      if (gap == 1 && first_for_wire(p.gap1_grace_have, p.gap1_grace_wire, wire)) {
        s.admit_gap1_grace++;
        np_admit_maybe_log_stats(sc, now);
      }
      wait_tag(sc, slot, sim, wire, st, "tip_stale_wait");
      return stall(out_reason, "tip_stale_wait");
    }
    reason = "TIP_STALE";
  } else if (gap == 1) {
    const int cap = gap1_grace_cap_ms();
    bool use_grace = true;
    uint32_t grace = 0;
    if (cap < 0) {
      const uint32_t ema = s.tip_arrival_ema_ms ? s.tip_arrival_ema_ms : 17;
      const bool advancing = s.tip_have_advance && lead >= 1 && 2 * (uint64_t)(now - s.tip_last_advance_ms) < 3ull * ema;
      if (advancing) {
        reason = "GAP1_PHASE";
        s.admit_gap1_case_a++;
      } else {
        reason = "GAP1_LEGACY";
        s.admit_gap1_case_b++;
      }
      use_grace = !gate(sc, b.quiet);
      grace = raw < 34 ? raw / 2 + 4 : 20;
    } else {
      reason = "GAP1_LEGACY";
      use_grace = cap > 0;
      grace = (uint32_t)cap;
      if (raw >= 4 && pending(s.gap1_shrink_until, now) && grace > 6) grace = 6;
    }
    if (use_grace) {
      if (np_invent_grace_stall_ex(sc, slot, wire, grace, false)) {
        if (first_for_wire(p.gap1_grace_have, p.gap1_grace_wire, wire)) {
          s.admit_gap1_grace++;
          np_admit_maybe_log_stats(sc, now);
        }
        set_tag(sc, "gap1_grace");
        return stall(out_reason, "gap1_grace");
      }
      np_gap1_note_expire_invent(sc);
    }
  } else {
    if (gap >= 2) {
      const uint32_t need = raw >= 4 ? max_u(max_u(40, p_estimate(sc)), raw) : 40;
      if (waited < need) {
        set_tag(sc, "depth_stale_wait");
        return stall(out_reason, "depth_stale_wait");
      }
    }
    if (np_invent_grace_stall_ex(sc, slot, wire, 12, true)) {
      wait_tag(sc, slot, sim, wire, st, "runway_grace");
      return stall(out_reason, "runway_grace");
    }
    reason = "RUNWAY_EMPTY";
  }

  // 7. Invent.
  if (strcmp(reason, "TIP_STALE") == 0)
    s.admit_invent_tip_stale++;
  else if (strcmp(reason, "RUNWAY_EMPTY") == 0)
    s.admit_invent_runway_empty++;
  else
    s.admit_invent_gap1_legacy++;
  if (gap <= 1)
    s.admit_invent_gap1++;
  else if (gap == 2)
    s.admit_invent_gap2++;
  else
    s.admit_invent_gap3p++;
  // Inventions come in bursts when a peer stalls; within 50 ms of the last
  // printed line only every sixteenth prints.
  const char* suffix = "";
  bool print = true;
  if (p.invent_printed.set && now - p.invent_printed.ms < 50) {
    p.invent_burst++;
    print = p.invent_burst % 16 == 0;
    suffix = " (burst)";
  } else {
    p.invent_burst = 0;
  }
  if (print) {
    fprintf(stderr, "rbe: invent sim=%u wire=%u remote_tip=%u D=%d pred_depth=%u remote_lead=%d reason=%s%s\n", sim,
            wire, tip, (int)d, gap, (int)lead, reason, suffix);
    timer_set(p.invent_printed, now);
  }
  if (s.ad_miss_pending) {  // an invented tick is not an arrival miss
    if (s.ad_miss) s.ad_miss--;
    s.ad_miss_pending = 0;
  }
  s.admit_stall_tag[0] = 0;
  if (out_reason) *out_reason = reason;
  return 0;
}

}  // extern "C"

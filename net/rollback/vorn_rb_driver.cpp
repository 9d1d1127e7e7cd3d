// The rollback driver proper: the object's lifecycle, start with its host
// check and tuning, logging, the seat and slot rules every other driver file
// uses, owed corrections, the callbacks handed to the episode core and the
// quiesce request.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "net/rollback/vorn_rb_driver_internal.h"

namespace {

// Copies text cut to a buffer of `cap` bytes.
void copy_cut(char* dst, size_t cap, const char* src) {
  // cap must be at least 1, because cap - 1 is unsigned. Longer text is cut to cap - 1 bytes and
  // the result is always terminated.
  size_t n = strlen(src);
  if (n >= cap) n = cap - 1;
  memcpy(dst, src, n);
  dst[n] = '\0';
}

// ---- Tuning from the environment --------------------------------------------

// The value of <prefix>_NAME when that variable is set at all, else of
// VORN_RB_NAME; `used` (96 bytes) receives the name of the variable that counts.
const char* tuning_value(const VornRbDriver* d, const char* name, char* used) {
  char var[512];
  const char* prefix = d->cfg.env_prefix;
  if (prefix && *prefix) {
    const int n = snprintf(var, sizeof var, "%s_%s", prefix, name);
    // A prefixed name that does not fit is not looked up in cut form, as that could hit a
    // different variable; the lookup falls back to the plain name.
    if (n > 0 && (size_t)n < sizeof var) {
      const char* v = getenv(var);
      // Being set is enough: an empty prefixed variable hides the VORN_RB_ one, and tuning_int
      // then yields its default.
      if (v) {
        if (used) copy_cut(used, RB_VAR_NAME, var);
        return v;
      }
    }
  }
  snprintf(var, sizeof var, "VORN_RB_%s", name);
  // The name is written even when the variable is not set, so callers can tell the user which one
  // would count.
  if (used) copy_cut(used, RB_VAR_NAME, var);
  return getenv(var);
}

// A whole base-10 number within lo..hi, else the default (also for a set but
// empty variable).
long tuning_int(const VornRbDriver* d, const char* name, long lo, long hi, long def) {
  const char* v = tuning_value(d, name, nullptr);
  if (!v || !*v) return def;
  // strtol reports overflow through errno but does not clear it on success, so an old error would
  // spoil a good number.
  errno = 0;
  char* end = nullptr;
  const long x = strtol(v, &end, 10);
  // Out of range means the default, not the nearest bound: for PREDICTION, 40 is rejected rather
  // than read as 32. Trailing text such as "12ms" is rejected as well.
  if (end == v || *end != '\0' || errno != 0 || x < lo || x > hi) return def;
  return x;
}

// A count knob: any 32-bit integer, negative read as 0.
int32_t tuning_count(const VornRbDriver* d, const char* name) {
  // The lowest 32-bit value is written as a difference because its positive magnitude does not fit
  // a 32-bit long.
  const long x = tuning_int(d, name, -2147483647L - 1, 2147483647L, 0);
  return x < 0 ? 0 : (int32_t)x;
}

// A 0/1 switch that remembers the name of the variable that counts.
int tuning_switch(const VornRbDriver* d, const char* name, char* used) {
  // Called for the name alone; tuning_int repeats the lookup for the value.
  tuning_value(d, name, used);
  return (int)tuning_int(d, name, 0, 1, 0);
}

// Needs d->cfg in place already, since the prefix and the defaults come from it, and a zeroed
// driver, since switches that are off are not always written.
void read_tuning(VornRbDriver* d) {
  // PREDICTION: config P above 1, else D (2..12) + 4 with a delay pointer, else 6.
  int32_t def_p = 6;
  if (d->cfg.prediction && *d->cfg.prediction > 1) {
    def_p = *d->cfg.prediction;
  } else if (d->cfg.input_delay) {
    int32_t dd = *d->cfg.input_delay;
    // A delay of 1 is raised to 2 and gives 6, a delay of 5 gives 9, and 20 is cut to 12 and gives
    // 16.
    dd = dd < 2 ? 2 : dd > 12 ? 12 : dd;
    def_p = dd + 4;
  }
  // The environment has the last word over the configured value. A bad or missing variable leaves
  // the default worked out above.
  d->prediction = (int32_t)tuning_int(d, "PREDICTION", 1, 32, def_p);
  d->snap_interval = (uint32_t)tuning_int(d, "SNAP_INTERVAL", 1, 16, 1);
  d->episode_timeout_ms = (uint32_t)tuning_int(d, "EPISODE_TIMEOUT_MS", 100, 30000, 2000);
  d->lockstep_ticks = (uint32_t)tuning_int(d, "LOCKSTEP_TICKS", 0, 600, 60);
  {
    char used[RB_VAR_NAME];
    const char* v = tuning_value(d, "LOCKSTEP", used);
    // Looser than the numeric switches: any text not starting with 0 pins lockstep, so "yes" and
    // "1" do, while "0" and an empty value do not.
    if (v && *v && *v != '0') {
      d->lockstep_pinned = 1;
      copy_cut(d->lockstep_var, sizeof d->lockstep_var, used);
    }
  }
  d->force_fork = tuning_count(d, "FORCE_FORK");
  d->force_mispredict = tuning_count(d, "FORCE_MISPREDICT");
  d->force_boot_fork = (int)tuning_int(d, "FORCE_BOOT_FORK", 0, 1, 0);
  d->force_mod_mismatch = (int)tuning_int(d, "FORCE_MOD_MISMATCH", 0, 1, 0);
  {
    const char* v = tuning_value(d, "FORCE_MODSET", nullptr);
    if (v) copy_cut(d->force_modset, sizeof d->force_modset, v);
  }
  d->allow_boot_fork = tuning_switch(d, "ALLOW_BOOT_FORK", d->allow_boot_fork_var);
  d->allow_mod_mismatch = tuning_switch(d, "ALLOW_MOD_MISMATCH", d->allow_mod_mismatch_var);
  d->tip_runway = (uint32_t)tuning_int(d, "TIP_RUNWAY", 0, 32, 12);
}

// ---- Lifecycle helpers --------------------------------------------------------

// Ends whatever an earlier run left: an open re-simulation, the core and the
// scheduler binding.
void tear_down_run(VornRbDriver* d) {
  // Has to run while the host table and the core are still those of the old run; the host may have
  // a re-simulation open that only this call closes.
  if (d->in_resim && d->host.resim_end) d->host.resim_end(d->host.user);
  d->in_resim = 0;
  vorn_rb_destroy(d->core);
  d->core = nullptr;
  // The binding holds pointers into this driver, so it is removed before the driver is wiped or
  // freed. Only a started run has bound it.
  if (d->started && d->sched) vorn_sched_bind_in(d->sched, nullptr);
}

void reset_owed(VornRbDriver* d) {
  memset(d->owed_tick, 0, sizeof d->owed_tick);
  // Bytes of 0xFF read as -1 in the signed seat entries, which rb_owed_at takes as nothing owed.
  // Zeroing alone would make tick 0 look owed to seat 0.
  memset(d->owed_seat, 0xFF, sizeof d->owed_seat);
}

void bind_scheduler(VornRbDriver* d) {
  VornSchedBinding b;
  memset(&b, 0, sizeof b);
  b.session = d->cfg.session;
  b.delay = d->cfg.input_delay;
  // This and the local slot and active flag are addresses of driver fields, so they must stay
  // where they are for as long as the binding lasts.
  b.prediction = &d->prediction;
  b.local_slot = &d->sched_slot;
  b.strict_floor = d->cfg.strict_delay_floor;
  b.rollback_active = &d->rollback_active;
  b.user = d;
  b.now_ms = rb_gate_now_ms;
  b.rtt_ms = rb_gate_rtt_ms;
  b.episode_active = rb_gate_episode_active;
  b.tip_holding = rb_gate_tip_holding;
  b.lockstep_no_invent = rb_gate_lockstep_no_invent;
  b.lockstep_tag = rb_gate_lockstep_tag;
  b.quiet = nullptr;
  // Shares its gate with lockstep_no_invent, so both questions get the same answer.
  b.desync_hold = rb_gate_lockstep_no_invent;
  b.pre_admit_hold = rb_gate_pre_admit_hold;
  b.episode_count = rb_gate_episode_count;
  b.replay_ticks = rb_gate_replay_ticks;
  vorn_sched_bind_in(d->sched, &b);
}

// The required host operations in check order, with the names a refusal prints.
const char* missing_host_op(const VornRbDriver* d) {
  const VornRbHostOps& h = d->host;
  if (!h.snap_save) return "snap_save";
  if (!h.snap_load) return "snap_load";
  if (!h.snap_has) return "snap_has";
  if (!h.snap_oldest) return "snap_oldest";
  if (!h.snap_drop_after) return "snap_drop_after";
  if (!h.publish) return "publish";
  // Needed only when replay runs inline (incremental_replay 0).
  if (!h.run_tick && d->cfg.incremental_replay == 0) return "run_tick (required by VORN_RB_REPLAY_INLINE)";
  if (!h.resim_begin) return "resim_begin";
  if (!h.resim_end) return "resim_end";
  if (!h.digest_master) return "digest_master";
  if (!h.digest_parts) return "digest_parts";
  if (!h.decode_sample) return "decode_sample";
  if (!h.neutral_row) return "neutral_row";
  if (!h.request_return_to_lobby) return "request_return_to_lobby";
  if (!h.now_ms) return "now_ms";
  return nullptr;
}

void emit(const VornRbDriver* d, const char* line) {
  if (d->host.log)
    d->host.log(d->host.user, line);
  else
    fputs(line, stderr);
}

// Formats into a 4,096-byte line after `prefix_len` bytes already written and
// makes sure it ends with a newline.
void finish_line(const VornRbDriver* d, char* buf, size_t used, const char* fmt, va_list ap) {
  const size_t cap = RB_LOG_LINE;
  int n = vsnprintf(buf + used, cap - used, fmt, ap);
  // vsnprintf returns the length the full text would have had, which may exceed the buffer, and a
  // negative value on error. An error leaves just the prefix.
  size_t len = used + (n < 0 ? 0 : (size_t)n);
  // In a 4,096-byte line the text ends at 4,094 at the latest, leaving the last two bytes for the
  // newline and the terminator. Formats therefore carry no newline of their own.
  if (len > cap - 2) len = cap - 2;  // room for the newline and the terminator
  buf[len++] = '\n';
  buf[len] = '\0';
  emit(d, buf);
}

}  // namespace

// ---- Shared helpers -------------------------------------------------------------

VornSession* rb_session(const VornRbDriver* d) { return d && d->cfg.session ? *d->cfg.session : nullptr; }

// Reads 0 when the host has no clock, which is the case after a start was refused for a missing
// operation.
uint32_t rb_now(const VornRbDriver* d) { return d && d->host.now_ms ? d->host.now_ms(d->host.user) : 0; }

// Read through the configuration's pointer on each call, so the count is not cached here. A
// missing pointer means 2, and other values are held to 1 through RB_SEATS.
uint32_t rb_slot_count(const VornRbDriver* d) {
  if (!d->cfg.slot_count) return 2;
  const int32_t n = *d->cfg.slot_count;
  return n < 1 ? 1u : n > RB_SEATS ? (uint32_t)RB_SEATS : (uint32_t)n;
}

// One rule everywhere: a value below the slot count is a seat, the slot count
// itself an observer, anything else (unset included) reads as seat 0.
uint32_t rb_local_slot(const VornRbDriver* d) {
  const uint32_t raw = d->cfg.local_slot ? *d->cfg.local_slot : 0;
  const uint32_t n = rb_slot_count(d);
  // With two slots, 1 stays seat 1, 2 stays an observer and 5 becomes seat 0. The result is
  // therefore never above the slot count, which vorn_rb_create insists on.
  return raw <= n ? raw : 0;
}

bool rb_is_observer(const VornRbDriver* d) { return rb_local_slot(d) >= rb_slot_count(d); }

// A missing delay pointer counts as 2 ticks, a negative delay as 0.
int32_t rb_delay(const VornRbDriver* d) {
  if (!d->cfg.input_delay) return 2;
  return *d->cfg.input_delay < 0 ? 0 : *d->cfg.input_delay;
}

// Follows the same rule as vorn_rb_expected_peer_mask in the core, and the two must stay in step:
// the driver and the core would otherwise wait for different seats. Three slots with local seat 0
// give binary 110.
uint32_t rb_expect_mask(const VornRbDriver* d) {
  const uint32_t n = rb_slot_count(d);
  const uint32_t l = rb_local_slot(d);
  uint32_t m = (1u << n) - 1u;
  if (l < n) m &= ~(1u << l);
  const uint32_t cfg = d->cfg.expected_peer_mask ? d->cfg.expected_peer_mask : 0xFFu;
  return m & cfg & 0xFFu;
}

// The lowest set bit wins, so the result names the one peer only when the mask holds a single
// seat.
int rb_bit_slot(uint32_t mask) {
  for (int s = 0; s < RB_SEATS; s++)
    if (mask & (1u << s)) return s;
  return -1;
}

int rb_peer_count(const VornRbDriver* d) { return __builtin_popcount(rb_expect_mask(d)); }

const char* rb_stage_name(uint32_t stage) {
  switch (stage) {
    case VORN_RB_STAGE_IDLE: return "idle";
    case VORN_RB_STAGE_SEALING: return "sealing";
    case VORN_RB_STAGE_REPLAYING: return "replaying";
    case VORN_RB_STAGE_VERIFYING: return "verifying";
    case VORN_RB_STAGE_TIPHOLD: return "tiphold";
    default: return "?";
  }
}

// The first test also keeps an interval of 0 away from the modulo. An interval of 4 saves at ticks
// 0, 4, 8 and so on.
bool rb_snap_due(const VornRbDriver* d, uint32_t tick) { return d->snap_interval < 2 || tick % d->snap_interval == 0; }

void rb_log(const VornRbDriver* d, const char* fmt, ...) {
  char buf[RB_LOG_LINE];
  const char* tag = d->cfg.log_tag ? d->cfg.log_tag : "vorn_rb";
  const size_t tag_len = strlen(tag);
  size_t used = 0;
  // The prefix needs the tag, a colon and a blank; a tag that leaves no room
  // for them is dropped and the line starts at the buffer's start.
  if (tag_len < RB_LOG_LINE - 2) {
    memcpy(buf, tag, tag_len);
    buf[tag_len] = ':';
    buf[tag_len + 1] = ' ';
    // For the default tag of 7 letters the message starts at offset 9.
    used = tag_len + 2;
  }
  va_list ap;
  va_start(ap, fmt);
  finish_line(d, buf, used, fmt, ap);
  va_end(ap);
}

void rb_log_raw(const VornRbDriver* d, const char* fmt, ...) {
  char buf[RB_LOG_LINE];
  va_list ap;
  va_start(ap, fmt);
  finish_line(d, buf, 0, fmt, ap);
  va_end(ap);
}

void rb_set_stall(VornRbDriver* d, const char* tag) {
  if (!tag) {
    d->stall_tag = nullptr;
    return;
  }
  // A caller may pass the stall tag already in force, which is this very buffer; copying it onto
  // itself with memcpy would be undefined.
  if (tag != d->stall_buf) copy_cut(d->stall_buf, sizeof d->stall_buf, tag);
  // The tag points at the driver's own copy, so the caller's text may be temporary.
  d->stall_tag = d->stall_buf;
}

void rb_sanitize(VornRbDriver* d, int slot, VornInputFrame* f) {
  if (d->host.sanitize) d->host.sanitize(d->host.user, slot, f);
}

// The record's own valid flag is not looked at; callers decide beforehand whether a record may be
// used.
void rb_decode(VornRbDriver* d, int slot, const VornInputRecord* record, uint32_t tick, VornInputFrame* out) {
  memset(out, 0, sizeof *out);
  out->tick = tick;
  out->valid = 1;
  d->host.decode_sample(d->host.user, slot, record, out);
  // Set again because the host's decoder writes into the same frame and may have changed them.
  // Sanitizing comes last, so it sees the finished row.
  out->tick = tick;
  out->invented = 0;
  out->valid = 1;
  memset(out->zero, 0, sizeof out->zero);
  rb_sanitize(d, slot, out);
}

void rb_begin_quiesce(VornRbDriver* d) {
  // The first request wins. Repeating it keeps the recorded time and tick, and a driver that is
  // not running ignores it.
  if (!d->started || d->quiesce != VORN_RB_QUIESCE_NONE) return;
  d->quiesce = VORN_RB_QUIESCE_DRAINING;
  d->quiesce_req_ms = rb_now(d);
  d->quiesce_req_tick = d->sim_tick;
  // Drops any pending injection, with -1 standing for no seat.
  d->inject_seat = -1;
  rb_log(d,
         "RB quiesce requested at sim=%u (%s) — stage=%s; no new episode or local tip-extend opens from here, open "
         "ones finish, peer BEGINs are still followed",
         d->sim_tick, d->quiesce_reason ? d->quiesce_reason : "host request", rb_stage_name(d->stage));
}

// ---- Divergence -------------------------------------------------------------------

namespace {
// The least time between two divergence notices, in host clock milliseconds.
constexpr uint32_t kDivergedNoticeMs = 250;
}  // namespace

void rb_diverged_notice(VornRbDriver* d) {
  VornSession* s = rb_session(d);
  const uint32_t now = rb_now(d);
  // A sent time of 0 means none has gone out yet, so the first notice is not held back. The
  // unsigned difference stays right when the clock wraps.
  if (!s || (d->diverged_sent_ms && now - d->diverged_sent_ms < kDivergedNoticeMs)) return;
  const uint32_t own = rb_local_slot(d);
  // Seats run from 0 to 7, so an observer in a match of eight, whose slot is 8, signs as seat 0.
  vorn_session_send_rb_sync(s, 0, d->diverged_tick, d->sim_tick, 0, (uint8_t)(own > 7 ? 0 : own), RB_SYNC_DIVERGED, 0);
  // A notice sent at clock 0 is recorded as 1, or it would read as never sent and the next call
  // would not be held back.
  d->diverged_sent_ms = now ? now : 1;
}

void rb_report_diverged(VornRbDriver* d, uint32_t tick, const char* why) {
  // Latched: the first tick and reason stay, and later reports change nothing.
  if (d->diverged) return;
  // An open episode is ended before the flag is set, so the abort still runs under the normal
  // rules of an undiverged driver.
  if (d->stage != VORN_RB_STAGE_IDLE) rb_episode_abort(d, 1, "the peers diverged");
  d->diverged = 1;
  d->diverged_tick = tick;
  // Only the pointer is kept, and vorn_rb_driver_peers_diverged hands it out later, so the text
  // must outlive the run; a string literal does.
  d->diverged_why = why;
  rb_set_stall(d, "diverged");
  rb_log(d,
         "RB peers DIVERGED at tick=%u — %s. No further tick is admitted here: the match goes on only from one "
         "machine's state, sent to the others (sim=%u)",
         tick, why, d->sim_tick);
  rb_diverged_notice(d);
}

// ---- Owed corrections -----------------------------------------------------------

void rb_owe(VornRbDriver* d, uint32_t tick, int seat) {
  // The ring is indexed by the low bits of the tick, which needs RB_OWED to be a power of two.
  // Ticks RB_OWED apart share an entry, and the newer one replaces the older.
  const uint32_t i = tick & (RB_OWED - 1);
  d->owed_tick[i] = tick;
  d->owed_seat[i] = (int8_t)seat;
}

bool rb_owed_at(const VornRbDriver* d, uint32_t tick, int* out_seat) {
  const uint32_t i = tick & (RB_OWED - 1);
  // The stored tick is compared because another tick with the same low bits may hold the entry.
  if (d->owed_seat[i] < 0 || d->owed_tick[i] != tick) return false;
  if (out_seat) *out_seat = d->owed_seat[i];
  return true;
}

void rb_owed_done(VornRbDriver* d, uint32_t tick) {
  const uint32_t i = tick & (RB_OWED - 1);
  // Marks the entry only while it still belongs to this tick; a newer tick that took it over keeps
  // its debt.
  if (d->owed_tick[i] == tick) d->owed_seat[i] = (int8_t)RB_OWED_DONE;
}

bool rb_owed_oldest(const VornRbDriver* d, uint32_t* out_tick, int* out_seat) {
  const uint32_t s = d->sim_tick;
  const uint32_t span = s < RB_LOOKBACK ? s : RB_LOOKBACK;
  // Runs from the oldest tick upward, so the first hit is the earliest debt. The start never goes
  // below tick 0, and sim_tick itself is left out because it has not been simulated yet.
  for (uint32_t t = s - span; t < s; t++) {
    int seat;
    if (rb_owed_at(d, t, &seat)) {
      if (out_tick) *out_tick = t;
      if (out_seat) *out_seat = seat;
      return true;
    }
  }
  return false;
}

// Covers the same ticks as rb_owed_oldest, so the count is above zero exactly when that finds
// something.
uint32_t rb_owed_count(const VornRbDriver* d) {
  const uint32_t s = d->sim_tick;
  const uint32_t span = s < RB_LOOKBACK ? s : RB_LOOKBACK;
  uint32_t n = 0;
  for (uint32_t t = s - span; t < s; t++) n += rb_owed_at(d, t, nullptr) ? 1u : 0u;
  return n;
}

// ---- Core callbacks ---------------------------------------------------------------

int rb_vt_save_state(void* user, uint32_t tick) {
  VornRbDriver* d = static_cast<VornRbDriver*>(user);
  return d->host.snap_save(d->host.user, tick);
}

int rb_vt_load_state(void* user, uint32_t tick) {
  VornRbDriver* d = static_cast<VornRbDriver*>(user);
  return d->host.snap_load(d->host.user, tick);
}

// The tick is ignored: the host digests the state it is in now, so the caller must ask while the
// simulation stands at the tick it means. Part 0 is the master digest, 1 to 3 select a word of the
// parts, and higher ones give 0.
uint32_t rb_vt_state_digest(void* user, uint32_t, uint32_t part) {
  VornRbDriver* d = static_cast<VornRbDriver*>(user);
  if (part == 0) return d->host.digest_master(d->host.user);
  if (part > 3) return 0;
  uint32_t w[4] = {0, 0, 0, 0};
  d->host.digest_parts(d->host.user, w);
  return w[part];
}

bool rb_vt_hash_confirm_through(void* user, uint32_t tick) {
  VornRbDriver* d = static_cast<VornRbDriver*>(user);
  const uint32_t m = rb_expect_mask(d);
  // With no peer expected there is nobody to confirm, and the answer is false rather than true.
  if (!m) return false;
  for (int s = 0; s < RB_SEATS; s++)
    if ((m & (1u << s)) && !vorn_hc_confirm_through(&d->hc[s], tick)) return false;
  return true;
}

// Looks in three places in turn: the empty input for a seat left out, the history, and for our own
// seat the input already published to the session. The core calls it for each row it seals or
// signs again.
bool rb_vt_get_input_row(void* user, int slot, uint32_t tick, VornInputFrame* out) {
  VornRbDriver* d = static_cast<VornRbDriver*>(user);
  if (slot < 0 || (uint32_t)slot >= rb_slot_count(d) || !out) return false;
  const uint32_t local = rb_local_slot(d);
  const uint32_t cfg_mask = d->cfg.expected_peer_mask;
  // A seat the match leaves out plays its empty input.
  if ((uint32_t)slot != local && cfg_mask && !(cfg_mask & (1u << slot))) {
    VornInputRecord empty;
    memset(&empty, 0, sizeof empty);
    // The record carries the wire tick, which the scheduler derives from the simulation tick; the
    // decoded row gets the simulation tick back.
    empty.tick = d->sched ? vorn_sched_wire_for_sim_in(d->sched, tick) : tick;
    empty.valid = 1;
    rb_decode(d, slot, &empty, tick, out);
    return true;
  }
  if (vorn_ih_get(&d->history, (uint32_t)slot, tick, out)) {
    // History rows pass through the host's sanitizer on the way out, just as freshly decoded ones
    // do.
    rb_sanitize(d, slot, out);
    return true;
  }
  VornSession* s = rb_session(d);
  // Only our own seat may be filled from the session here. A remote row missing from the history
  // stays missing, so the core waits for that peer's sealed row.
  if ((uint32_t)slot != local || !s) return false;
  VornInputRecord rec;
  memset(&rec, 0, sizeof rec);
  const uint32_t wire = vorn_sched_wire_for_sim_in(d->sched, tick);
  if (!vorn_session_peek_input(s, slot, wire, &rec) || !rec.valid) return false;
  rb_decode(d, slot, &rec, tick, out);
  rb_log(d, "RB local row sealed from published input tick=%u (our tip=%u) slot=%d buttons=%04x", tick,
         d->sim_tick ? d->sim_tick - 1 : 0, slot, out->buttons);
  // Stored so that the next lookup for this tick finds it in the history and the line above is not
  // logged again.
  vorn_ih_put(&d->history, (uint32_t)slot, out);
  return true;
}

// ---- Interface ---------------------------------------------------------------------

extern "C" {

VornRbDriver* vorn_rb_driver_create(void) {
  VornRbDriver* d = static_cast<VornRbDriver*>(calloc(1, sizeof(VornRbDriver)));
  if (!d) return nullptr;
  d->sched = vorn_sched_create();
  if (!d->sched) {
    free(d);
    return nullptr;
  }
  // Seat fields need -1 for "none", as the zeroed allocation would name seat 0.
  d->inject_seat = -1;
  d->replay_missing_seat = -1;
  reset_owed(d);
  return d;
}

void vorn_rb_driver_destroy(VornRbDriver* d) {
  if (!d) return;
  // Comes before the scheduler is destroyed, because unbinding still needs it.
  tear_down_run(d);
  vorn_sched_destroy(d->sched);
  free(d);
}

void vorn_rb_driver_shutdown(VornRbDriver* d) {
  if (!d) return;
  tear_down_run(d);
  // Cleared after the tear-down, which reads it to decide whether the scheduler has a binding to
  // remove. The scheduler, identity and mod set stay for another start.
  d->started = 0;
  d->sim_tick = 0;
  d->stage = VORN_RB_STAGE_IDLE;
  d->last_admit_kind = 0;
  d->post_mask = 0;
  d->committed_mask = 0;
  d->episode_count = 0;
  d->desync_count = 0;
  d->resim_ticks = 0;
  d->fork_present = 0;
  d->stall_tag = nullptr;
}

// Kept across vorn_rb_driver_start, so it may be called before the start; the same goes for the
// catch-up callbacks and the mod set.
void vorn_rb_driver_set_identity(VornRbDriver* d, uint32_t build_word, uint32_t content_word) {
  if (!d) return;
  d->build_word = build_word;
  d->content_word = content_word;
}

void vorn_rb_driver_set_catchup_ops(VornRbDriver* d, const VornRbCatchupOps* ops) {
  if (!d) return;
  if (ops) d->catchup_ops = *ops;
  else memset(&d->catchup_ops, 0, sizeof d->catchup_ops);
}

void vorn_rb_driver_set_modset(VornRbDriver* d, const char* text, VornRbModsetFn check, VornRbModsetFn adopt) {
  if (!d) return;
  // The text is not copied, so it must stay alive while this driver may use it.
  d->modset_text = text;
  d->modset_check = check;
  d->modset_adopt = adopt;
}

int vorn_rb_driver_start(VornRbDriver* d, const VornRbDriverConfig* config, const VornRbHostOps* host) {
  if (!d) return 0;
  // Comes before the wipe below, which would otherwise lose the old core and leave an open
  // re-simulation without its end call.
  tear_down_run(d);

  // Everything but the identity, the mod set, the catch-up callbacks and the
  // scheduler instance starts afresh.
  const uint32_t build = d->build_word, content = d->content_word;
  const char* modset = d->modset_text;
  VornRbModsetFn check = d->modset_check, adopt = d->modset_adopt;
  const VornRbCatchupOps catchup = d->catchup_ops;
  VornSched* sched = d->sched;
  memset(d, 0, sizeof *d);
  d->catchup_ops = catchup;
  d->build_word = build;
  d->content_word = content;
  d->modset_text = modset;
  d->modset_check = check;
  d->modset_adopt = adopt;
  d->sched = sched;
  d->inject_seat = -1;
  d->replay_missing_seat = -1;
  reset_owed(d);

  if (!config || !host) {
    // There is no host table yet to log through, so this goes straight to stderr.
    fprintf(stderr, "vorn_rb: driver start with no %s — refused\n", config ? "host" : "config");
    return 0;
  }
  d->cfg = *config;
  d->host = *host;
  if (const char* missing = missing_host_op(d)) {
    rb_log(d,
           "RB start refused — host callback %s is missing. A driver with a hole in its host would run a rollback "
           "path that cannot work, with no error.",
           missing);
    // The refusal was logged through the host first. Afterwards the incomplete table is emptied,
    // so the optional checks elsewhere find nothing to call.
    memset(&d->host, 0, sizeof d->host);
    return 0;
  }
  if (!d->cfg.session) {
    rb_log(d, "RB start with no session binding — cfg.session is NULL, so there is no wire to run an episode over.");
    return 0;
  }

  read_tuning(d);
  const uint32_t n = rb_slot_count(d);
  const uint32_t local = rb_local_slot(d);
  d->sched_slot = local;
  // An observer has no input of its own to play ahead with, so lockstep is pinned for it. If the
  // environment pinned it already, that variable's name is kept for the log line.
  if (!d->lockstep_pinned && local >= n) {
    d->lockstep_pinned = 1;
    copy_cut(d->lockstep_var, sizeof d->lockstep_var, "observer");
  }
  if (d->lockstep_pinned)
    rb_log_raw(d, "rbe: LOCKSTEP pinned on — remote input is never predicted (%s)", d->lockstep_var);
  if (d->force_fork) rb_log_raw(d, "rbe: FORCE FORK every %d baseline exchange (validation only)", d->force_fork);
  if (d->force_mispredict)
    rb_log_raw(d, "rbe: FORCE MISPREDICT every %d remote row (validation only)", d->force_mispredict);

  VornRbConfig rc;
  memset(&rc, 0, sizeof rc);
  rc.local_slot = local;
  rc.input_delay = (uint32_t)rb_delay(d);
  // 0 takes the core's largest window, 64 ticks.
  rc.seal_window = 0;
  rc.slot_count = n;
  rc.tip_runway = d->tip_runway;
  // 0 leaves the choice to the core: 2 ticks with a tip runway, none without.
  rc.tip_seal_slack = 0;
  // Never less than the runway: a runway of 12 gives 16 and one of 20 gives 20.
  rc.light_tip_max_depth = d->tip_runway <= 16 ? 16 : d->tip_runway;
  rc.expected_peer_mask = d->cfg.expected_peer_mask;
  VornRbCallbacks cb;
  // Leaves the stick hooks null, as nothing below sets them.
  memset(&cb, 0, sizeof cb);
  // The callbacks cast this pointer back to the driver, so the core must not outlive it;
  // tear_down_run destroys the core first.
  cb.user = d;
  cb.save_state = rb_vt_save_state;
  cb.load_state = rb_vt_load_state;
  cb.advance_sim = rb_advance_sim;
  cb.state_digest = rb_vt_state_digest;
  cb.hash_confirm_through = rb_vt_hash_confirm_through;
  cb.get_input_row = rb_vt_get_input_row;
  d->core = vorn_rb_create(&rc, &cb);
  if (!d->core) {
    rb_log(d, "RB start refused — rollback session rejected slot=%u slots=%u", local, n);
    return 0;
  }

  vorn_ih_reset(&d->history, n);
  for (int s = 0; s < RB_SEATS; s++) vorn_hc_reset(&d->hc[s]);
  for (uint32_t s = 0; s < n; s++) {
    VornInputFrame f;
    memset(&f, 0, sizeof f);
    // The host fills the resting input, then tick and flags are forced. It serves both as the
    // seat's neutral row and as a real row at tick 0, so history lookups have a start.
    d->host.neutral_row(d->host.user, (int)s, &f);
    f.tick = 0;
    f.invented = 0;
    f.valid = 1;
    vorn_ih_set_neutral(&d->history, s, &f);
    vorn_ih_put(&d->history, s, &f);
  }

  d->rollback_active = 1;
  bind_scheduler(d);
  if (VornSession* s = rb_session(d)) {
    // A fixed peer seat is named only when exactly one peer is expected; with none or several it
    // is -1.
    vorn_session_set_rb_peer_slot(s, rb_peer_count(d) == 1 ? rb_bit_slot(rb_expect_mask(d)) : -1);
    // A start on a session that already ran a match (after a resync) can find
    // a peer's answer to a copy of the set the last run sent. Counted now, it
    // would end this run's copies before the peer's new run has one, and that
    // peer would wait for the set until it gave up on the match.
    if (local == 0 && d->modset_text) {
      uint8_t status = 0;
      char reason[RB_MODSET_MSG_CAP];
      // The loop body is empty on purpose: each call takes one waiting answer, and the loop ends
      // when none is left.
      while (vorn_session_take_modset_ack(s, &status, reason, sizeof reason)) {
      }
    }
  }

  d->stage = VORN_RB_STAGE_IDLE;
  // Set once the core, history and scheduler binding exist. From here on a quiesce request is
  // accepted and tear_down_run knows there is a binding to undo.
  d->started = 1;
  d->sim_tick = 0;
  d->stall_tag = nullptr;
  // The reach is interval times depth: snapshots every 2 ticks with 8 held go back 16 ticks.
  rb_log(d, "ROLLBACK start slot=%d slots=%d D=%d P=%d snap_interval=%u snap_depth=%u (reach %u ticks) tip_runway=%u",
         (int)local, (int)n, (int)rb_delay(d), (int)d->prediction, d->snap_interval, d->cfg.snap_depth,
         d->snap_interval * d->cfg.snap_depth, d->tip_runway);
  if (d->cfg.incremental_replay == 1) rb_log(d, "RB replay shape: incremental (one replayed tick per host iteration)");
  return 1;
}

void vorn_rb_driver_request_quiesce(VornRbDriver* d) {
  if (d) rb_begin_quiesce(d);
}

int vorn_rb_driver_quiesce_state(const VornRbDriver* d) { return d ? (int)d->quiesce : 0; }

int vorn_rb_driver_peers_diverged(const VornRbDriver* d, uint32_t* out_tick, const char** out_reason) {
  // Without a divergence the outputs are left untouched, so callers should read them only after a
  // 1.
  if (!d || !d->diverged) return 0;
  if (out_tick) *out_tick = d->diverged_tick;
  if (out_reason) *out_reason = d->diverged_why;
  return 1;
}

}  // extern "C"

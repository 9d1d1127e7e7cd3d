// The repeat detector of until-quiescent runs: a program whose whole state —
// registers, flags, and the write and tracked-read epochs — comes back to a
// state it already had twice within the last 256 steps is idling, and the run
// stops so that the frame driver can advance time instead.
//
// The rule compares the current state with the 64 records in record order and
// acts on the first that matches. A record can only match while its two
// epochs are the current ones, so the detector keeps the set of such records
// as a bit mask, with the records grouped by a hash of their PC, and looks
// at those of the current PC alone: the mask empties whenever the
// epochs move to a pair no record was stored with (every write and every
// tracked read in practice), and is rebuilt from the records in the rare case
// that the epochs come back to an old pair (a rollback load inside a run).
// The records are looked at in the same order and by the same test as a full
// scan would, so the detector stops at the same step with the same result.
#include <string.h>

#include "runtime/interp_bridge_core.h"

namespace {

void capture(const InterpRun* r, InterpRepeatRecord* out) {
  const Interp816& c = r->ctx;
  out->pc = interp_run_pc(r);
  out->a = c.A;
  out->x = c.X;
  out->y = c.Y;
  out->s = c.SP;
  out->d = c.DP;
  out->db = c.DB;
  out->pb = c.PB;
  out->c = c.c;
  out->z = c.z;
  out->v = c.v;
  out->n = c.n;
  out->i = c.i;
  out->dflag = c.d;
  out->m = c.m;
  out->xflag = c.x;
  out->e = c.e;
  out->write_epoch = g_interp_bridge_write_epoch;
  out->continuous_epoch = s_interp_continuous_read_epoch;
}

// Everything but the PC and the epochs, which the caller has compared.
bool same_registers(const InterpRepeatRecord& a, const InterpRepeatRecord& b) {
  return memcmp(&a.a, &b.a, kInterpRepeatRegisterBytes) == 0;
}

inline int pc_bucket(uint32_t pc) { return (int)((pc ^ (pc >> 6) ^ (pc >> 12) ^ (pc >> 18)) & (kInterpRepeatRecords - 1)); }

// The valid records stored with epochs (w, c).
uint64_t records_with_epochs(const InterpRun* r, uint64_t w, uint64_t c) {
  uint64_t mask = 0;
  for (uint64_t bits = r->repeat_valid; bits; bits &= bits - 1) {
    const int i = __builtin_ctzll(bits);
    if (r->repeat[i].write_epoch == w && r->repeat[i].continuous_epoch == c) mask |= 1ull << i;
  }
  return mask;
}

}  // namespace

InterpIdleAction interp_idle_repeat_detect(InterpRun* r) {
  if (r->sched_pc != kInterpSchedUntilQuiescent) return kIdleGoOn;
  const uint64_t w = g_interp_bridge_write_epoch;
  const uint64_t c = s_interp_continuous_read_epoch;
  if (w != r->repeat_epoch_w || c != r->repeat_epoch_c) {
    // A pair above every stored one in either epoch is carried by no record.
    r->repeat_live = (w > r->repeat_max_w || c > r->repeat_max_c) ? 0 : records_with_epochs(r, w, c);
    r->repeat_epoch_w = w;
    r->repeat_epoch_c = c;
  }
  InterpRepeatRecord now{};
  capture(r, &now);
  // Step numbers are stored one-based so that 0 marks an empty record.
  const int step = r->s + 1;
  int repeats = 0;
  const int bucket = pc_bucket(now.pc);
  for (uint64_t bits = r->repeat_live & r->repeat_by_pc[bucket]; bits; bits &= bits - 1) {
    const int i = __builtin_ctzll(bits);
    if (r->repeat_pcs[i] != now.pc) continue;
    const InterpRepeatRecord& rec = r->repeat[i];
    if (step - rec.step > 256 || !same_registers(rec, now)) continue;
    if (rec.repeats >= 1) {
      lle_resume_set(now.pc, kResumeSiteQuiescent, now.s);
      s_lle_quiescent_yield = 1;
      bridge_apu_flush(r->cpu);
      interp_run_write_back(r);
      return kIdleReturn;
    }
    repeats = 1;
    break;
  }
  const int slot_index = r->s % kInterpRepeatRecords;
  const uint64_t bit = 1ull << slot_index;
  if (r->repeat_valid & bit) r->repeat_by_pc[pc_bucket(r->repeat_pcs[slot_index])] &= ~bit;
  r->repeat_by_pc[bucket] |= bit;
  InterpRepeatRecord& slot = r->repeat[slot_index];
  r->repeat_pcs[slot_index] = now.pc;
  slot = now;
  slot.step = step;
  slot.repeats = repeats;
  r->repeat_valid |= bit;
  r->repeat_live |= bit;  // stored with the current epochs
  if (w > r->repeat_max_w) r->repeat_max_w = w;
  if (c > r->repeat_max_c) r->repeat_max_c = c;
  return kIdleGoOn;
}

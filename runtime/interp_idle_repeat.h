// The repeat detector of until-quiescent runs: a program whose whole state —
// registers, flags, and the write and tracked-read epochs — comes back to a
// state it already had twice within the last 256 steps is idling, and the run
// stops so that the frame driver can advance time instead.
//
// The rule compares the current state with the 64 records in record order and
// acts on the first that matches. Two cheap facts narrow the records down
// before any is compared in full. A record can only match while its two
// epochs are the current ones, so the detector keeps the set of such records
// as a bit mask: it empties whenever the epochs move to a pair no record was
// stored with (every write and every tracked read in practice), and is rebuilt
// from the records in the rare case that the epochs come back to an old pair
// (a rollback load inside a run). And a record can only match a state with
// the same registers, so the records are kept in 64 buckets by a hash of
// them. The records left are looked at in record order with the full test,
// so the detector stops at the same step with the same result as a scan of
// all 64 would.
//
// In line in the run core, which calls it on every step of an until-quiescent
// run.
#pragma once
#include <string.h>

#include "runtime/interp_bridge_core.h"

namespace interp_idle_repeat {

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  memcpy(&v, p, 8);
  return v;
}

inline InterpRepeatRegisters registers_of(const Interp816& ctx) {
  const uint8_t* p = (const uint8_t*)&ctx.A;
  static_assert(kInterpRepeatRegisterBytes == 23, "three words cover bytes 0-22");
  return InterpRepeatRegisters{{load64(p), load64(p + 8), load64(p + 15)}};
}

inline int register_bucket(const InterpRepeatRegisters& r) {
  const uint64_t h = (r.w[0] * 0x9E3779B97F4A7C15ull) ^ (r.w[1] * 0xC2B2AE3D27D4EB4Full) ^
                     (r.w[2] * 0x165667B19E3779F9ull);
  return (int)(h >> 58);
}

// The valid records stored with epochs (w, c).
inline uint64_t records_with_epochs(const InterpRun* r, uint64_t w, uint64_t c) {
  uint64_t mask = 0;
  for (uint64_t bits = r->repeat_valid; bits; bits &= bits - 1) {
    const int i = __builtin_ctzll(bits);
    if (r->repeat[i].write_epoch == w && r->repeat[i].continuous_epoch == c) mask |= 1ull << i;
  }
  return mask;
}

}  // namespace interp_idle_repeat

inline InterpIdleAction interp_idle_repeat_detect(InterpRun* r) {
  using namespace interp_idle_repeat;
  if (r->sched_pc != kInterpSchedUntilQuiescent) return kIdleGoOn;
  const uint64_t w = g_interp_bridge_write_epoch;
  const uint64_t c = s_interp_continuous_read_epoch;
  if (w != r->repeat_epoch_w || c != r->repeat_epoch_c) {
    // A pair above every stored one in either epoch is carried by no record.
    r->repeat_live = (w > r->repeat_max_w || c > r->repeat_max_c) ? 0 : records_with_epochs(r, w, c);
    r->repeat_epoch_w = w;
    r->repeat_epoch_c = c;
  }
  const InterpRepeatRegisters regs = registers_of(r->ctx);
  const int bucket = register_bucket(regs);
  // Step numbers are stored one-based so that 0 marks an empty record.
  const int step = r->s + 1;
  int repeats = 0;
  for (uint64_t bits = r->repeat_live & r->repeat_by_hash[bucket]; bits; bits &= bits - 1) {
    const int i = __builtin_ctzll(bits);
    const InterpRepeatRecord& rec = r->repeat[i];
    if (step - rec.step > 256 || !(rec.regs == regs)) continue;
    if (rec.repeats >= 1) {
      lle_resume_set(interp_run_pc(r), kResumeSiteQuiescent, r->ctx.SP);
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
  if (r->repeat_valid & bit) r->repeat_by_hash[r->repeat_bucket[slot_index]] &= ~bit;
  r->repeat_by_hash[bucket] |= bit;
  r->repeat_bucket[slot_index] = (uint8_t)bucket;
  InterpRepeatRecord& slot = r->repeat[slot_index];
  slot.regs = regs;
  slot.write_epoch = w;
  slot.continuous_epoch = c;
  slot.step = step;
  slot.repeats = repeats;
  r->repeat_valid |= bit;
  r->repeat_live |= bit;  // stored with the current epochs
  if (w > r->repeat_max_w) r->repeat_max_w = w;
  if (c > r->repeat_max_c) r->repeat_max_c = c;
  return kIdleGoOn;
}

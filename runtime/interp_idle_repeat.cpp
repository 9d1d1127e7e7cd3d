// The repeat detector of until-quiescent runs: a program whose whole state —
// registers, flags, and the write and tracked-read epochs — comes back to a
// state it already had twice within the last 256 steps is idling, and the run
// stops so that the frame driver can advance time instead.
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

bool same_state(const InterpRepeatRecord& a, const InterpRepeatRecord& b) {
  // The epochs first: in a polling loop they are what differs.
  return a.write_epoch == b.write_epoch && a.continuous_epoch == b.continuous_epoch && a.pc == b.pc && a.a == b.a && a.x == b.x && a.y == b.y && a.s == b.s && a.d == b.d && a.db == b.db &&
         a.pb == b.pb && a.c == b.c && a.z == b.z && a.v == b.v && a.n == b.n && a.i == b.i && a.dflag == b.dflag &&
         a.m == b.m && a.xflag == b.xflag && a.e == b.e && a.write_epoch == b.write_epoch &&
         a.continuous_epoch == b.continuous_epoch;
}

}  // namespace

InterpIdleAction interp_idle_repeat_detect(InterpRun* r) {
  if (r->sched_pc != kInterpSchedUntilQuiescent) return kIdleGoOn;
  InterpRepeatRecord now{};
  capture(r, &now);
  // Step numbers are stored one-based so that 0 marks an empty record.
  const int step = r->s + 1;
  int repeats = 0;
  for (int i = 0; i < kInterpRepeatRecords; i++) {
    // The PC rejects nearly every record: scan the packed PCs first.
    if (r->repeat_pcs[i] != now.pc) continue;
    const InterpRepeatRecord& rec = r->repeat[i];
    if (rec.step == 0 || step - rec.step > 256 || !same_state(rec, now)) continue;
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
  InterpRepeatRecord& slot = r->repeat[r->s % kInterpRepeatRecords];
  r->repeat_pcs[r->s % kInterpRepeatRecords] = now.pc;
  slot = now;
  slot.step = step;
  slot.repeats = repeats;
  return kIdleGoOn;
}

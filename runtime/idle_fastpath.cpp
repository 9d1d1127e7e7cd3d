// Idle detectors and wait-loop fast paths (the repeat detector lives beside
// the run core in interp_idle_repeat.h).
//
// Two of the rules are written for the one game this runtime serves: the
// $C0:84B2 wait loop and the fixed list of vblank wait sites are addresses of
// its program. On any other ROM (rtl_rom_is_game() false) the $C0:84B2 path
// never applies, and the vblank fast-forward is considered wherever the code
// at PC is the same LDA $4212 / BPL-or-BMI wait pattern instead of at the
// game's fixed sites; its timing then comes from the beam rather than from the
// frame-aligned master clock the game's session keeps, and a deadline set by a
// frame driver bounds the jump instead of ruling it out.
#include "runtime/idle_fastpath.h"

#include <stdio.h>
#include <stdlib.h>

#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "runtime/interp_bridge_core.h"
#include "snes/cart.h"
#include "snes/snes.h"

namespace {

struct Switches {
  bool read = false;
  bool no_d9 = false;
  bool no_vff = false;
  bool vff_log = false;
  bool no_pollgate = false;
  bool yield_diag = false;
};
Switches s_sw;
int s_d9_bytes_ok = -1;  // the four loop bytes at $C0:84B2, tested once
int s_yield_diag_lines = 0;
int s_vff_log_lines = 0;
IdleFastPathStats s_stats;

bool env_on(const char* name) {
  const char* v = getenv(name);
  return v && *v && *v != '0';
}

void read_switches() {
  if (s_sw.read) return;
  s_sw.read = true;
  s_sw.no_d9 = env_on("CORVANE_NO_D9FF");
  s_sw.no_vff = env_on("CORVANE_NO_VBLANK_FF");
  s_sw.vff_log = env_on("CORVANE_VFF_LOG");
  s_sw.no_pollgate = env_on("CORVANE_NO_POLLGATE");
  s_sw.yield_diag = getenv("CORVANE_YIELD_DIAG") != nullptr;
}

// A pattern read through the bridge bus that leaves the volatile-read epoch as
// it was: looking at code is not polling.
uint8_t peek(InterpRun* r, uint32_t addr24) {
  const uint64_t saved = s_interp_volatile_read_epoch;
  const uint8_t v = bridge_bus_read_in_run(r->cpu, addr24);
  s_interp_volatile_read_epoch = saved;
  return v;
}

uint32_t bank_add(uint32_t pc, int delta) { return (pc & 0xFF0000) | ((pc + (uint32_t)delta) & 0xFFFF); }

bool scheduler_run(const InterpRun* r) { return r->sched_pc != 0 && r->sched_pc != kInterpSchedUntilQuiescent; }

bool nested_in_scheduler(const InterpRun* r) {
  return r->sched_pc == 0 && s_lle_sched_depth > 0 && s_sched_yield_pc != 0 &&
         s_sched_yield_pc != kInterpSchedUntilQuiescent && s_interp_bridge_depth >= 2;
}

bool deadline_reached(const CpuState* cpu) { return s_lle_master_deadline && cpu->master_clock >= s_lle_master_deadline; }

void sync_machine(CpuState* cpu) {
  if (g_snes) {
    snes_sync_master_clock(g_snes, cpu->master_clock);
    if (g_snes->cart) cart_sync_coprocessors(g_snes->cart, cpu->master_clock);
  }
  cpu->master_clock_copy = cpu->master_clock;
}

// ---- $C0:84B2: LDA $D9 / BEQ -4, waiting for the IRQ handler to set $D9.

bool d9_bytes_ok(InterpRun* r) {
  if (s_d9_bytes_ok < 0) {
    s_d9_bytes_ok = peek(r, 0xC084B2) == 0xA5 && peek(r, 0xC084B3) == 0xD9 && peek(r, 0xC084B4) == 0xF0 &&
                    peek(r, 0xC084B5) == 0xFC;
  }
  return s_d9_bytes_ok == 1;
}

bool d9_timeup() { return g_snes && g_snes->timing.timeUp; }

// One BEQ at $84B4; answers true when the branch was taken (back to $84B2).
bool d9_branch(InterpRun* r) {
  CpuState* cpu = r->cpu;
  const bool taken = r->ctx.z != 0;
  cpu->cycles += taken ? 3 : 2;
  cpu->master_clock += taken ? 18 : 12;
  r->ctx.PC = taken ? 0x84B2 : 0x84B5;
  sync_machine(cpu);
  return taken;
}

}  // namespace

InterpIdleAction interp_idle_d9_wait_fast_path(InterpRun* r) {
  if (r->sched_pc != kInterpSchedUntilQuiescent) return kIdleGoOn;
  Interp816& c = r->ctx;
  if (c.PB != 0xC0 || (c.PC != 0x84B2 && c.PC != 0x84B4)) return kIdleGoOn;
  read_switches();
  if (s_sw.no_d9 || !g_snes || !r->game) return kIdleGoOn;
  if (c.i || s_interp_bus_timing_active || !c.m || c.e || c.DP != 0) return kIdleGoOn;
  if (g_snes->timing.vIrqEnabled != 1 || g_snes->timing.vTimer != 216) return kIdleGoOn;
  if (!d9_bytes_ok(r)) return kIdleGoOn;
  CpuState* cpu = r->cpu;
  for (;;) {
    if (!c.i && d9_timeup()) return (InterpIdleAction)interp_run_stop(r, interp_run_pc(r), kResumeSiteD9Irq);
    if (deadline_reached(cpu)) return (InterpIdleAction)interp_run_stop(r, interp_run_pc(r), kResumeSiteD9Deadline);
    if (c.PC == 0x84B4) {
      if (!d9_branch(r)) return kIdleEndStep;
      continue;
    }
    // LDA $D9, straight from work RAM: no bus callback and no epoch.
    cpu->cycles += 3;
    cpu->master_clock += 18;
    const uint8_t v = cpu->ram ? cpu->ram[0xD9] : 0;
    c.A = (uint16_t)((c.A & 0xFF00) | v);
    c.z = v == 0;
    c.n = (v >> 7) & 1;
    c.PC = 0x84B4;
    sync_machine(cpu);
    s_stats.d9_iterations++;
    if (!c.i && d9_timeup()) return (InterpIdleAction)interp_run_stop(r, 0xC084B4, kResumeSiteD9Irq);
    if (deadline_reached(cpu)) return (InterpIdleAction)interp_run_stop(r, 0xC084B4, kResumeSiteD9Deadline);
    if (!d9_branch(r)) return kIdleEndStep;
  }
}

// ---- Vblank fast-forward: LDA $4212 / BPL (wait for vblank) or BMI (wait
// for its end).

namespace {

const uint32_t kVblankSites[] = {0xC0849E, 0xC084A1, 0xC084A3, 0xC084A6, 0xC20B51, 0xC20B57, 0xC20B82, 0xC20B87,
                                 0xC2DB39, 0xC2DB3E, 0xC618D1, 0xC618D6, 0xC8F40F, 0xC8F414, 0xC8F425, 0xC8F42A,
                                 0xCA6D13, 0xCA6D18, 0xCC0538, 0xCC053D, 0xCC054E, 0xCC0553};

bool is_game_vblank_site(uint32_t pc) {
  for (uint32_t s : kVblankSites)
    if (s == pc) return true;
  return false;
}

}  // namespace

void interp_idle_vblank_fast_forward(InterpRun* r) {
  if (r->sched_pc != kInterpSchedUntilQuiescent) return;
  Interp816& c = r->ctx;
  if (c.i || !g_snes) return;
  const uint32_t pc = interp_run_pc(r);
  const bool game = r->game;
  // The frame drivers run every slice against a deadline; off the game the
  // fast-forward then stops short of it instead of not applying at all.
  if (game && s_lle_master_deadline) return;
  // The opcode at PC: read quietly from plain ROM, its bus note left to the
  // step's own fetch of the same byte unless the fast-forward looks further.
  uint8_t op;
  if (interp_run_quiet_byte(r, pc, &op)) {
    r->note_pending = true;
    r->note_pc = pc;
    r->note_value = op;
  } else {
    op = peek(r, pc);
  }
  if (op != 0xAD && op != 0xAF) return;  // cheap pre-test before the site list
  interp_run_apply_note(r);
  if (game && !is_game_vblank_site(pc)) return;
  read_switches();
  CpuState* cpu = r->cpu;
  Snes* snes = g_snes;
  if (!game) sync_machine(cpu);  // the beam position below must be the CPU's
  const uint64_t master = cpu->master_clock;
  const int line = snes->timing.line;
  const uint64_t intra = game ? master % kSnesClocksPerFrame : (uint64_t)line * kSnesDotsPerLine + snes->timing.dot;
  if (s_sw.vff_log && s_vff_log_lines < 4096) {
    s_vff_log_lines++;
    fprintf(stderr, "[VFF] entry f=%d pc=%06X m=%llu intra=%llu v=%u h=%u beamML=%llu apu_pend=%llu\n",
            (int)snes_frame_counter, pc, (unsigned long long)master, (unsigned long long)intra, (unsigned)line,
            (unsigned)snes->timing.dot, (unsigned long long)snes->masterClock,
            (unsigned long long)s_apu_pending_master);
  }
  if (s_sw.no_vff || snes_frame_counter < 11 || snes->timing.hIrqEnabled) return;
  uint64_t period;
  int len;
  if (op == 0xAD && peek(r, bank_add(pc, 1)) == 0x12 && peek(r, bank_add(pc, 2)) == 0x42) {
    period = 42;
    len = 3;
  } else if (op == 0xAF && peek(r, bank_add(pc, 1)) == 0x12 && peek(r, bank_add(pc, 2)) == 0x42) {
    period = 48;
    len = 4;
  } else {
    return;
  }
  const uint8_t branch = peek(r, bank_add(pc, len));
  if (branch != 0x10 && branch != 0x30) return;
  if (!game) {
    // Off the game's site list the branch must close the loop on the LDA.
    const int8_t off = (int8_t)peek(r, bank_add(pc, len + 1));
    if (bank_add(pc, len + 2 + off) != pc) return;
  }
  const bool virq = snes->timing.vIrqEnabled == 1;
  const uint64_t vtime = snes->timing.vTimer;
  uint64_t target = 0;
  if (branch == 0x10) {
    if (line < 1 || line > 224) return;
    if (virq && (uint64_t)line < vtime && vtime < 225) {
      if (vtime * kSnesDotsPerLine <= intra) return;
      const uint64_t d = vtime * kSnesDotsPerLine - intra - 1;
      if (d < period) return;
      target = master + d - (d % period);
    } else {
      const uint64_t start = 225ull * kSnesDotsPerLine;  // 306,900
      if (start < intra + period) return;
      const uint64_t d = start - intra + period - 1;
      target = master + d - (d % period);
    }
  } else {
    if (line < 225 || line > 261) return;
    if (virq && (uint64_t)line <= vtime && vtime < 262) return;
    if (kSnesClocksPerFrame < intra + period) return;
    const uint64_t rest = kSnesClocksPerFrame - intra;
    target = master + rest - (rest % period);
  }
  if (!game && s_lle_master_deadline && target > s_lle_master_deadline) {
    if (s_lle_master_deadline <= master) return;
    const uint64_t room = s_lle_master_deadline - master;
    target = master + room - (room % period);
  }
  if (target <= master) return;
  if (s_sw.vff_log && s_vff_log_lines < 4096) {
    s_vff_log_lines++;
    fprintf(stderr, "[VFF] fire f=%d pc=%06X m=%llu v=%u h=%u d=%llu target=%llu skip=%llu\n", (int)snes_frame_counter,
            pc, (unsigned long long)master, (unsigned)line, (unsigned)snes->timing.dot,
            (unsigned long long)(target - master), (unsigned long long)target, (unsigned long long)(target - master));
  }
  s_stats.vblank_fires++;
  s_stats.vblank_skipped += target - master;
  // The audio processor owes the skipped time; work it off in bounded steps.
  uint64_t owed = target - master;
  for (int i = 0; i < 64 && owed; i++) {
    const uint64_t chunk = owed < 188220 ? owed : 188220;
    s_apu_pending_master += chunk;
    owed -= chunk;
    bridge_apu_flush(cpu);
  }
  s_apu_pending_master += owed;
  cpu->master_clock = target;
  snes_sync_master_clock(snes, target);
  cpu->master_clock_copy = target;
}

// ---- Stable poll and joypad wait.

InterpIdleAction interp_idle_poll_gate(InterpRun* r) {
  if (!scheduler_run(r) && !nested_in_scheduler(r)) return kIdleGoOn;
  read_switches();
  if (s_sw.no_pollgate) return kIdleGoOn;
  Interp816& c = r->ctx;
  const uint32_t pc = interp_run_pc(r);
  const uint8_t op = peek(r, pc);
  const int in_sched = scheduler_run(r) ? 1 : 0;
  const int step = r->s + 1;  // one-based, 0 marks an empty slot

  if ((r->prev_pc & 0xFF0000) == (pc & 0xFF0000) && pc < r->prev_pc && r->prev_pc - pc <= 64) {
    InterpPollSlot* slot = nullptr;
    for (InterpPollSlot& p : r->poll)
      if (p.step != 0 && p.pc == pc) slot = &p;
    InterpPollSlot now{};
    now.pc = pc;
    now.a = c.A;
    now.x = c.X;
    now.y = c.Y;
    now.s = c.SP;
    now.d = c.DP;
    now.db = c.DB;
    now.c = c.c;
    now.z = c.z;
    now.v = c.v;
    now.n = c.n;
    now.i = c.i;
    now.dflag = c.d;
    now.m = c.m;
    now.xflag = c.x;
    now.e = c.e;
    now.write_epoch = g_interp_bridge_write_epoch;
    now.volatile_epoch = s_interp_volatile_read_epoch;
    now.step = step;
    if (slot && step - slot->step <= 256 && slot->a == now.a && slot->x == now.x && slot->y == now.y &&
        slot->s == now.s && slot->d == now.d && slot->db == now.db && slot->c == now.c && slot->z == now.z &&
        slot->v == now.v && slot->n == now.n && slot->i == now.i && slot->dflag == now.dflag && slot->m == now.m &&
        slot->xflag == now.xflag && slot->e == now.e && slot->write_epoch == now.write_epoch &&
        slot->volatile_epoch == now.volatile_epoch) {
      s_stats.stable_polls++;
      bridge_cooperative_yield(r->cpu, &c, pc, in_sched, kResumeSiteStablePoll);
      return kIdleReturn;
    }
    if (!slot) slot = &r->poll[r->poll_rotation++ % kInterpPollSlots];
    *slot = now;
  }

  if (op == 0xF0 && c.z) {
    static const uint8_t kJoypadWait[8] = {0xAD, 0x18, 0x42, 0xD0, 0x05, 0xAD, 0x19, 0x42};
    bool match = true;
    for (int i = 0; i < 8 && match; i++) match = peek(r, bank_add(pc, i - 8)) == kJoypadWait[i];
    const int8_t off = (int8_t)peek(r, bank_add(pc, 1));
    if (match && off < 0) {
      s_stats.joypad_waits++;
      bridge_cooperative_yield(r->cpu, &c, bank_add(pc, 2 + off), in_sched, kResumeSiteJoypadWait);
      return kIdleReturn;
    }
  }
  return kIdleGoOn;
}

// ---- Nested hand-off: a plain run inside compiled code reached the
// scheduler's yield point with the flag the scheduler waits for.

InterpIdleAction interp_idle_nested_handoff(InterpRun* r) {
  if (!nested_in_scheduler(r)) return kIdleGoOn;
  Interp816& c = r->ctx;
  const uint32_t pc = interp_run_pc(r);
  if ((pc & 0x7FFFFF) != ((uint32_t)s_sched_yield_pc & 0x7FFFFF)) return kIdleGoOn;
  const uint8_t flag = peek(r, s_sched_yield_flag_addr);
  if (flag != s_sched_yield_flag_value) return kIdleGoOn;
  interp_unwind_arm(pc, s_interp_bridge_depth - 1, 0, kResumeSiteNestedHandoff, c.SP);
  if (r->watched)
    fprintf(stderr, "[ibr] nested yield hand-off -> $%06X sp=$%04X flag=$%02X owner_depth=%d\n", pc, c.SP, flag,
            s_interp_bridge_depth - 1);
  s_stats.nested_handoffs++;
  interp_run_write_back(r);
  bridge_apu_flush(r->cpu);
  return kIdleReturn;
}

// ---- The scheduler's own flag loop: LDA flag / BNE -5.

InterpIdleAction interp_idle_scheduler_flag_loop(InterpRun* r) {
  if (!scheduler_run(r)) return kIdleGoOn;
  Interp816& c = r->ctx;
  const uint32_t pc = interp_run_pc(r);
  if ((pc & 0x7FFFFF) != ((uint32_t)r->sched_pc & 0x7FFFFF)) return kIdleGoOn;
  read_switches();
  const uint8_t flag = peek(r, r->flag_addr);
  const bool loop = peek(r, pc) == 0xAD && peek(r, bank_add(pc, 1)) == (uint8_t)r->flag_addr &&
                    peek(r, bank_add(pc, 2)) == (uint8_t)(r->flag_addr >> 8) && peek(r, bank_add(pc, 3)) == 0xD0 &&
                    peek(r, bank_add(pc, 4)) == 0xFB;
  if (flag != r->flag_value && loop) {
    c.m = 1;
    c.DB = c.PB;
  }
  if (s_sw.yield_diag && flag != r->flag_value && r->s >= 17 && s_yield_diag_lines < 64) {
    s_yield_diag_lines++;
    fprintf(stderr, "[yield_diag] pc=$%06X flag=$%02X want=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X z=%u\n", pc, flag,
            r->flag_value, c.m, c.x, c.DB, c.SP, c.A, c.z);
  }
  if (flag == r->flag_value) {
    s_stats.flag_loop_stops++;
    return (InterpIdleAction)interp_run_stop(r, pc, kResumeSiteYieldFlag);
  }
  if (loop && r->s >= 17) {
    s_stats.flag_loop_stops++;
    interp_run_write_back(r);
    bridge_apu_flush(r->cpu);
    return kIdleReturn;
  }
  return kIdleGoOn;
}

extern "C" {

void idle_fastpath_stats(IdleFastPathStats* out) {
  if (out) *out = s_stats;
}

void idle_fastpath_reset_for_tests(void) {
  s_sw = Switches{};
  s_d9_bytes_ok = -1;
  s_yield_diag_lines = 0;
  s_vff_log_lines = 0;
  s_stats = IdleFastPathStats{};
}

}  // extern "C"

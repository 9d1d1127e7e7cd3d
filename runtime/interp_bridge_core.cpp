// The interpreter run core: the stepping loop behind every interpreter run. It
// copies CpuState into an interpreter context, executes one guest instruction
// at a time through the bridge bus, charges the time to the master clock, keeps
// the machine, coprocessors and audio processor in step, and decides after
// every instruction whether the run goes on. Calls whose target has a compiled
// entry are bounced into it; a plain run ends when its routine returns past
// the exit S.
#include <inttypes.h>
#include <stddef.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <initializer_list>

#include "game/host_services.h"
#include "runtime/call_stack.h"
#include "runtime/common_rtl.h"
#include "runtime/dispatch.h"
#include "runtime/guest_bus_internal.h"
#include "runtime/interp_bridge_core.h"
#include "runtime/interp_idle_repeat.h"
#include "runtime/machine_extras.h"
#include "runtime/tier2.h"
#include "runtime/tier_dispatch.h"
#include "snes/cart.h"
#include "snes/snes.h"

namespace {

// Instruction lengths with 8-bit immediates; the width extras are added per step.
struct OpLengths {
  uint8_t len[256];
  constexpr OpLengths() : len() {
    for (int op = 0; op < 256; op++) {
      const int col = op & 0x0F;
      const int row = op >> 4;
      int n = 2;
      if (col == 0x8 || col == 0xA || col == 0xB) n = 1;
      else if (col == 0x9) n = (row & 1) ? 3 : 2;
      else if (col >= 0xC && col <= 0xE) n = 3;
      else if (col == 0xF) n = 4;
      len[op] = (uint8_t)n;
    }
    len[0x20] = 3;  // JSR abs
    len[0x40] = 1;  // RTI
    len[0x60] = 1;  // RTS
    len[0x22] = 4;  // JSL
    len[0x5C] = 4;  // JML long
    len[0x62] = 3;  // PER
    len[0x82] = 3;  // BRL
    len[0x44] = 3;  // MVP
    len[0x54] = 3;  // MVN
    len[0xF4] = 3;  // PEA
  }
};
constexpr OpLengths k_interp_op_len_table;

// What the step needs to know of an opcode after running it, and its length
// for each width of the accumulator and index registers (m, x: 0 = 16 bits).
enum : uint8_t { kOpJumpIndirect = 1, kOpCall = 2, kOpReturn = 4, kOpRti = 8 };
struct OpClasses {
  uint8_t cls[256];
  uint8_t edge[256];
  uint8_t len[2][2][256];
  constexpr OpClasses() : cls(), edge(), len() {
    for (int op = 0; op < 256; op++) {
      edge[op] = kEdgeExternal;
      for (int m = 0; m < 2; m++)
        for (int x = 0; x < 2; x++) {
          int n = k_interp_op_len_table.len[op];
          if ((op & 0x1F) == 0x09 && !m) n++;
          if (!x && (op == 0xA0 || op == 0xA2 || op == 0xC0 || op == 0xE0)) n++;
          len[m][x][op] = (uint8_t)n;
        }
    }
    for (int op : {0x6C, 0xDC, 0x7C}) cls[op] |= kOpJumpIndirect;
    for (int op : {0x20, 0x22, 0xFC}) cls[op] |= kOpCall;
    for (int op : {0x60, 0x6B}) cls[op] |= kOpReturn;
    cls[0x40] |= kOpRti;
    for (int op : {0x00, 0x02}) edge[op] = kEdgeVector;
    for (int op : {0x10, 0x30, 0x50, 0x70, 0x80, 0x82, 0x90, 0xB0, 0xD0, 0xF0}) edge[op] = kEdgeBranch;
    for (int op : {0x20, 0x22, 0xFC}) edge[op] = kEdgeCall;
    for (int op : {0x40, 0x60, 0x6B}) edge[op] = kEdgeReturn;
    for (int op : {0x4C, 0x5C, 0x6C, 0x7C, 0xDC}) edge[op] = kEdgeJump;
  }
};
constexpr OpClasses k_op;

static_assert(k_interp_op_len_table.len[0x00] == 2 && k_interp_op_len_table.len[0x5C] == 4 &&
              k_interp_op_len_table.len[0xDC] == 3 && k_interp_op_len_table.len[0xEA] == 1 &&
              k_interp_op_len_table.len[0xB9] == 3 && k_interp_op_len_table.len[0xA9] == 2 &&
              k_interp_op_len_table.len[0xD4] == 2 && k_interp_op_len_table.len[0x7C] == 3,
              "65816 instruction lengths");

// Process-wide switches, read once (-1 = not yet read).
struct Switches {
  bool read = false;
  int step_cap = 2000000;
  uint64_t flush_thresh = 1024;
  bool trace = false;
  bool dtrace = false;
  long pctrace = 0;
  bool ibr_set = false;
  uint32_t ibr_lo = 0, ibr_hi = 0;
  long ibr_frame = -1;
  bool xce_trace = false;
  bool c2watch = false;
  bool trap_badpb = false;
  bool cyc_set = false;
  uint32_t cyc_lo = 0, cyc_hi = 0;
  // Any of the step diagnostics above is on (one test per step when none is).
  bool any_step_diag = false;
};
Switches s_sw;

// Read on the first bounce decision.
bool s_decision_read = false;
bool s_interp_target_set = false;
uint32_t s_interp_target = 0;
// CORVANE_LLE_BOUNCE while the scheduler policy is undecided.
int s_lle_bounce_env = -1;

int s_low_exec_reports = 0;
int s_cop_reports = 0;
int s_c2w_reports = 0;
int s_nlr_reports = 0;
int s_cap_reports = 0;
uint64_t s_capture_instructions = 0;
uint32_t s_last_diag_pc = 0xFFFFFFFF;

bool parse_range(const char* v, uint32_t* lo, uint32_t* hi) {
  unsigned long a = 0, b = 0;
  if (!v || sscanf(v, "%lx-%lx", &a, &b) != 2) return false;
  *lo = (uint32_t)a;
  *hi = (uint32_t)b;
  return true;
}

void read_switches() {
  if (s_sw.read) return;
  s_sw.read = true;
  if (const char* v = getenv("CORVANE_INTERP_STEP_CAP")) {
    const long n = strtol(v, nullptr, 10);
    s_sw.step_cap = n < 1001 ? 1000 : (n > 0x7FFFFFFF ? 0x7FFFFFFF : (int)n);
  }
  if (const char* v = getenv("CORVANE_LLE_APU_FLUSH_THRESH")) {
    const long long n = strtoll(v, nullptr, 0);
    s_sw.flush_thresh = n < 1 ? 0 : (uint64_t)n;
  }
  s_sw.trace = getenv("CORVANE_INTERP_TRACE") != nullptr;
  s_sw.dtrace = getenv("CORVANE_INTERP_DTRACE") != nullptr;
  if (const char* v = getenv("CORVANE_INTERP_PCTRACE")) s_sw.pctrace = strtol(v, nullptr, 10);
  s_sw.ibr_set = parse_range(getenv("CORVANE_IBRWATCH"), &s_sw.ibr_lo, &s_sw.ibr_hi);
  if (const char* v = getenv("CORVANE_IBRWATCH_FRAME")) s_sw.ibr_frame = strtol(v, nullptr, 0);
  s_sw.xce_trace = getenv("CORVANE_XCE_TRACE") != nullptr;
  s_sw.c2watch = getenv("CORVANE_C2WATCH") != nullptr;
  s_sw.trap_badpb = getenv("CORVANE_TRAP_BADPB") != nullptr;
  s_sw.cyc_set = parse_range(getenv("CORVANE_CYC_WATCH"), &s_sw.cyc_lo, &s_sw.cyc_hi);
  s_sw.any_step_diag = s_sw.trace || s_sw.dtrace || s_sw.pctrace >= 1 || s_sw.xce_trace || s_sw.c2watch ||
                       s_sw.trap_badpb || s_sw.cyc_set;
}

uint8_t entry_flags(const CpuState* cpu) {
  return (uint8_t)(((cpu->flag_m & 1) << 1) | (cpu->flag_x & 1) | ((cpu->flag_e & 1) << 2));
}

bool is_plain(const InterpRun* r) { return r->sched_pc == 0 && !r->interrupt && !r->resume_task; }

// The edge ring's kind of a control transfer made by an opcode (one that
// is not a control transfer: an interrupt taken, a redirect, a bounce return).
inline int edge_kind_of(uint8_t op) { return k_op.edge[op]; }

uint8_t peek(InterpRun* r, uint32_t a) { return cpu_read8(r->cpu, (uint8_t)(a >> 16), (uint16_t)a); }

bool irq_pending_for_quiescent(const InterpRun* r) {
  if (!r->snes) return false;
  if (r->snes->timing.timeUp) return true;
  Cart* c = r->cart;
  if (!c) return false;
  if (c->type == kCartSuperFx && c->superfx && superfx_irq_line(c->superfx)) return true;
  if (c->type == kCartCx4 && c->cx4 && cx4_irq_pending(c->cx4)) return true;
  if (c->type == kCartSa1 && c->sa1 && sa1_cpu_irq_pending(c->sa1)) return true;
  return false;
}

void flush(InterpRun* r) { bridge_apu_flush(r->cpu); }

// The APU's share of one instruction's time, unless the frame timeline owns it.
void charge_apu(InterpRun* r, uint64_t delta) {
  if (r->sa1 && !rtl_apu_extended_frame_timing() && rtl_apu_frame_timeline_active()) return;
  s_apu_pending_master += delta;
  if (s_apu_pending_master >= s_sw.flush_thresh) flush(r);
}

void print_trace_entries(const InterpRun* r, int max) {
  const uint32_t n = r->trace_n < (uint32_t)max ? r->trace_n : (uint32_t)max;
  for (uint32_t k = r->trace_n - n; k < r->trace_n; k++) {
    const InterpTraceStep& e = r->trace[k % kInterpTraceSteps];
    fprintf(stderr, " $%06X/%02X", e.pc, e.opcode);
  }
  fputc('\n', stderr);
}

// The bail report's ring: the trace ring in order, as itrace_dump reads it.
void bail_report(InterpRun* r, long total) {
  itrace_dump(r->entry_pc, r->head, r->t < kInterpHeadSteps ? r->t : kInterpHeadSteps, r->trace, total);
}

void time_instruction(InterpRun* r, uint32_t pc, uint8_t m, uint8_t x, uint8_t e, int cycles) {
  CpuState* cpu = r->cpu;
  const int c = cycles < 1 ? 1 : cycles;
  if (g_tier2_capture_active) {
    tier2_capture_instruction(pc, (uint8_t)((m << 1) | x), e, (uint32_t)c);
    if (++s_capture_instructions % 16384 == 0) Tier2CoverageTick();
  }
  const int internal = c > (int)s_interp_bus_cycles ? c - (int)s_interp_bus_cycles : 0;
  const uint64_t delta = s_interp_bus_master + 6ull * (uint64_t)internal;
  g_interp_bridge_steps++;
  cpu->master_clock += delta;
  snes_refresh_charge();
  // (The cycle count after the refresh, which looks only at the clock: kept
  // apart from the clock's update so that the two are not combined into one
  // vector add through the stack.)
  cpu->cycles += (uint64_t)c;
  cpu->master_clock_copy = cpu->master_clock;
  if (Snes* snes = r->snes) {
    snes_sync_master_clock(snes, cpu->master_clock);
    if (r->cart) cart_sync_coprocessors(r->cart, cpu->master_clock);
  }
  charge_apu(r, delta);
  if (s_sw.any_step_diag && s_sw.cyc_set && s_sw.cyc_lo <= pc && pc <= s_sw.cyc_hi)
    fprintf(stderr,
            "[cyc] f=%d pc=$%06X op=$%02X cyc=%d bus_xfers=%u bus_master=%llu internal=%u master_delta=%llu\n",
            (int)snes_frame_counter, pc, r->prev_op, c, s_interp_bus_cycles, (unsigned long long)s_interp_bus_master,
            (unsigned)internal, (unsigned long long)delta);
}

// The console decides at the start of an instruction's last cycle whether an
// interrupt is taken after it, from the interrupt line as it was a cycle
// earlier, and starts a general DMA one cycle after the $420B write. So an
// interrupt that comes due inside the DMA is taken after the first
// instruction whose last-but-one cycle comes after the DMA: the next one when
// the write was not the writing instruction's last cycle (the $420C half of
// a 16-bit store follows it) or when the next one lasts three cycles or more;
// otherwise the one after it (the next one's opcode fetch ran before the
// DMA, its last cycle right after). A CLI takes effect after that decision,
// an SEI before it.
void note_interrupt_timing(InterpRun* r, uint8_t op, uint8_t i_before, int cycles) {
  r->after_cli = i_before && !r->ctx.i && op != 0x40;  // CLI, PLP, REP; not RTI
  if (s_bridge_dma_note != kBridgeDmaNone) {
    r->irq_hold = s_bridge_dma_note == kBridgeDmaLastAccess ? 2 : 1;
    s_bridge_dma_note = kBridgeDmaNone;
  } else if (r->irq_hold == 2) {
    r->irq_hold = cycles <= 2 ? 1 : 0;
  } else {
    r->irq_hold = 0;
  }
}

int cap_exit(InterpRun* r) {
  CpuState* cpu = r->cpu;
  Interp816& ctx = r->ctx;
  const uint32_t pc = interp_run_pc(r);
  const uint8_t op = peek(r, pc);
  if (s_cap_reports < 32) {
    s_cap_reports++;
    const uint8_t flag = r->sched_pc != 0 ? cpu_read8(cpu, 0, r->flag_addr) : 0;
    fprintf(stderr, "[interp_cap] entry=$%06X last=$%06X op=$%02X m=%u x=%u db=$%02X sp=$%04X a=$%04X flag=$%02X\n",
            r->entry_pc, pc, op, ctx.m, ctx.x, ctx.DB, ctx.SP, ctx.A, flag);
    fprintf(stderr, "[interp_cap] head:");
    const int heads = r->t < kInterpHeadSteps ? r->t : kInterpHeadSteps;
    for (int i = 0; i < heads; i++) fprintf(stderr, " $%06X/%02X", r->head[i].pc, r->head[i].opcode);
    fputc('\n', stderr);
    fprintf(stderr, "[interp_cap] edges:");
    const uint64_t n = g_interp_edges_n;
    for (uint64_t k = n > 8 ? n - 8 : 0; k < n; k++) {
      const InterpEdgeEntry& e = g_interp_edges[k % kInterpEdgeRingCapacity];
      fprintf(stderr, " $%06X>$%06X(%s x%u)", e.from, e.to, interp_bridge_edge_kind_name(e.kind), e.count);
    }
    fputc('\n', stderr);
  }
  if (s_sw.trace) {
    bail_report(r, r->t);
    interp_bridge_dump_recent_edges(64, stderr);
    interp_bridge_dump_resume_ring(32, stderr);
  }
  if (!r->interrupt) lle_resume_set(pc, kResumeSiteStepCap, ctx.SP);
  interp_run_write_back(r);
  flush(r);
  if (pc != s_last_diag_pc) {
    s_last_diag_pc = pc;
    fprintf(stderr, "[diag] PC=$%06X op=$%02X m=%u x=%u db=$%02X a=$%04X x16=$%04X y16=$%04X sp=$%04X", pc, op, ctx.m,
            ctx.x, ctx.DB, ctx.A, ctx.X, ctx.Y, ctx.SP);
    if (op == 0xCD) {
      const uint16_t addr = (uint16_t)(peek(r, (pc & 0xFF0000) | ((pc + 1) & 0xFFFF)) |
                                       peek(r, (pc & 0xFF0000) | ((pc + 2) & 0xFFFF)) << 8);
      fprintf(stderr, "  -> CMP $%04X mem=$%02X", addr, cpu_read8(cpu, ctx.DB, addr));
    }
    fputc('\n', stderr);
  }
  return 0;
}

[[noreturn]] void trap_bad_program_bank(InterpRun* r, uint32_t pc, uint8_t op) {
  fprintf(stderr,
          "[trap-badpb] interp entered PB=$%02X at pc=$%06X op=$%02X frame=%d sp=$%04X \xE2\x80\x94 corrupted control "
          "transfer\n",
          r->ctx.PB, pc, op, (int)snes_frame_counter, r->ctx.SP);
  bail_report(r, s_sw.trace ? r->t : 0);
  interp_bridge_dump_recent(512, stderr);
  fflush(stderr);
  fflush(stdout);
  exit(43);
}

enum CallOutcome { kCallGoOn, kCallReturn };

// The interpreter has executed the call: PB:PC is the target and the return
// address is on the guest stack. Either interpret the target, or bounce into
// its compiled entry and continue after the call.
CallOutcome call_decision(InterpRun* r, uint32_t call_pc, uint8_t op, int* result) {
  CpuState* cpu = r->cpu;
  Interp816& ctx = r->ctx;
  const uint32_t target = interp_run_pc(r);
  interp_run_write_back(r);

  bool bounce = true;
  if (r->sched_pc != 0) {
    int policy = s_scheduler_aot_policy;
    if (policy < 0) {
      if (s_lle_bounce_env < 0) {
        const char* v = getenv("CORVANE_LLE_BOUNCE");
        s_lle_bounce_env = (v && v[0] == '0') ? 0 : 1;
      }
      policy = s_lle_bounce_env;
    }
    if (policy == 0) bounce = false;
  }
  if (!s_decision_read) {
    s_decision_read = true;
    if (const char* v = getenv("CORVANE_LLE_INTERP_TARGET")) {
      char* end = nullptr;
      const unsigned long n = strtoul(v, &end, 16);
      if (end != v) {
        s_interp_target_set = true;
        s_interp_target = (uint32_t)n & 0xFFFFFF;
      }
    }
    ensure_interp_file_targets_loaded();
  }
  if (bounce) {
    if (s_interp_target_set && (s_interp_target & 0x7FFFFF) == (target & 0x7FFFFF)) bounce = false;
    for (uint64_t i = 0; bounce && i < s_lle_bounce_exclusion_count; i++)
      if ((s_lle_bounce_exclusions[i] & 0x7FFFFF) == (target & 0x7FFFFF)) bounce = false;
    if (bounce && rtl_aot_node_denied(target)) bounce = false;
  }
  const bool has_entry = cpu_dispatch_has_entry(cpu, target) != 0;
  if (!bounce || !has_entry) {
    if (!has_entry) tier2_record(call_pc, target, entry_flags(cpu), 3, 2);
    if (r->watched)
      fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X (interp into target) sp=$%04X\n", op, call_pc, target,
              ctx.SP);
    return kCallGoOn;
  }

  if (s_apu_pending_master >= s_sw.flush_thresh) flush(r);
  const uint16_t sp_pre = cpu->S;
  const int saved_driving = g_interp_apu_driving;
  g_interp_apu_driving = 0;
  const int saved_base = s_interp_bounce_recomp_base;
  const int saved_owner = s_interp_bounce_owner_depth;
  s_interp_bounce_recomp_base = g_recomp_stack_top;
  s_interp_bounce_owner_depth = s_interp_bridge_depth;
  g_interp_bridge_bounces++;
  if (g_interp_bridge_bounce_hook) g_interp_bridge_bounce_hook(target, cpu->flag_m != 0, cpu->flag_x != 0);
  s_lle_next_unwind_is_deadline = 0;
  interp_edge_note(call_pc, target, kEdgeAotCall, op, sp_pre);

  g_interp_wlog_pc24 = 0;
  const int32_t ret = cpu_dispatch_pc_paired(cpu, target, op == 0x22 ? 3 : 2);
  interp_run_refresh(r);

  s_interp_bounce_owner_depth = saved_owner;
  s_interp_bounce_recomp_base = saved_base;
  g_interp_apu_driving = saved_driving;
  interp_run_load(r);
  if (r->watched)
    fprintf(stderr, "[ibr] call op=$%02X pc=$%06X -> $%06X sp_pre=$%04X aot_ret=%d sp_post=$%04X\n", op, call_pc,
            target, sp_pre, (int)ret, ctx.SP);
  const uint8_t inline_bytes = cpu_dispatch_inline_arg_bytes(target);

  if (ret != 0) {
    if (s_lle_unwind_active) {
      if (s_lle_unwind_is_deadline) {
        if (r->sched_pc != 0) {
          interp_resume_record(s_lle_resume_pc24, s_lle_unwind_pc24, ctx.SP, kResumeSiteDeadlineUnwind,
                               kResumeKindSet);
          s_lle_resume_pc24 = s_lle_unwind_pc24 & 0xFFFFFF;
          interp_unwind_disarm();
        }
        interp_run_write_back(r);
        flush(r);
        *result = 1;
        return kCallReturn;
      }
      if (s_lle_unwind_owner_depth == s_interp_bridge_depth) {
        const uint32_t upc = s_lle_unwind_pc24 & 0xFFFFFF;
        if (getenv("CORVANE_YIELD_STACK_DIAG") && rtl_rom_is_game() && snes_frame_counter >= 5390)
          fprintf(stderr, "[yield_stack] frame=%d bounce=$%06X sp_pre=$%04X sp_unwind=$%04X resume=$%06X\n",
                  (int)snes_frame_counter, target, sp_pre, cpu->S, upc);
        interp_resume_record(call_pc, upc, cpu->S, kResumeSiteYieldUnwind, kResumeKindUnwindConsume);
        interp_unwind_disarm();
        interp_run_load(r);
        ctx.PB = (uint8_t)(upc >> 16);
        ctx.PC = (uint16_t)upc;
        r->expected_pc = upc;
        interp_edge_note(call_pc, upc, kEdgeExternal, op, ctx.SP);
        if (r->watched)
          fprintf(stderr, "[ibr] yield-unwind -> $%06X sp=$%04X yield_pc=$%06X sched=%d depth=%d\n", upc, ctx.SP,
                  (uint32_t)s_sched_yield_pc & 0xFFFFFF, s_lle_sched_depth, s_interp_bridge_depth);
        return kCallGoOn;
      }
      interp_run_write_back(r);
      *result = 1;
      return kCallReturn;
    }
    bool inside = true;
    if (s_interp_owner_exit_valid && !s_interp_owner_is_scheduler) inside = (int16_t)(ctx.SP - r->exit_s) <= 0;
    if (!(ret == 1 && inside)) {
      if (is_plain(r)) {
        interp_run_write_back(r);
        *result = s_interp_bridge_depth >= 2 ? ret + 2 : 1;
        return kCallReturn;
      }
      if (s_nlr_reports < 8) {
        s_nlr_reports++;
        fprintf(stderr,
                "[interp_bridge] yield-mode NLR exit (non-unwind) _air=%d target=$%06X frame=%d site=$%06X "
                "sp_pre=$%04X sp=$%04X s_enter=$%04X - contained bail\n",
                (int)ret, target, (int)snes_frame_counter, call_pc, sp_pre, ctx.SP, r->exit_s);
      }
      interp_run_write_back(r);
      flush(r);
      *result = 0;
      return kCallReturn;
    }
  }
  const uint32_t next = (call_pc + 3 + (op == 0x22 ? 1 : 0) + inline_bytes) & 0xFFFFFF;
  ctx.PB = (uint8_t)(next >> 16);
  ctx.PC = (uint16_t)next;
  r->expected_pc = next;
  if (r->resume_task) r->s = 0;
  return kCallGoOn;
}

}  // namespace

void interp_run_clear(InterpRun* r, bool tracing) {
  char* base = (char*)r;
  memset(base, 0, offsetof(InterpRun, repeat));
  memset(base + offsetof(InterpRun, repeat_valid), 0, offsetof(InterpRun, trace) - offsetof(InterpRun, repeat_valid));
  if (tracing) memset(r->trace, 0, sizeof r->trace);
  r->trace_n = 0;
}

void interp_run_refresh(InterpRun* r) {
  interp_bridge_bus_check_key(r->cpu);
  r->snes = g_snes;
  r->cart = g_snes ? g_snes->cart : nullptr;
  r->sa1 = r->cart && r->cart->type == kCartSa1 && r->cart->sa1;
}

void interp_run_write_back(InterpRun* r) { sync_interp_to_cpu(&r->ctx, r->cpu); }
void interp_run_load(InterpRun* r) { sync_cpu_to_interp(r->cpu, &r->ctx); }

int interp_run_stop(InterpRun* r, uint32_t pc, int site) {
  lle_resume_set(pc, site, r->ctx.SP);
  interp_run_write_back(r);
  flush(r);
  return 1;
}

uint64_t interp_apu_flush_threshold(void) {
  read_switches();
  return s_sw.flush_thresh;
}

int _interp_run_core(CpuState* cpu, uint32_t pc, uint16_t exit_s, uint32_t* first_pc_out, uint32_t* return_pc_out,
                     int32_t sched_pc, uint16_t flag_addr, uint8_t flag_value, int resume_task,
                     const uint32_t* stop_pcs, int stop_count, int interrupt) {
  read_switches();
  InterpRun run;
  interp_run_clear(&run, s_sw.trace);
  InterpRun* r = &run;
  Interp816& ctx = r->ctx;
  ctx.user = cpu;
  ctx.read8 = bridge_bus_read;
  ctx.write8 = bridge_bus_write;
  ctx.read16 = bridge_bus_read_word;
  ctx.write16 = bridge_bus_write_word;
  ctx.brk_hook_enabled = 1;
  r->cpu = cpu;
  r->entry_pc = pc & 0xFFFFFF;
  r->exit_s = exit_s;
  r->sched_pc = sched_pc;
  r->flag_addr = flag_addr;
  r->flag_value = flag_value;
  r->resume_task = resume_task;
  r->stop_pcs = stop_pcs;
  r->stop_count = stop_pcs ? stop_count : 0;
  r->interrupt = interrupt;
  r->wlog_state = getenv("CORVANE_WLOG_STATE") != nullptr;
  r->sync_every_step = r->wlog_state || cpu_state_watched() || g_interp_bridge_pc_hook != nullptr;
  // A CPU stopped by STP runs nothing (the resume address stays after the STP).
  if (s_interp_cpu_stopped) return 1;
  interp_run_refresh(r);
  interp_run_load(r);
  ctx.PB = (uint8_t)(r->entry_pc >> 16);
  ctx.PC = (uint16_t)r->entry_pc;

  if (s_sw.ibr_set && s_sw.ibr_lo <= r->entry_pc && r->entry_pc <= s_sw.ibr_hi &&
      (s_sw.ibr_frame < 0 || (uint32_t)s_sw.ibr_frame == snes_frame_counter)) {
    fprintf(stderr, "[ibr] ENTER frame=%d pc=$%06X s_exit=$%04X cpu->S=$%04X\n", (int)snes_frame_counter, r->entry_pc,
            exit_s, cpu->S);
    r->watched = true;
  }
  interp_edge_note(0, r->entry_pc, kEdgeEntry, 0, cpu->S);
  r->noted_write_epoch = g_interp_bridge_write_epoch;
  r->noted_dynamic_epoch = s_interp_dynamic_progress_epoch;
  const bool quiescent_run = sched_pc == kInterpSchedUntilQuiescent;
  const bool game = rtl_rom_is_game();
  r->game = game;
  const bool diag = s_sw.any_step_diag;

  for (;;) {
    bool fetched = false;
    uint32_t cur = interp_run_pc(r);
    if (diag && s_sw.pctrace >= 1 && r->s % s_sw.pctrace == 0)
      fprintf(stderr, "[pctrace] step=%ld pc=%06X op=%02X\n", (long)r->s, cur, bridge_bus_read(cpu, cur));

    if (r->sync_every_step) {
      interp_run_write_back(r);
      debug_on_block_enter(cur, cpu->A, cpu->X, cpu->Y);
      interp_run_load(r);
      cur = interp_run_pc(r);
    } else {
      debug_on_block_enter(cur, ctx.A, ctx.X, ctx.Y);
    }

    // The IRQ and the NMI (which the frame drivers deliver at the deadline)
    // are taken at this boundary unless the timing after a DMA or a CLI
    // holds them one instruction more.
    if (quiescent_run && r->s > 0 && !ctx.i && !r->irq_hold && !r->after_cli && irq_pending_for_quiescent(r))
      return interp_run_stop(r, cur, kResumeSiteIrqPending);
    if (quiescent_run && s_lle_master_deadline && cpu->master_clock >= s_lle_master_deadline && !r->irq_hold)
      return interp_run_stop(r, cur, kResumeSiteDeadline);

    // The wait-loop fast paths and the repeat detector apply to until-quiescent
    // runs only (each also tests it first); the $C0:84B2 path needs PB $C0
    // and the vblank fast-forward a clear I flag.
    if (quiescent_run) {
      if (ctx.PB == 0xC0) {
        const InterpIdleAction a = interp_idle_d9_wait_fast_path(r);
        if (a == kIdleReturn) return 1;
        if (a == kIdleEndStep) goto step_end;
      }
      if (!ctx.i) interp_idle_vblank_fast_forward(r);
      if (interp_idle_repeat_detect(r) == kIdleReturn) {
        interp_run_apply_note(r);
        return 1;
      }
      cur = interp_run_pc(r);
    }

    // Hooks and stop PCs run other code, which may look at the bus note.
    if (s_pre_opcode_hook_count > 0 || r->stop_count > 0) interp_run_apply_note(r);
    {
      const uint32_t key = cur & 0x7FFFFF;
      bool redirected = false;
      for (int i = 0; i < s_pre_opcode_hook_count && !redirected; i++) {
        if (s_pre_opcode_hooks[i].pc != key) continue;
        interp_run_write_back(r);
        s_pre_opcode_redirect_valid = 0;
        s_pre_opcode_hooks[i].fn(cpu, cur);
        interp_run_refresh(r);
        interp_run_load(r);
        if (s_pre_opcode_redirect_valid) {
          s_pre_opcode_redirect_valid = 0;
          ctx.PB = (uint8_t)(s_pre_opcode_redirect_pc24 >> 16);
          ctx.PC = (uint16_t)s_pre_opcode_redirect_pc24;
          redirected = true;
        }
      }
      if (redirected) goto step_end;
    }

    if (diag && s_sw.trace && r->t > 0 && (cur & 0xFFFF) < 0x8000 && (r->prev_pc & 0xFFFF) >= 0x8000 &&
        s_low_exec_reports < 8) {
      s_low_exec_reports++;
      fprintf(stderr, "[interp_low_exec] from=$%06X/%02X to=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:",
              r->prev_pc, r->prev_op, cur, ctx.m, ctx.x, ctx.DB, ctx.SP, ctx.A);
      print_trace_entries(r, 64);
    }

    // The poll gate, the nested hand-off and the flag loop never apply to an
    // until-quiescent run.
    if (!quiescent_run) {
      InterpIdleAction a = interp_idle_poll_gate(r);
      if (a == kIdleGoOn) a = interp_idle_nested_handoff(r);
      if (a == kIdleGoOn) a = interp_idle_scheduler_flag_loop(r);
      if (a == kIdleReturn) return 1;
      if (a == kIdleEndStep) goto step_end;
      cur = interp_run_pc(r);
    }

    for (int i = 0; i < r->stop_count; i++) {
      if ((r->stop_pcs[i] & 0x7FFFFF) != (cur & 0x7FFFFF)) continue;
      interp_run_write_back(r);
      flush(r);
      if (cpu_dispatch_has_entry(cpu, cur)) cpu_dispatch_pc_paired(cpu, cur, 0);
      return 1;
    }

    {
      // The interpreter's first access of the step is its own fetch of this
      // opcode, with the same bus note and open-bus byte; unless something
      // can look in between (diagnostics, the PC hook) or the step will not
      // fetch (an interrupt to enter, a stopped or waiting processor), a byte
      // of plain ROM is read here without them.
      uint8_t op;
      const bool fetch_follows = !diag && !g_interp_bridge_pc_hook && !ctx.stopped && !ctx.nmi_pending &&
                                 !ctx.waiting && !(ctx.irq_pending && !ctx.i);
      if (fetch_follows && interp_run_quiet_byte(r, cur, &op)) {
        if (r->note_pc == cur) r->note_pending = false;
        else interp_run_apply_note(r);
      } else {
        interp_run_apply_note(r);
        op = bridge_bus_read_in_run(cpu, cur);
      }
      fetched = true;
      if (diag && s_sw.trace && op == 0x02 && s_cop_reports < 8) {
        s_cop_reports++;
        fprintf(stderr, "[interp_cop] pc=$%06X m=%u x=%u db=$%02X sp=$%04X a=$%04X prior:", cur, ctx.m, ctx.x, ctx.DB,
                ctx.SP, ctx.A);
        print_trace_entries(r, 16);
      }
      if (diag && s_sw.xce_trace && op == 0xFB)
        fprintf(stderr, "[xce] f=%d pc=$%06X e=%d->%d sp=$%04X\n", (int)snes_frame_counter, cur, ctx.e, ctx.c, ctx.SP);
      if (r->t < kInterpHeadSteps) r->head[r->t] = {cur, op};
      if (diag && s_sw.trace) r->trace[r->trace_n++ % kInterpTraceSteps] = {cur, op};
      interp_step_note(cur, ctx.SP, op);
      if (r->t > 0 && cur != r->expected_pc)
        interp_edge_note_fast(r->prev_pc, cur, edge_kind_of(r->prev_op), r->prev_op, ctx.SP);

      const int len = k_op.len[ctx.m & 1][ctx.x & 1][op];

      if (diag && s_sw.c2watch && game && cur >= 0xC2FC40 && cur <= 0xC2FF00 && s_c2w_reports < 3000) {
        s_c2w_reports++;
        Sdd1* sdd1 = g_snes && g_snes->cart ? g_snes->cart->sdd1 : nullptr;
        uint8_t reg[4];
        for (int k = 0; k < 4; k++) reg[k] = sdd1 ? sdd1_read(sdd1, (uint16_t)(0x4804 + k)) : 0xFF;
        const auto at = [&](int k) { return peek(r, (cur & 0xFF0000) | ((cur + (uint32_t)k) & 0xFFFF)); };
        fprintf(stderr,
                "[c2w] f=%d pc=$%06X m=%u x=%u e=%u db=$%02X sp=$%04X a=$%04X b=%02X %02X %02X %02X r4804=%02X "
                "r4805=%02X r4806=%02X r4807=%02X\n",
                (int)snes_frame_counter, cur, ctx.m, ctx.x, ctx.e, ctx.DB, ctx.SP, ctx.A, op, at(1), at(2), at(3),
                reg[0], reg[1], reg[2], reg[3]);
      }
      if (diag && s_sw.trap_badpb && ctx.PB >= 0x40 && ctx.PB <= 0x7D) trap_bad_program_bank(r, cur, op);

      s_interp_bus_master = 0;
      s_interp_bus_cycles = 0;
      s_interp_bus_timing_active = 1;
      g_interp_wlog_pc24 = cur;
      if (r->wlog_state) interp_run_write_back(r);
      cpu->master_clock_copy = cpu->master_clock;
      if (diag && s_sw.pctrace >= 1 && r->s <= 3)
        fprintf(stderr, "[pctrace] step=%ld pre-runOpcode pc=%06X\n", (long)r->s, cur);
      if (g_interp_bridge_pc_hook) {
        g_interp_bridge_pc_hook(cur, ctx.m, ctx.x);
        interp_run_refresh(r);
      }

      const uint8_t m0 = ctx.m, x0 = ctx.x, e0 = ctx.e, i0 = ctx.i;
      const uint16_t d0 = ctx.DP, sp0 = ctx.SP;
      s_bridge_dma_note = kBridgeDmaNone;
      const int cycles = interp816_runOpcode_bridge(&ctx);
      if (diag && s_sw.pctrace >= 1 && r->s <= 3)
        fprintf(stderr, "[pctrace] step=%ld post-runOpcode cyc=%d pc=%02X:%04X\n", (long)r->s, cycles, ctx.PB, ctx.PC);
      s_interp_bus_timing_active = 0;
      if (diag && s_sw.dtrace && ctx.DP != d0)
        fprintf(stderr, "[interp_d] f=%d pc=$%06X op=$%02X D=$%04X->$%04X S=$%04X->$%04X\n", (int)snes_frame_counter,
                cur, op, d0, ctx.DP, sp0, ctx.SP);
      r->prev_pc = cur;
      r->prev_op = op;
      time_instruction(r, cur, m0, x0, e0, cycles);
      note_interrupt_timing(r, op, i0, cycles);
      if (ctx.stopped) {
        s_interp_cpu_stopped = 1;
        return interp_run_stop(r, interp_run_pc(r), kResumeSiteExternal);
      }

      if (quiescent_run &&
          (g_interp_bridge_write_epoch != r->noted_write_epoch ||
           s_interp_dynamic_progress_epoch != r->noted_dynamic_epoch)) {
        flush(r);
        r->noted_write_epoch = g_interp_bridge_write_epoch;
        r->noted_dynamic_epoch = s_interp_dynamic_progress_epoch;
        r->s = 0;
      }
      if (ctx.waiting) {
        ctx.waiting = 0;
        if (sched_pc != 0) {
          s_lle_wai_yield = 1;
          return interp_run_stop(r, interp_run_pc(r), kResumeSiteWai);
        }
      }
      const uint8_t cls = k_op.cls[op];
      if ((cls & kOpRti) && interrupt) {
        interp_run_write_back(r);
        flush(r);
        return 1;
      }
      if (first_pc_out && r->s == 0) *first_pc_out = interp_run_pc(r);
      if (cls & kOpJumpIndirect) {
        interp_run_write_back(r);
        const uint32_t to = interp_run_pc(r);
        if (!cpu_dispatch_has_entry(cpu, to)) tier2_record(cur, to, entry_flags(cpu), 4, 2);
      }
      r->expected_pc = (cur & 0xFF0000) | ((cur + (uint32_t)len) & 0xFFFF);
      if (cls & kOpCall) {
        int result = 0;
        if (call_decision(r, cur, op, &result) == kCallReturn) return result;
      } else if ((cls & kOpReturn) && sched_pc == 0 && !interrupt) {
        if (r->watched)
          fprintf(stderr, "[ibr] ret  op=$%02X pc=$%06X sp=$%04X (s_enter=$%04X exit=%d)\n", op, interp_run_pc(r),
                  ctx.SP, exit_s, ctx.SP > exit_s ? 1 : 0);
        if (ctx.SP > exit_s) {
          if (return_pc_out) *return_pc_out = interp_run_pc(r);
          interp_run_write_back(r);
          flush(r);
          return 1;
        }
      }
    }

  step_end:
    r->s++;
    if (fetched) r->t++;
    if (r->s >= s_sw.step_cap) return cap_exit(r);
  }
}

void interp_bridge_core_reset_for_tests(void) {
  s_sw = Switches();
  s_decision_read = false;
  s_interp_target_set = false;
  s_interp_target = 0;
  s_lle_bounce_env = -1;
  s_low_exec_reports = s_cop_reports = s_c2w_reports = s_nlr_reports = s_cap_reports = 0;
  s_capture_instructions = 0;
  s_last_diag_pc = 0xFFFFFFFF;
}

// One interpreter run as the run core steps it, and the idle detectors and
// wait-loop fast paths it applies at fixed points of every step. The detectors
// see the run through this record: its context, step counts, previous PC and
// the per-run tables they keep.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "runtime/interp_bridge_internal.h"

enum { kInterpRepeatRecords = 64, kInterpPollSlots = 4, kInterpHeadSteps = 8, kInterpTraceSteps = 256 };

// The context's registers from A to e, in the context's own order: A, X, Y,
// SP, PC, DP, PB, DB and the nine flag bytes c z v n i d x m e. Together they
// are the repeat detector's state besides the two epochs; PB and PC give the
// record's 24-bit PC.
#define kInterpRepeatRegisterBytes (offsetof(Interp816, e) + 1 - offsetof(Interp816, A))
static_assert(kInterpRepeatRegisterBytes == 23, "A to e of Interp816 are packed");

// The 23 bytes as three overlapping words: bytes 0-7, 8-15 and 15-22 (word
// loads, so that no byte-wise copy stands between a store and its reload).
struct InterpRepeatRegisters {
  uint64_t w[3];
  bool operator==(const InterpRepeatRegisters& o) const { return w[0] == o.w[0] && w[1] == o.w[1] && w[2] == o.w[2]; }
};

struct InterpRepeatRecord {
  InterpRepeatRegisters regs;
  uint64_t write_epoch;
  uint64_t continuous_epoch;
  int step;  // 0 = empty
  int repeats;
};

struct InterpPollSlot {
  uint32_t pc;
  uint16_t a, x, y, s, d;
  uint8_t db;
  uint8_t c, z, v, n, i, dflag, m, xflag, e;
  uint64_t write_epoch;
  uint64_t volatile_epoch;
  int step;  // 0 = empty
  int zero;
};

struct InterpTraceStep {
  uint32_t pc;
  uint8_t opcode;
};

struct InterpRun {
  CpuState* cpu;
  Interp816 ctx;
  // The run's arguments.
  uint32_t entry_pc;
  uint16_t exit_s;
  int32_t sched_pc;
  uint16_t flag_addr;
  uint8_t flag_value;
  int resume_task;
  const uint32_t* stop_pcs;
  int stop_count;
  int interrupt;
  // Stepping.
  int s;  // step count, compared with the cap
  int t;  // instructions fetched by this run
  uint32_t prev_pc;
  uint8_t prev_op;
  uint32_t expected_pc;
  uint64_t noted_write_epoch;
  uint64_t noted_dynamic_epoch;
  bool wlog_state;
  bool watched;
  // Interrupt timing at the next instruction boundaries: irq_hold counts the
  // instructions that still run before an IRQ or NMI that came due inside a
  // general DMA may be taken (2: the next one, and the one after it too when
  // the next lasts two cycles); after_cli is set at the boundary right after
  // an instruction that cleared the I flag, where an IRQ is not yet taken.
  uint8_t irq_hold;
  bool after_cli;
  // The run's program is the game's (rtl_rom_is_game, asked once per run).
  bool game;
  // The machine and its cartridge, and whether the cartridge is an SA-1 with
  // its core, as of the last time code outside the interpreter could have
  // changed them (the run's start, hooks, bounces).
  Snes* snes;
  Cart* cart;
  bool sa1;
  // A peek at plain ROM whose bus note and open-bus byte are still to be
  // made: the step's opcode fetch at the same address makes the same ones,
  // so they are made only if something else comes first.
  bool note_pending;
  uint32_t note_pc;
  uint8_t note_value;
  // Something reads CpuState while an instruction runs (a diagnostic that
  // prints it, a bus probe, the PC hook): the registers are then written back
  // at the top of every step, otherwise only where code outside the
  // interpreter can look at them (hooks, bounces) and when the run stops.
  bool sync_every_step;
  // Idle detectors. The repeat ring is not cleared when a run starts: a
  // record is there when its bit of repeat_valid is set. repeat_live holds
  // the valid records whose epochs are the current ones (noted in
  // repeat_epoch_w / repeat_epoch_c), the only ones that can match; the
  // highest epochs any record was stored with tell when no record can
  // carry a new pair of epochs.
  InterpRepeatRecord repeat[kInterpRepeatRecords];
  uint8_t repeat_bucket[kInterpRepeatRecords];  // each record's hash bucket (below)
  uint64_t repeat_valid;
  uint64_t repeat_live;
  // The valid records by a hash of their registers: a record can only match
  // a state in its own bucket.
  uint64_t repeat_by_hash[kInterpRepeatRecords];
  uint64_t repeat_epoch_w, repeat_epoch_c;
  uint64_t repeat_max_w, repeat_max_c;
  InterpPollSlot poll[kInterpPollSlots];
  uint32_t poll_rotation;
  // Diagnostics (the trace ring is filled, and cleared at the start, only
  // while tracing).
  InterpTraceStep head[kInterpHeadSteps];
  InterpTraceStep trace[kInterpTraceSteps];
  uint32_t trace_n;
};

// Makes a run ready to step: everything zero except the repeat ring, whose
// records are told valid by their bits, and the trace ring, cleared only
// while tracing.
void interp_run_clear(InterpRun* run, bool tracing);

// PB:PC of the context.
inline uint32_t interp_run_pc(const InterpRun* r) { return ((uint32_t)r->ctx.PB << 16) | r->ctx.PC; }
// Makes a pending peek's bus note and open-bus byte.
inline void interp_run_apply_note(InterpRun* r) {
  if (!r->note_pending) return;
  r->note_pending = false;
  bridge_note_bus(r->note_pc);
  r->cpu->open_bus = r->note_value;
}

// A read of plain ROM (no epoch, no timing at this point of the step) whose
// bookkeeping is only the bus note and the open-bus byte: the byte, or false
// when the address needs the full read.
inline bool interp_run_quiet_byte(const InterpRun* r, uint32_t a24, uint8_t* out) {
  if (s_interp_bus_timing_active) return false;
  const BridgePage& pg = bridge_page_of(r->cpu, a24);
  if (!pg.base || (pg.flags & (kBridgePageTracked | kBridgePageVolatile))) return false;
  *out = pg.base[a24 & 0xFF];
  return true;
}

// Takes note again of the machine, its cartridge and the bus key, after code
// outside the interpreter has run (hooks, bounces) and when a run starts.
void interp_run_refresh(InterpRun* r);
// Registers from the context to CpuState, and back.
void interp_run_write_back(InterpRun* r);
void interp_run_load(InterpRun* r);
// Stops the run with a resume site at pc: a resume-ring entry, the resume PC,
// write back, flush the owed audio time. Answers 1 (the run's result).
int interp_run_stop(InterpRun* r, uint32_t pc, int site);

// What a detector or fast path tells the step.
enum InterpIdleAction {
  kIdleGoOn = 0,     // nothing applied: the step goes on
  kIdleReturn = 1,   // the run is over: it returns 1 (registers written back, audio flushed)
  kIdleEndStep = 2,  // the step is complete without an interpreted instruction
};

// In the order the core applies them.
InterpIdleAction interp_idle_d9_wait_fast_path(InterpRun* run);
void interp_idle_vblank_fast_forward(InterpRun* run);
// interp_idle_repeat_detect is in line: runtime/interp_idle_repeat.h.
InterpIdleAction interp_idle_poll_gate(InterpRun* run);
InterpIdleAction interp_idle_nested_handoff(InterpRun* run);
InterpIdleAction interp_idle_scheduler_flag_loop(InterpRun* run);

// The bail trace on standard error: the run's entry, its first steps, and the
// last steps of its 256-entry trace ring (entry i at i mod 256).
void itrace_dump(uint32_t entry, const InterpTraceStep* head, int head_count, const InterpTraceStep* ring,
                 long total_steps);

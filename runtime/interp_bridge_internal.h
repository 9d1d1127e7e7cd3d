// The interpreter bridge's process-wide state, shared by its three parts: the
// state and entry points (interp_bridge_state.cpp), the run core
// (interp_bridge_core.cpp) and the bridge bus (interp_bridge_bus.cpp). One
// instance for the process; only the game thread touches it.
#pragma once
#include <stdint.h>

#include "runtime/common_rtl.h"
#include "runtime/interp_bridge.h"
#include "snes/interp816.h"

// Run nesting and scheduler.
extern int s_interp_bridge_depth;
extern int s_lle_sched_depth;
extern int32_t s_sched_yield_pc;  // 24-bit PC, 0 = none
extern uint16_t s_sched_yield_flag_addr;
extern uint8_t s_sched_yield_flag_value;
extern int16_t s_interp_owner_exit_s;
extern uint8_t s_interp_owner_exit_valid;
extern int s_interp_owner_is_scheduler;
extern int s_interp_bounce_owner_depth;
extern int s_interp_bounce_recomp_base;
extern int s_scheduler_aot_policy;

// Stop and resume.
extern uint32_t s_lle_resume_pc24;
extern uint32_t s_lle_wai_yield;
extern uint8_t s_lle_quiescent_yield;
extern uint64_t s_lle_master_deadline;

// Yield unwind.
extern uint8_t s_lle_unwind_active;
extern uint32_t s_lle_unwind_pc24;
extern int s_lle_unwind_owner_depth;
extern int s_lle_unwind_is_deadline;
extern uint8_t s_lle_next_unwind_is_deadline;

// Bounce exclusions and pre-opcode hooks.
extern uint32_t s_lle_bounce_exclusions[16];
extern uint64_t s_lle_bounce_exclusion_count;
struct InterpPreOpcodeEntry {
  uint32_t pc;  // bit 23 cleared
  InterpPreOpcodeHook fn;
};
extern InterpPreOpcodeEntry s_pre_opcode_hooks[kInterpPreOpcodeHookCapacity];
extern int s_pre_opcode_hook_count;
extern uint32_t s_pre_opcode_redirect_pc24;
extern uint8_t s_pre_opcode_redirect_valid;

// Bus timing and progress.
enum { kBridgeDynamicValues = 64 };
struct BridgeDynamicValue {
  uint32_t address;
  uint8_t value;
  uint8_t valid;
  uint8_t spare[2];
};
extern uint64_t s_apu_pending_master;
extern uint64_t s_interp_bus_master;
extern uint32_t s_interp_bus_cycles;
extern uint32_t s_interp_bus_timing_active;
extern uint64_t g_interp_bridge_write_epoch;
extern uint64_t s_interp_continuous_read_epoch;
extern uint64_t s_interp_dynamic_progress_epoch;
extern uint64_t s_interp_volatile_read_epoch;
extern BridgeDynamicValue s_bridge_dynamic_values[kBridgeDynamicValues];

// Appends one resume-ring entry (the resume PC itself is left alone).
void interp_resume_record(uint32_t old_pc, uint32_t new_pc, uint16_t s, int site, int kind);
// Arms a yield unwind for the run at owner_depth, recording it in the ring.
void interp_unwind_arm(uint32_t pc, int owner_depth, int is_deadline, int site, uint16_t s);
void interp_unwind_disarm(void);
// The step ring (inline: the run core notes every instruction).
inline void interp_step_note(uint32_t pc, uint16_t s, uint8_t opcode) {
  InterpStepEntry& e = g_itrace_recent[g_itrace_recent_n % kInterpStepRingCapacity];
  e.pc = pc;
  e.frame = snes_frame_counter;
  e.s = s;
  e.opcode = opcode;
  e.zero = 0;
  g_itrace_recent_n++;
}

// interp_edge_note, answering the commonest cases (one of the two newest
// edges again: a loop's branches) in line before the full search. Among the
// last eight edges none is recorded twice, so the first match is the match.
inline void interp_edge_note_fast(uint32_t from, uint32_t to, int kind, uint8_t opcode, uint16_t s) {
  const uint64_t n = g_interp_edges_n;
  to &= 0xFFFFFF;
  for (uint64_t back = 1; back <= 2 && back <= n; back++) {
    InterpEdgeEntry& e = g_interp_edges[(n - back) % kInterpEdgeRingCapacity];
    if (e.to == to && e.from == from && e.kind == (uint8_t)kind) {
      e.count++;
      e.last_frame = snes_frame_counter;
      return;
    }
  }
  interp_edge_note(from, to, kind, opcode, s);
}

// Compares the bus key (machine, cartridge, its images and battery RAM, the
// work RAM of cpu) with the one the bridge bus's page table was classified
// for, and starts a new classification when it changed. The run core calls it
// when a run starts and whenever code outside the interpreter has run inside
// one (hooks, bounces); the bus calls it itself outside runs.
void interp_bridge_bus_check_key(const CpuState* cpu);

// Register moves between CpuState and the interpreter context.
void sync_cpu_to_interp(const CpuState* cpu, Interp816* ctx);
void sync_interp_to_cpu(const Interp816* ctx, CpuState* cpu);
// Stops a run at an idle point: resume PC for scheduler runs, an armed unwind
// owned by the run one level out for plain runs nested in compiled code.
void bridge_cooperative_yield(CpuState* cpu, Interp816* ctx, uint32_t resume_pc, int in_scheduler, int site);

// The stepping loop behind every run.
int _interp_run_core(CpuState* cpu, uint32_t pc, uint16_t exit_s, uint32_t* first_pc_out, uint32_t* return_pc_out,
                     int32_t sched_pc, uint16_t flag_addr, uint8_t flag_value, int resume_task,
                     const uint32_t* stop_pcs, int stop_count, int interrupt);
// The flush threshold in master clocks of owed audio time.
uint64_t interp_apu_flush_threshold(void);

// Test support of the parts.
void interp_bridge_core_reset_for_tests(void);
void interp_bridge_bus_reset_for_tests(void);

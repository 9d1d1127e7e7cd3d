// The interpreter bridge's process-wide state, shared by its three parts: the
// state and entry points (interp_bridge_state.cpp), the run core
// (interp_bridge_core.cpp) and the bridge bus (interp_bridge_bus.cpp). One
// instance for the process; only the game thread touches it.
#pragma once
#include <stdint.h>

#include "runtime/common_rtl.h"
#include "runtime/cpu_state.h"
#include "game/host_services.h"
#include "runtime/guest_bus_internal.h"
#include "snes/cart.h"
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
// A general DMA started by the instruction being run (a $420B write with a
// channel on): 0 none, 1 the write was the instruction's last bus access so
// far, 2 an access followed it (the $420C half of a 16-bit store).
enum { kBridgeDmaNone = 0, kBridgeDmaLastAccess = 1, kBridgeDmaFollowed = 2 };
extern uint8_t s_bridge_dma_note;
// STP was executed: the CPU runs nothing until a reset.
extern uint8_t s_interp_cpu_stopped;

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

// Where each edge was last found or appended, by a hash of its from, to and
// kind: a hint for interp_edge_note, which looks for the edge among the last
// eight of the ring (where no edge is recorded twice).
enum { kInterpEdgeHints = 64 };
extern uint64_t s_interp_edge_hints[kInterpEdgeHints];
inline int interp_edge_hint_slot(uint32_t from, uint32_t to, int kind) {
  return (int)(((from * 0x9E3779B1u) ^ (to * 0x85EBCA6Bu) ^ (uint32_t)kind) >> 26);
}

// interp_edge_note, answered in line when the hint points at the edge among
// the last eight: being the only one there, it is the one the search finds.
inline void interp_edge_note_fast(uint32_t from, uint32_t to, int kind, uint8_t opcode, uint16_t s) {
  to &= 0xFFFFFF;
  const uint64_t n = g_interp_edges_n;
  const uint64_t at = s_interp_edge_hints[interp_edge_hint_slot(from, to, kind)];
  if (at < n && n - at <= 8) {
    InterpEdgeEntry& e = g_interp_edges[at % kInterpEdgeRingCapacity];
    if (e.to == to && e.from == from && e.kind == (uint8_t)kind) {
      e.count++;
      e.last_frame = snes_frame_counter;
      return;
    }
  }
  interp_edge_note(from, to, kind, opcode, s);
}

// The bridge bus's page table. Every 256-byte page of the 24-bit bus is
// classified on first use: a page whose every byte cpu_read8 and cpu_write8
// reach as plain memory (work RAM, battery RAM, the ROM of a board with a
// fixed map) at consecutive host addresses, with one classification and one
// access cost for all its bytes, is read and written straight through its
// host pointer with the same bookkeeping the full path does (timing, epochs,
// the value cache, the bus note and the open-bus byte). Every other page —
// the registers, coprocessor windows, open bus, unmapped space, boards whose
// map moves — keeps the full bus, with its access cost and read
// classification noted where they are the same for the whole page.
enum : uint8_t {
  kBridgePageTracked = 1,         // reads are tracked (the progress test watches them)
  kBridgePageVolatile = 2,        // reads are volatile
  kBridgePageTrackedVaries = 4,   // not the same for every byte: ask per access
  kBridgePageVolatileVaries = 8,  // not the same for every byte, or not fixed: ask per access
  kBridgePageSpeedVaries = 16,    // the access cost is not the same for every byte
};
struct BridgePage {
  // Host address of the page's first byte; null = the full bus, or not
  // classified in this generation (gen tells which). A new generation clears
  // the pages the last one classified, so a non-null base is always current.
  uint8_t* base;
  uint32_t gen;      // generation of the classification (another value: not classified)
  uint8_t route;     // CpuByteRoute of every byte of a plain page
  uint8_t flags;     // kBridgePage*
  uint8_t speed[2];  // master clocks per access with FastROM off and on
};
extern BridgePage s_bridge_pages[1 << 16];
extern uint32_t s_bridge_page_gen;
extern Cart* s_bridge_note_cart;  // the cartridge of the current key, for the bus note
void bridge_classify_page(const CpuState* cpu, uint32_t index);

// The page of a24, classified. A plain page is known by its base alone.
inline const BridgePage& bridge_page_of(const CpuState* cpu, uint32_t a24) {
  const BridgePage& pg = s_bridge_pages[a24 >> 8];
  if (__builtin_expect(!pg.base && pg.gen != s_bridge_page_gen, 0)) bridge_classify_page(cpu, a24 >> 8);
  return pg;
}

inline void bridge_time_plain_access(const BridgePage& pg) {
  if (!s_interp_bus_timing_active) return;
  s_interp_bus_cycles++;
  s_interp_bus_master += pg.speed[g_memsel != 0];
}

// cart_note_cpu_bus for the current key's cartridge.
inline void bridge_note_bus(uint32_t a24) {
  if (s_bridge_note_cart) s_bridge_note_cart->lastCpuBusAddress = a24;
}

// The value cache of tracked reads (bridge_bus_read's step 5).
inline void bridge_note_dynamic(uint32_t a, uint8_t value) {
  BridgeDynamicValue& e = s_bridge_dynamic_values[(a ^ (a >> 8) ^ (a >> 16)) % kBridgeDynamicValues];
  if (!e.valid || e.address != a || e.value != value) {
    e.address = a;
    e.value = value;
    e.valid = 1;
    s_interp_dynamic_progress_epoch++;
  }
}

// bridge_bus_read of a plain page.
inline uint8_t bridge_plain_read(CpuState* cpu, const BridgePage& pg, uint32_t a24) {
  bridge_time_plain_access(pg);
  if (pg.flags & kBridgePageVolatile) s_interp_volatile_read_epoch++;
  bridge_note_bus(a24);
  const uint8_t value = pg.base[a24 & 0xFF];
  cpu->open_bus = value;
  if (pg.flags & kBridgePageTracked) {
    s_interp_continuous_read_epoch++;
    bridge_note_dynamic(a24, value);
  }
  return value;
}

// bridge_bus_write of a plain page: the bookkeeping of cpu_write8 without
// observers (bridge_plain_write_allowed), then the store (dropped for ROM).
inline void bridge_plain_write(CpuState* cpu, const BridgePage& pg, uint32_t a24, uint8_t v) {
  bridge_time_plain_access(pg);
  g_interp_bridge_write_epoch++;
  bridge_note_bus(a24);
  cpu->open_bus = v;
  uint8_t* p = pg.base + (a24 & 0xFF);
  if (pg.route == kCpuByteWram) {
    const uint8_t old = *p;
    *p = v;
    debug_on_wram_write_byte((uint32_t)(p - cpu->ram), old, v);
  } else if (pg.route == kCpuByteSram) {
    *p = v;
  }
}
// Nothing watches stores: no register-write report, no bus probe, write log
// or stage-window hook (cpu_write_unobserved).
bool bridge_plain_write_allowed(void);

// The register area the word callbacks answer for (bridge_bus_read_word).
inline bool bridge_word_in_register_area(uint32_t lo, uint32_t hi) {
  const uint16_t off = (uint16_t)lo;
  return hi == lo + 1 && ((lo >> 16) & 0x40) == 0 && off >= 0x2000 && off <= 0x5FFE;
}

// interp816_runOpcode for the run core's context, whose callbacks are the
// bridge bus: the same execution (interp816_exec.inc) with the bridge bus
// reached directly instead of through the context's function pointers.
int interp816_runOpcode_bridge(Interp816* ctx);

// bridge_bus_read for the run core's own reads inside a run (the key is
// current there): plain pages in line, the rest through the full function.
inline uint8_t bridge_bus_read_in_run(CpuState* cpu, uint32_t a24) {
  a24 &= 0xFFFFFF;
  const BridgePage& pg = bridge_page_of(cpu, a24);
  if (pg.base) return bridge_plain_read(cpu, pg, a24);
  return bridge_bus_read(cpu, a24);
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

// The interpreter bridge: runs guest 65816 code that has no recompiled entry on
// the runtime's own CpuState, through the 65816 interpreter, and hands control
// back to recompiled code wherever a called routine has an entry.
//
// Runs nest (a run bounces into compiled code, which may start another run);
// every run restores on exit what it changed on entry. Game thread only.
// g_interp_apu_driving is declared with the machine's APU face
// (runtime/apu_sync.h).
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "runtime/apu_sync.h"
#include "runtime/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_interp816_cur_pc;  // the interpreted instruction's 24-bit PC (defined by the interpreter)
extern uint32_t g_interp_wlog_pc24;  // the interpreter's current PC for diagnostics (0 outside runs)

// The scheduler argument of an until-quiescent run.
enum { kInterpSchedUntilQuiescent = -2 };
// The value compiled frames return while a yield unwind is armed.
enum { kInterpYieldUnwind = 0x40000000 };

// Counters and observation hooks (null unless a user installs them).
extern uint64_t g_interp_bridge_steps;    // instructions interpreted
extern uint64_t g_interp_bridge_bounces;  // bounces into compiled code
typedef void (*InterpBridgePcHook)(uint32_t pc24, uint8_t m, uint8_t x);
typedef void (*InterpBridgeBounceHook)(uint32_t target24, int m_set, int x_set);
extern InterpBridgePcHook g_interp_bridge_pc_hook;
extern InterpBridgeBounceHook g_interp_bridge_bounce_hook;

// ---- Runs. All answer the run's result code: 0 gave up (step cap, or a
// non-local return the run does not pass on), 1 finished or stopped, n + 2 a
// non-local return of n recompiled frames passed on by a nested plain run.
int interp_bridge_run_ex2(CpuState* cpu, uint32_t pc, uint16_t exit_s, uint32_t* first_pc_out,
                          uint32_t* return_pc_out, int32_t sched_pc, uint16_t flag_addr, uint8_t flag_value,
                          int resume_task, const uint32_t* stop_pcs, int stop_count, int interrupt);
int interp_bridge_run(CpuState* cpu, uint32_t pc);
int interp_bridge_run_scheduler(CpuState* cpu, uint32_t pc, int32_t sched_pc, uint16_t flag_addr);
int interp_bridge_run_loop(CpuState* cpu, uint32_t pc, int32_t sched_pc, uint16_t flag_addr, uint8_t flag_value);
int interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc);
int interp_bridge_run_interrupt(CpuState* cpu, uint32_t handler_pc);
int interp_bridge_resume_task(CpuState* cpu, uint32_t pc, uint16_t exit_s, const uint32_t* stop_pcs, int stop_count);

// ---- Scheduler, deadline and unwind.
uint32_t interp_bridge_lle_resume_pc(void);
void interp_bridge_set_lle_resume_pc(uint32_t pc);
// Resume-ring site codes.
enum {
  kResumeSiteIrqPending = 0,
  kResumeSiteDeadline = 1,
  kResumeSiteD9Irq = 2,
  kResumeSiteD9Deadline = 3,
  kResumeSiteQuiescent = 4,
  kResumeSiteStablePoll = 5,
  kResumeSiteJoypadWait = 6,
  kResumeSiteNestedHandoff = 7,
  kResumeSiteYieldFlag = 8,
  kResumeSiteWai = 9,
  kResumeSiteDeadlineUnwind = 10,
  kResumeSiteYieldUnwind = 11,
  kResumeSiteYieldPrimitive = 12,
  kResumeSiteStepCap = 13,
  kResumeSiteExternal = 14,
  kResumeSiteRollback = 15,
};
enum { kResumeKindSet = 0, kResumeKindUnwindArm = 1, kResumeKindUnwindConsume = 2, kResumeKindRestore = 3 };
void lle_resume_set(uint32_t pc, int site, uint16_t s);
int interp_bridge_lle_took_wai(void);
int interp_bridge_lle_took_quiescent(void);
// STP stopped the CPU: it runs nothing, and takes no interrupt, until a reset.
bool interp_bridge_cpu_stopped(void);
bool interp_bridge_in_lle_scheduler(void);
void interp_bridge_set_master_deadline(uint64_t master);
bool interp_bridge_lle_master_deadline_reached(CpuState* cpu);
int32_t interp_bridge_lle_yield_unwind(CpuState* cpu, uint32_t resume_pc);
bool interp_bridge_has_direct_paired_bounce(void);
bool interp_bridge_return_targets_owner(uint16_t s, uint16_t s_after);
void interp_bridge_set_lle_bounce_exclusions(const uint32_t* pcs, int n);
int interp_bridge_set_scheduler_aot_policy(int policy);

// ---- Hooks and targets.
typedef void (*InterpPreOpcodeHook)(CpuState* cpu, uint32_t pc24);
enum { kInterpPreOpcodeHookCapacity = 192 };
int interp_bridge_add_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook fn);
void interp_bridge_set_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook fn);
void interp_bridge_pre_opcode_redirect(uint32_t pc);
int interp816_opcode_hook(void);
bool rtl_aot_node_denied(uint32_t pc);
void ensure_interp_file_targets_loaded(void);
int interp_file_target_cmp(const void* a, const void* b);

// ---- Diagnostic rings.
enum { kInterpResumeRingCapacity = 1024, kInterpEdgeRingCapacity = 16384, kInterpStepRingCapacity = 8192 };
typedef struct InterpResumeEntry {
  uint32_t old_pc;  // 24-bit
  uint32_t new_pc;  // 24-bit
  uint32_t frame;   // snes_frame_counter
  uint16_t s;
  uint8_t site;
  uint8_t kind;
  uint8_t depth;        // bridge depth, low byte
  uint8_t sched_depth;  // scheduler depth, low byte
} InterpResumeEntry;
enum {
  kEdgeBranch = 1,
  kEdgeJump = 2,
  kEdgeCall = 3,
  kEdgeReturn = 4,
  kEdgeVector = 5,
  kEdgeExternal = 6,
  kEdgeAotCall = 7,
  kEdgeEntry = 8,
};
typedef struct InterpEdgeEntry {
  uint32_t from;
  uint32_t to;
  uint32_t first_frame;
  uint32_t last_frame;
  uint32_t count;
  uint16_t s;
  uint8_t kind;
  uint8_t opcode;
} InterpEdgeEntry;
typedef struct InterpStepEntry {
  uint32_t pc;
  uint32_t frame;
  uint16_t s;
  uint8_t opcode;
  uint8_t zero;
} InterpStepEntry;
extern InterpResumeEntry g_resume_ring[kInterpResumeRingCapacity];
extern uint64_t g_resume_ring_n;
extern InterpEdgeEntry g_interp_edges[kInterpEdgeRingCapacity];
extern uint64_t g_interp_edges_n;
extern InterpStepEntry g_itrace_recent[kInterpStepRingCapacity];
extern uint64_t g_itrace_recent_n;

uint64_t interp_bridge_resume_total(void);
uint32_t interp_bridge_resume_capacity(void);
bool interp_bridge_resume_get(uint64_t index, InterpResumeEntry* out);
const char* interp_bridge_resume_site_name(int code);
const char* interp_bridge_resume_kind_name(int code);
void interp_bridge_dump_resume_ring(int n, FILE* file);
uint64_t interp_bridge_edge_total(void);
uint32_t interp_bridge_edge_capacity(void);
bool interp_bridge_edge_get(uint64_t index, InterpEdgeEntry* out);
const char* interp_bridge_edge_kind_name(int code);
void interp_bridge_dump_recent_edges(int n, FILE* file);
void interp_bridge_dump_recent_steps(int n, FILE* file);
void interp_bridge_dump_recent(int n, FILE* file);
// Installs interp_bridge_dump_recent as the write log's recent-instruction
// dump. Runs before main (see interp_bridge_state.cpp); calling it again is
// harmless.
void itrace_install_dump_hook(void);
void interp_bridge_reset_dynamic_cache(void);

// ---- The bridge's block of the rollback execution record ("SRBI").
enum { kInterpBridgeRbStateSize = 584, kInterpBridgeRbSlotSize = 1024 };
uint32_t interp_bridge_rb_state_size(void);
void interp_bridge_rb_state_save(uint8_t* buf);
void interp_bridge_rb_state_load(const uint8_t* buf);

// ---- Bridge bus and register moves (the interpreter context's callbacks;
// the user pointer is the CpuState).
uint8_t bridge_bus_read(void* cpu, uint32_t addr24);
void bridge_bus_write(void* cpu, uint32_t addr24, uint8_t value);
bool bridge_bus_read_word(void* cpu, uint32_t low_addr24, uint32_t high_addr24, uint16_t* out);
bool bridge_bus_write_word(void* cpu, uint32_t low_addr24, uint32_t high_addr24, uint16_t value16,
                           bool high_byte_first);
void bridge_apu_flush(CpuState* cpu);
void interp_edge_note(uint32_t from, uint32_t to, int kind, uint8_t opcode, uint16_t s);

// Undoes whatever nested interpreter runs had changed and not yet restored
// (depths, the APU-driving flag, yield, owner and bounce fields, the armed
// unwind, bus timing, the raster recorder's rendering flag). Called when the
// watchdog abandons a frame, since the jump skips every run's own restore.
void interp_bridge_reset_nested_state(void);

// A new play session: the bridge's timing and progress state (what its
// rollback block carries: APU and bus timing, the progress epochs and the
// value cache, the resume PC, the WAI and quiescence flags, the deadline)
// starts as in a fresh process, so a second session computes what the first
// did. The rings, counters, hooks and cached switches stay.
void interp_bridge_reset_session_state(void);

// Tests: forget the cached environment switches, the denied-target list, the
// once-per-process report counters, the hooks, exclusions and scope names, and
// clear the rings, counters and cache.
void interp_bridge_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

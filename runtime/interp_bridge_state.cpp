// The interpreter bridge's process-wide state and its entry points: the run
// kinds, the scheduler's resume PC, the master-clock deadline, the yield
// unwind, pre-opcode hooks, the targets that must stay interpreted, the
// diagnostic rings and the bridge's rollback block.
#include <inttypes.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "game/host_services.h"
#include "platform/byte_order.h"
#include "runtime/call_stack.h"
#include "runtime/common_rtl.h"
#include "runtime/interp_bridge_internal.h"
#include "runtime/write_log.h"
#include "snes/ppu/ppu.h"
#include "snes/snes.h"

// Brackets every interpreter run with a save, set and restore of the process-wide state that
// nested runs share, then hands the stepping to _interp_run_core. The short entry points differ
// only in the arguments they give interp_bridge_run_ex2. Around the runs, the host sets a resume
// PC, a deadline and hooks, and collects one-shot flags telling how a run stopped. Compiled code
// that must yield first asks whether the deadline is reached, then arms an unwind, and the end of
// a scheduler run drops an unwind still armed. Ring readers work from running totals, with the
// slot being the total modulo the capacity.
int g_interp_apu_driving = 0;
uint32_t g_interp_wlog_pc24 = 0;
uint64_t g_interp_bridge_steps = 0;
uint64_t g_interp_bridge_bounces = 0;
InterpBridgePcHook g_interp_bridge_pc_hook = nullptr;
InterpBridgeBounceHook g_interp_bridge_bounce_hook = nullptr;

int s_interp_bridge_depth = 0;
int s_lle_sched_depth = 0;
int32_t s_sched_yield_pc = 0;
uint16_t s_sched_yield_flag_addr = 0;
uint8_t s_sched_yield_flag_value = 0;
int16_t s_interp_owner_exit_s = 0;
uint8_t s_interp_owner_exit_valid = 0;
int s_interp_owner_is_scheduler = 0;
int s_interp_bounce_owner_depth = 0;
// Index in the compiled-call stack of the frame a bounce entered; -1 means there is none, which
// both stack tests below check first.
int s_interp_bounce_recomp_base = -1;
int s_scheduler_aot_policy = -1;

uint32_t s_lle_resume_pc24 = 0;
uint32_t s_lle_wai_yield = 0;
uint8_t s_lle_quiescent_yield = 0;
uint8_t s_bridge_dma_note = kBridgeDmaNone;
uint8_t s_interp_cpu_stopped = 0;
uint64_t s_lle_master_deadline = 0;

uint8_t s_lle_unwind_active = 0;
uint32_t s_lle_unwind_pc24 = 0;
int s_lle_unwind_owner_depth = 0;
int s_lle_unwind_is_deadline = 0;
uint8_t s_lle_next_unwind_is_deadline = 0;

uint32_t s_lle_bounce_exclusions[16];
uint64_t s_lle_bounce_exclusion_count = 0;
InterpPreOpcodeEntry s_pre_opcode_hooks[kInterpPreOpcodeHookCapacity];
int s_pre_opcode_hook_count = 0;
uint32_t s_pre_opcode_redirect_pc24 = 0;
uint8_t s_pre_opcode_redirect_valid = 0;

InterpResumeEntry g_resume_ring[kInterpResumeRingCapacity];
uint64_t g_resume_ring_n = 0;
InterpEdgeEntry g_interp_edges[kInterpEdgeRingCapacity];
uint64_t g_interp_edges_n = 0;
InterpStepEntry g_itrace_recent[kInterpStepRingCapacity];
uint64_t g_itrace_recent_n = 0;

namespace {

// Denied compiled targets, sorted ascending; loaded once.
uint32_t* s_interp_file_targets = nullptr;
// Stays 0 when there is no usable list, so rtl_aot_node_denied answers without searching.
uint64_t s_interp_file_count = 0;
bool s_interp_file_loaded = false;

// One stable recompiled-stack name per distinct entry PC.
enum { kScopeSlots = 4096, kScopeNameSize = 20 };
// Three parallel arrays form one open-addressed table. The pc and name of a slot mean something
// only while its used byte is set.
uint8_t s_interp_scope_used[kScopeSlots];
uint32_t s_interp_scope_pc[kScopeSlots];
char s_interp_scope_names[kScopeSlots][kScopeNameSize];

bool s_hook_full_reported = false;
int s_deadline_suppressed_reports = 0;
int s_deadline_fired_reports = 0;
int s_deadline_diag = -1;  // CORVANE_DEADLINE_DIAG, -1 = not yet read
bool s_trap_yield_read = false;
// The range starts out empty: no PC is both at least 1 and at most 0, so the trap needs no
// separate on/off flag.
uint32_t s_trap_yield_lo = 1, s_trap_yield_hi = 0;

// Indexed by the site code stored in a resume entry, 0 to 15, so the order must follow the
// kResumeSite values. A new site needs a name here and a higher bound in
// interp_bridge_resume_site_name.
const char* const k_resume_site_names[] = {
    "irq_pending", "deadline", "d9_irq",       "d9_deadline",     "quiescent",       "stable_poll",
    "joypad_wait", "nested_handoff", "yield_flag", "wai",          "deadline_unwind", "yield_unwind",
    "yield_primitive", "step_cap", "external",  "rollback"};
const char* const k_resume_kind_names[] = {"set", "unwind_arm", "unwind_consume", "restore"};
// Edge kinds count from 1; slot 0 is a placeholder that keeps the index equal to the code.
const char* const k_edge_kind_names[] = {"?", "branch", "jump", "call", "return", "vector", "external", "aot_call",
                                         "entry"};

// The variable only has to exist, whatever its value. The answer is cached because the deadline
// test may ask often.
bool deadline_diag() {
  if (s_deadline_diag < 0) s_deadline_diag = getenv("CORVANE_DEADLINE_DIAG") ? 1 : 0;
  return s_deadline_diag == 1;
}

// Finds or claims a name by linear probing. The text must outlive the run, as g_last_recomp_func
// and the recompiled stack keep the pointer, so slots are not reused for another PC. Both moduli
// are powers of two, so the first slot depends on the low 12 bits of the PC: $008000 and $018000
// both start at slot 0, and whichever comes second takes slot 1.
const char* scope_name_for(uint32_t pc) {
  uint32_t slot = ((pc * 2481u) % 65536u) % kScopeSlots;
  for (int probe = 0; probe < kScopeSlots; probe++) {
    const uint32_t i = (slot + (uint32_t)probe) % kScopeSlots;
    if (!s_interp_scope_used[i]) {
      s_interp_scope_used[i] = 1;
      s_interp_scope_pc[i] = pc;
      // Eight characters of prefix, six digits and the terminator take 15 of the 20 bytes; the
      // mask keeps the number to six digits.
      snprintf(s_interp_scope_names[i], kScopeNameSize, "interp@$%06X", pc & 0xFFFFFF);
      return s_interp_scope_names[i];
    }
    if (s_interp_scope_pc[i] == pc) return s_interp_scope_names[i];
  }
  // With all slots taken by other PCs, further entry points share this literal. Only the
  // diagnostic name suffers; the run proceeds.
  return "interp@(table full)";
}

// The last up-to-capacity entries of a ring as [first, total).
uint64_t dump_count(uint64_t total, uint64_t capacity, int n) {
  uint64_t count = total < capacity ? total : capacity;
  // An n below 1 or above what the ring holds means everything held. With a total of 100 and a
  // capacity of 64, n = 10 gives 10, while n = 0 and n = 90 both give 64.
  if (n >= 1 && (uint64_t)n <= count) count = (uint64_t)n;
  return count;
}

bool ring_index_live(uint64_t index, uint64_t total, uint64_t capacity) {
  // The first test must come first, because the unsigned subtraction would wrap for an index past
  // the total. With a total of 100 and a capacity of 64, indices 36 to 99 are live; 35 has been
  // overwritten.
  return index < total && total - index <= capacity;
}

}  // namespace

// ---- Resume recording and unwind.

void interp_resume_record(uint32_t old_pc, uint32_t new_pc, uint16_t s, int site, int kind) {
  InterpResumeEntry& e = g_resume_ring[g_resume_ring_n % kInterpResumeRingCapacity];
  e.old_pc = old_pc & 0xFFFFFF;
  e.new_pc = new_pc & 0xFFFFFF;
  e.frame = snes_frame_counter;
  e.s = s;
  e.site = (uint8_t)site;
  e.kind = (uint8_t)kind;
  // The depths are narrowed to a byte, which is enough for the diagnostic print.
  e.depth = (uint8_t)s_interp_bridge_depth;
  e.sched_depth = (uint8_t)s_lle_sched_depth;
  g_resume_ring_n++;
}

void lle_resume_set(uint32_t pc, int site, uint16_t s) {
  // Recorded before the assignment, so the entry still sees the PC being replaced.
  interp_resume_record(s_lle_resume_pc24, pc, s, site, kResumeKindSet);
  s_lle_resume_pc24 = pc & 0xFFFFFF;
}

void interp_unwind_arm(uint32_t pc, int owner_depth, int is_deadline, int site, uint16_t s) {
  // The old PC is logged as 0 unless an unwind is pending, since disarming leaves the last PC in
  // s_lle_unwind_pc24.
  interp_resume_record(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, pc, s, site, kResumeKindUnwindArm);
  s_lle_unwind_active = 1;
  s_lle_unwind_pc24 = pc & 0xFFFFFF;
  s_lle_unwind_owner_depth = owner_depth;
  s_lle_unwind_is_deadline = is_deadline;
}

// Leaves s_lle_unwind_pc24 alone: the active flag alone says whether it counts, and the message at
// scheduler exit prints it after disarming. The pending deadline mark goes too, so that it cannot
// label a later, unrelated yield.
void interp_unwind_disarm(void) {
  s_lle_unwind_active = 0;
  s_lle_unwind_owner_depth = 0;
  s_lle_unwind_is_deadline = 0;
  s_lle_next_unwind_is_deadline = 0;
}

extern "C" {

// ---- Runs.

int interp_bridge_run_ex2(CpuState* cpu, uint32_t pc, uint16_t exit_s, uint32_t* first_pc_out,
                          uint32_t* return_pc_out, int32_t sched_pc, uint16_t flag_addr, uint8_t flag_value,
                          int resume_task, const uint32_t* stop_pcs, int stop_count, int interrupt) {
  pc &= 0xFFFFFF;
  // Saved rather than assumed 0, since a run may start from compiled code that an outer run
  // called. The outer run must find the flag still set when this one returns.
  const int saved_driving = g_interp_apu_driving;
  g_interp_apu_driving = 1;

  // Saved and restored for every kind of run, though only scheduler runs with a real yield PC
  // change these three.
  const int32_t saved_yield_pc = s_sched_yield_pc;
  const uint16_t saved_yield_addr = s_sched_yield_flag_addr;
  const uint8_t saved_yield_value = s_sched_yield_flag_value;
  if (sched_pc != 0) {
    s_lle_sched_depth++;
    // kInterpSchedUntilQuiescent is a marker and not an address. Such a run counts as a scheduler
    // run but leaves the enclosing run's yield PC and flag in place.
    if (sched_pc != kInterpSchedUntilQuiescent) {
      s_sched_yield_pc = sched_pc;
      s_sched_yield_flag_addr = flag_addr;
      s_sched_yield_flag_value = flag_value;
    }
  }

  const int16_t saved_exit_s = s_interp_owner_exit_s;
  const uint8_t saved_exit_valid = s_interp_owner_exit_valid;
  const int saved_is_scheduler = s_interp_owner_is_scheduler;
  // The cast only changes the type, not the bits; interp_bridge_return_targets_owner casts back to
  // 16 unsigned bits before comparing.
  s_interp_owner_exit_s = (int16_t)exit_s;
  s_interp_owner_exit_valid = 1;
  s_interp_owner_is_scheduler = sched_pc != 0;
  // Raised before the core runs, so ring entries made inside carry this run's own depth: 1 for an
  // outermost run, 2 for one nested in it.
  s_interp_bridge_depth++;

  const char* saved_func = g_last_recomp_func;
  const char* name = scope_name_for(pc);
  g_last_recomp_func = name;
  RecompStackPushInterpreter(name);

  const int result = _interp_run_core(cpu, pc, exit_s, first_pc_out, return_pc_out, sched_pc, flag_addr, flag_value,
                                      resume_task, stop_pcs, stop_count, interrupt);

  // Cleared instead of restored, unlike the state below it.
  g_interp_wlog_pc24 = 0;
  RecompStackPop();
  s_interp_bridge_depth--;
  g_last_recomp_func = saved_func;
  s_interp_owner_exit_s = saved_exit_s;
  s_interp_owner_exit_valid = saved_exit_valid;
  s_interp_owner_is_scheduler = saved_is_scheduler;
  s_sched_yield_pc = saved_yield_pc;
  s_sched_yield_flag_addr = saved_yield_addr;
  s_sched_yield_flag_value = saved_yield_value;

  if (sched_pc != 0) {
    s_lle_sched_depth--;
    // Once the scheduler run is over, an unwind still pending has to go, or a later run could act
    // on it. This applies whatever owner depth it was armed with.
    if (s_lle_unwind_active) {
      interp_unwind_disarm();
      fprintf(stderr, "[interp_bridge] stale LLE yield unwind cleared at scheduler exit (pc=$%06X)\n",
              s_lle_unwind_pc24 & 0xFFFFFF);
    }
  }
  g_interp_apu_driving = saved_driving;
  return result;
}

int interp_bridge_run(CpuState* cpu, uint32_t pc) {
  // The current S becomes the exit level, and the sched_pc of 0 makes this a plain run: the
  // scheduler depth and the yield target stay as they are.
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 0);
}

int interp_bridge_run_scheduler(CpuState* cpu, uint32_t pc, int32_t sched_pc, uint16_t flag_addr) {
  // Same as interp_bridge_run_loop with a flag value of 0.
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, sched_pc, flag_addr, 0, 0, nullptr, 0, 0);
}

int interp_bridge_run_loop(CpuState* cpu, uint32_t pc, int32_t sched_pc, uint16_t flag_addr, uint8_t flag_value) {
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, sched_pc, flag_addr, flag_value, 0, nullptr, 0, 0);
}

int interp_bridge_run_until_quiescent(CpuState* cpu, uint32_t pc) {
  return interp_bridge_run_ex2(cpu, pc, cpu->S, nullptr, nullptr, kInterpSchedUntilQuiescent, 0, 0, 0, nullptr, 0,
                               0);
}

int interp_bridge_run_interrupt(CpuState* cpu, uint32_t handler_pc) {
  // Noted before the handler's first instruction runs; without a machine the argument is 0.
  ppudma_note_interrupt(g_snes ? g_snes->timing.nmiInProgress : 0);
  return interp_bridge_run_ex2(cpu, handler_pc, cpu->S, nullptr, nullptr, 0, 0, 0, 0, nullptr, 0, 1);
}

int interp_bridge_resume_task(CpuState* cpu, uint32_t pc, uint16_t exit_s, const uint32_t* stop_pcs, int stop_count) {
  // The exit level comes from the caller, because S at the point where a task resumes need not be
  // the level it finally returns to.
  return interp_bridge_run_ex2(cpu, pc, exit_s, nullptr, nullptr, 0, 0, 0, 1, stop_pcs, stop_count, 0);
}

// ---- Scheduler, deadline and unwind.

uint32_t interp_bridge_lle_resume_pc(void) { return s_lle_resume_pc24; }

// No CPU state is at hand here, so the ring entry shows a stack pointer of 0.
void interp_bridge_set_lle_resume_pc(uint32_t pc) { lle_resume_set(pc, kResumeSiteExternal, 0); }

// Reading consumes the flag: a second call answers 0 until another WAI stops a run.
// interp_bridge_lle_took_quiescent works the same way.
int interp_bridge_lle_took_wai(void) {
  const int took = s_lle_wai_yield != 0;
  s_lle_wai_yield = 0;
  return took;
}

bool interp_bridge_cpu_stopped(void) { return s_interp_cpu_stopped != 0; }

int interp_bridge_lle_took_quiescent(void) {
  const int took = s_lle_quiescent_yield != 0;
  s_lle_quiescent_yield = 0;
  return took;
}

bool interp_bridge_in_lle_scheduler(void) { return s_lle_sched_depth > 0; }

void interp_bridge_set_master_deadline(uint64_t master) { s_lle_master_deadline = master; }

bool interp_bridge_lle_master_deadline_reached(CpuState* cpu) {
  // A deadline of 0 means none is set. The clock reaching the deadline exactly counts as past it.
  if (!cpu || !s_lle_master_deadline || cpu->master_clock < s_lle_master_deadline) return false;
  // A yield needs a scheduler run to resume later and a bounce owner to unwind to. Without both
  // the answer is false even past the deadline, and the pending deadline mark is not touched.
  if (s_lle_sched_depth <= 0 || s_interp_bounce_owner_depth <= 0) {
    if (deadline_diag() && s_deadline_suppressed_reports < 8) {
      s_deadline_suppressed_reports++;
      fprintf(stderr,
              "[deadline_diag] past deadline but suppressed: sched_depth=%d bounce_owner_depth=%d master=%llu "
              "deadline=%llu\n",
              s_lle_sched_depth, s_interp_bounce_owner_depth, (unsigned long long)cpu->master_clock,
              (unsigned long long)s_lle_master_deadline);
    }
    return false;
  }
  // Leaves a mark for the interp_bridge_lle_yield_unwind call expected next, which moves it into
  // s_lle_unwind_is_deadline. That is how a deadline yield is told from an ordinary one.
  s_lle_next_unwind_is_deadline = 1;
  if (deadline_diag() && s_deadline_fired_reports < 4) {
    s_deadline_fired_reports++;
    fprintf(stderr,
            "[deadline_diag] FIRED master=%llu deadline=%llu sched=%d bounce=%d S=%04X X=%04X Y=%04X DB=%02X "
            "D=%04X PB=%02X m=%u x=%u\n",
            (unsigned long long)cpu->master_clock, (unsigned long long)s_lle_master_deadline, s_lle_sched_depth,
            s_interp_bounce_owner_depth, cpu->S, cpu->X, cpu->Y, cpu->DB, cpu->D, cpu->PB, cpu->flag_m, cpu->flag_x);
  }
  return true;
}

// Arms an unwind for the run that bounced into the current compiled code and returns the code that
// makes the compiled callers return. The CPU pointer serves only the diagnostics here and may be
// null.
int32_t interp_bridge_lle_yield_unwind(CpuState* cpu, uint32_t resume_pc) {
  if (!s_trap_yield_read) {
    s_trap_yield_read = true;
    const char* v = getenv("CORVANE_TRAP_YIELD");
    unsigned long lo = 0, hi = 0;
    // Takes two hexadecimal numbers: "8000-80ff" traps resume PCs $008000 to $0080FF, both ends
    // included. If either number is missing, the range stays empty.
    if (v && sscanf(v, "%lx-%lx", &lo, &hi) == 2) {
      s_trap_yield_lo = (uint32_t)lo;
      s_trap_yield_hi = (uint32_t)hi;
    }
  }
  resume_pc &= 0xFFFFFF;
  if (s_trap_yield_lo <= resume_pc && resume_pc <= s_trap_yield_hi) {
    fprintf(stderr, "[trap-yield] f%d resume=$%06X S=$%04X func=%s deadline=%d depth=%d\n", (int)snes_frame_counter,
            resume_pc, cpu ? cpu->S : 0, g_last_recomp_func ? g_last_recomp_func : "?",
            (int)s_lle_next_unwind_is_deadline, s_interp_bounce_owner_depth);
    fflush(stderr);
  }
  cpu_take_tailcall_return_context(nullptr, nullptr);
  interp_resume_record(s_lle_unwind_active ? s_lle_unwind_pc24 : 0, resume_pc, cpu ? cpu->S : 0,
                       kResumeSiteYieldPrimitive, kResumeKindUnwindArm);
  s_lle_unwind_active = 1;
  s_lle_unwind_pc24 = resume_pc;
  // The owner is the innermost bouncing run, not the current bridge depth, as that run has to take
  // over once the compiled frames are gone.
  s_lle_unwind_owner_depth = s_interp_bounce_owner_depth;
  s_lle_unwind_is_deadline = s_lle_next_unwind_is_deadline;
  // The mark is used up here, so the next yield counts as an ordinary one unless the deadline test
  // sets it again.
  s_lle_next_unwind_is_deadline = 0;
  return kInterpYieldUnwind;
}

// Tells whether the compiled frames above the bounce's base frame were all entered at the base's
// stack level. With the base at 3 and the top at 6, frames 4 and 5 are compared with frame 3; one
// entered with S two bytes lower makes the answer false.
bool interp_bridge_has_direct_paired_bounce(void) {
  if (s_interp_bounce_owner_depth <= 0) return false;
  const int base = s_interp_bounce_recomp_base;
  // With no known base, or nothing above it, there is no frame that could differ, so the bounce
  // counts as direct.
  if (base < 0 || base + 1 >= g_recomp_stack_top || base >= kRecompStackCapacity) return true;
  // The clamp keeps the loop inside the entry array even when the stack top counts beyond its
  // capacity.
  const int top = g_recomp_stack_top < kRecompStackCapacity ? g_recomp_stack_top : kRecompStackCapacity;
  for (int i = base + 1; i < top; i++)
    if (g_cpu_entry_s[i] != g_cpu_entry_s[base]) return false;
  return true;
}

bool interp_bridge_return_targets_owner(uint16_t s, uint16_t s_after) {
  if (s_interp_bounce_owner_depth <= 0) return false;
  const int base = s_interp_bounce_recomp_base;
  if (base < 0 || !s_interp_owner_exit_valid || base >= g_recomp_stack_top || base >= kRecompStackCapacity)
    return false;
  // The signed 16-bit difference keeps the order right across a wrap of S: $0001 against an entry
  // level of $FFFF gives +2. S must lie strictly above the level at which the base frame was
  // entered, so an equal S already answers false.
  if ((int16_t)(s - g_cpu_entry_s[base]) <= 0) return false;
  // For a scheduler run, its own exit level does not matter; the test against the base frame is
  // enough.
  if (s_interp_owner_is_scheduler) return true;
  // A return that lifts S above the owner's exit level leaves the owner too. With an exit level of
  // $1FF7, an s_after of $1FF7 still targets the owner, while $1FF9 does not.
  return (int16_t)(s_after - (uint16_t)s_interp_owner_exit_s) <= 0;
}

void interp_bridge_set_lle_bounce_exclusions(const uint32_t* pcs, int n) {
  // A null list or a negative count clears the exclusions. Entries after the sixteenth are
  // dropped.
  if (!pcs || n < 0) n = 0;
  const int count = n < 16 ? n : 16;
  for (int i = 0; i < count; i++) s_lle_bounce_exclusions[i] = pcs[i] & 0xFFFFFF;
  s_lle_bounce_exclusion_count = (uint64_t)count;
}

int interp_bridge_set_scheduler_aot_policy(int policy) {
  // Reduces the policy to its sign, so readers see only -1, 0 or 1; the reset value is -1.
  s_scheduler_aot_policy = policy < 0 ? -1 : (policy > 0 ? 1 : 0);
  return s_scheduler_aot_policy;
}

// ---- Hooks and targets.

int interp_bridge_add_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook fn) {
  if (!fn) return 0;
  // Clearing bit 23 joins a bank with its mirror: $808000 and $008000 both give the key $008000,
  // so one hook covers both.
  const uint32_t key = pc & 0x7FFFFF;
  for (int i = 0; i < s_pre_opcode_hook_count; i++)
    if (s_pre_opcode_hooks[i].pc == key && s_pre_opcode_hooks[i].fn == fn) return 1;
  // Tested after the search for duplicates, so registering a known pair again still succeeds when
  // the table is full.
  if (s_pre_opcode_hook_count >= kInterpPreOpcodeHookCapacity) return 0;
  s_pre_opcode_hooks[s_pre_opcode_hook_count++] = {key, fn};
  return 1;
}

void interp_bridge_set_pre_opcode_hook(uint32_t pc, InterpPreOpcodeHook fn) {
  // A null function empties the whole table, hooks at other PCs included; pc is ignored.
  if (!fn) {
    s_pre_opcode_hook_count = 0;
    return;
  }
  const uint32_t key = pc & 0x7FFFFF;
  for (int i = 0; i < s_pre_opcode_hook_count; i++) {
    if (s_pre_opcode_hooks[i].pc == key) {
      // Replaces only the first hook at this PC. Others that interp_bridge_add_pre_opcode_hook put
      // at the same PC remain.
      s_pre_opcode_hooks[i].fn = fn;
      return;
    }
  }
  if (s_pre_opcode_hook_count >= kInterpPreOpcodeHookCapacity) {
    if (!s_hook_full_reported) {
      s_hook_full_reported = true;
      fprintf(stderr, "[interp_bridge] pre-opcode hook table full (%d); pc=$%06X ignored\n",
              (int)kInterpPreOpcodeHookCapacity, pc);
    }
    return;
  }
  s_pre_opcode_hooks[s_pre_opcode_hook_count++] = {key, fn};
}

void interp_bridge_pre_opcode_redirect(uint32_t pc) {
  // Unlike the hook keys, the target keeps bit 23, so a redirect can choose between a bank and its
  // mirror. The separate valid flag lets $000000 be a target.
  s_pre_opcode_redirect_pc24 = pc & 0xFFFFFF;
  s_pre_opcode_redirect_valid = 1;
}

int interp816_opcode_hook(void) { return 0; }

// Compares instead of subtracting, since an unsigned difference need not fit the sign of an int.
// Sorting and searching share this order and must go on doing so.
int interp_file_target_cmp(const void* a, const void* b) {
  const uint32_t x = *(const uint32_t*)a, y = *(const uint32_t*)b;
  return x < y ? -1 : (x > y ? 1 : 0);
}

void ensure_interp_file_targets_loaded(void) {
  if (s_interp_file_loaded) return;
  // Set before anything can fail, so a missing variable or file is not tried again on every
  // lookup.
  s_interp_file_loaded = true;
  const char* path = getenv("CORVANE_LLE_INTERP_TARGET_FILE");
  if (!path || !*path) return;
  FILE* f = fopen(path, "r");
  if (!f) return;
  size_t capacity = 256, count = 0;
  uint32_t* values = (uint32_t*)malloc(capacity * sizeof(uint32_t));
  char line[64];
  // A failed first allocation skips the loop and ends with an empty list.
  while (values && fgets(line, sizeof line, f)) {
    // A line longer than the buffer continues in the next read; skip its rest.
    const size_t len = strlen(line);
    // The end-of-file test accepts a last line that has no newline.
    const bool complete = len == 0 || line[len - 1] == '\n' || feof(f);
    const char* p = line;
    while (*p == ' ' || *p == '\t') p++;
    if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) p += 2;
    uint32_t v = 0;
    int digits = 0;
    // Reading stops at the first character that is not a hexadecimal digit, so text after the
    // address is ignored: "0x00C0DE ; note" gives $00C0DE. Leading zeros are optional.
    for (;; p++) {
      int d;
      if (*p >= '0' && *p <= '9') d = *p - '0';
      else if (*p >= 'a' && *p <= 'f') d = *p - 'a' + 10;
      else if (*p >= 'A' && *p <= 'F') d = *p - 'A' + 10;
      else break;
      v = (v << 4) | (uint32_t)d;
      digits++;
    }
    if (!complete) {
      int ch;
      while ((ch = fgetc(f)) != EOF && ch != '\n') {
      }
    }
    // Blank lines, and lines whose first character after the blanks is no hexadecimal digit, such
    // as "# note", add nothing.
    if (!digits) continue;
    if (count == capacity) {
      uint32_t* grown = (uint32_t*)realloc(values, capacity * 2 * sizeof(uint32_t));
      // A failed realloc leaves the old block valid, so the targets read so far are still put to
      // use.
      if (!grown) break;
      values = grown;
      capacity *= 2;
    }
    values[count++] = v & 0xFFFFFF;
  }
  fclose(f);
  if (values && count) {
    // The binary search in rtl_aot_node_denied depends on this order. Repeated addresses stay in
    // the list and do not change its answers.
    qsort(values, count, sizeof(uint32_t), interp_file_target_cmp);
    // The array now belongs to the static pointer and is kept until interp_bridge_reset_for_tests
    // frees it.
    s_interp_file_targets = values;
    s_interp_file_count = count;
  } else {
    free(values);
  }
}

bool rtl_aot_node_denied(uint32_t pc) {
  ensure_interp_file_targets_loaded();
  if (!s_interp_file_count) return false;
  const uint32_t key = pc & 0xFFFFFF;
  // Searches the half-open range [lo, hi). Among $8000, $9000 and $A000, the key $A000 first meets
  // index 1, moves lo to 2 and is found there; a key not in the list ends with lo equal to hi.
  uint64_t lo = 0, hi = s_interp_file_count;
  while (lo < hi) {
    const uint64_t mid = lo + (hi - lo) / 2;
    const int c = interp_file_target_cmp(&key, &s_interp_file_targets[mid]);
    if (c == 0) return true;
    if (c < 0) hi = mid;
    else lo = mid + 1;
  }
  return false;
}

// ---- Diagnostic rings.

uint64_t interp_bridge_resume_total(void) { return g_resume_ring_n; }
uint32_t interp_bridge_resume_capacity(void) { return kInterpResumeRingCapacity; }

// The index is an entry's running number since the count was last reset, not its slot. Numbers
// already overwritten or not yet reached answer false and leave *out untouched.
bool interp_bridge_resume_get(uint64_t index, InterpResumeEntry* out) {
  if (!out || !ring_index_live(index, g_resume_ring_n, kInterpResumeRingCapacity)) return false;
  *out = g_resume_ring[index % kInterpResumeRingCapacity];
  return true;
}

const char* interp_bridge_resume_site_name(int code) {
  return code >= 0 && code <= 15 ? k_resume_site_names[code] : "?";
}

const char* interp_bridge_resume_kind_name(int code) {
  return code >= 0 && code <= 3 ? k_resume_kind_names[code] : "?";
}

void interp_bridge_dump_resume_ring(int n, FILE* file) {
  if (!file) file = stderr;
  const uint64_t count = dump_count(g_resume_ring_n, kInterpResumeRingCapacity, n);
  fprintf(file, "[interp_resume] last %d resume-PC writes (of %llu total):\n", (int)count,
          (unsigned long long)g_resume_ring_n);
  // Walks from the oldest selected entry to the newest.
  for (uint64_t i = g_resume_ring_n - count; i < g_resume_ring_n; i++) {
    const InterpResumeEntry& e = g_resume_ring[i % kInterpResumeRingCapacity];
    fprintf(file, "  f%-6d %-15s %-14s $%06X -> $%06X sp=%04X depth=%d sched=%d\n", (int)e.frame,
            interp_bridge_resume_site_name(e.site), interp_bridge_resume_kind_name(e.kind), e.old_pc, e.new_pc, e.s,
            e.depth, e.sched_depth);
  }
}

uint64_t interp_bridge_edge_total(void) { return g_interp_edges_n; }
uint32_t interp_bridge_edge_capacity(void) { return kInterpEdgeRingCapacity; }

bool interp_bridge_edge_get(uint64_t index, InterpEdgeEntry* out) {
  if (!out || !ring_index_live(index, g_interp_edges_n, kInterpEdgeRingCapacity)) return false;
  *out = g_interp_edges[index % kInterpEdgeRingCapacity];
  return true;
}

const char* interp_bridge_edge_kind_name(int code) {
  return code >= 1 && code <= 8 ? k_edge_kind_names[code] : "?";
}

void interp_bridge_dump_recent_edges(int n, FILE* file) {
  if (!file) file = stderr;
  const uint64_t count = dump_count(g_interp_edges_n, kInterpEdgeRingCapacity, n);
  fprintf(file, "[interp_edges] last %d control transfers (of %llu recorded):\n", (int)count,
          (unsigned long long)g_interp_edges_n);
  for (uint64_t i = g_interp_edges_n - count; i < g_interp_edges_n; i++) {
    const InterpEdgeEntry& e = g_interp_edges[i % kInterpEdgeRingCapacity];
    // One entry can stand for many transfers: a repeated recent edge raises its count and last
    // frame instead of being appended. The total in the heading therefore counts entries.
    fprintf(file, "  f%-6d..%-6d %-8s $%06X -> $%06X op=%02X sp=%04X x%u\n", (int)e.first_frame, (int)e.last_frame,
            interp_bridge_edge_kind_name(e.kind), e.from, e.to, e.opcode, e.s, e.count);
  }
}

void interp_bridge_dump_recent_steps(int n, FILE* file) {
  if (!file) file = stderr;
  const uint64_t count = dump_count(g_itrace_recent_n, kInterpStepRingCapacity, n);
  fprintf(file, "[interp_recent] last %d interp steps (of %llu total):\n", (int)count,
          (unsigned long long)g_itrace_recent_n);
  for (uint64_t i = g_itrace_recent_n - count; i < g_itrace_recent_n; i++) {
    const InterpStepEntry& e = g_itrace_recent[i % kInterpStepRingCapacity];
    fprintf(file, "  f%-6d $%06X op=%02X sp=%04X\n", (int)e.frame, e.pc, e.opcode, e.s);
  }
}

void interp_bridge_dump_recent(int n, FILE* file) {
  interp_bridge_dump_recent_steps(n, file);
  // Edges get a quarter of the step count, so n = 100 prints up to 25. Values below 4 are passed
  // on as they are, because a division giving 0 would mean the whole ring to dump_count.
  interp_bridge_dump_recent_edges(n < 4 ? n : n / 4, file);
  interp_bridge_dump_resume_ring(64, file);
}

void itrace_install_dump_hook(void) { g_interp_recent_dump_hook = interp_bridge_dump_recent; }

void interp_bridge_reset_dynamic_cache(void) {
  // With every valid byte cleared, the next tracked read of an address counts as new and advances
  // the progress epoch, even if its value is the one seen before.
  memset(s_bridge_dynamic_values, 0, sizeof s_bridge_dynamic_values);
  g_interp_bridge_write_epoch = 0;
  s_interp_continuous_read_epoch = 0;
  s_interp_dynamic_progress_epoch = 0;
  s_interp_volatile_read_epoch = 0;
}

// ---- Rollback block.

uint32_t interp_bridge_rb_state_size(void) { return kInterpBridgeRbStateSize; }

namespace {
}  // namespace

void interp_bridge_rb_state_save(uint8_t* buf) {
  if (!buf) return;
  // Zeroing first gives the unused bytes a fixed value, so equal states produce equal blocks.
  memset(buf, 0, kInterpBridgeRbStateSize);
  memcpy(buf, "SRBI", 4);
  buf[4] = s_interp_cpu_stopped ? 1 : 0;  // a CPU stopped by STP stays stopped
  // Each field has a fixed little-endian offset, independent of host byte order and struct layout.
  // Save and load must change together: the value cache starts at 72, and its 64 entries of 8
  // bytes end at 584, which the block size has to cover.
  le_put64(buf + 8, s_apu_pending_master);
  le_put64(buf + 16, g_interp_bridge_write_epoch);
  le_put64(buf + 24, s_interp_continuous_read_epoch);
  le_put64(buf + 32, s_interp_dynamic_progress_epoch);
  le_put64(buf + 40, s_interp_bus_master);
  le_put32(buf + 48, s_interp_bus_cycles);
  le_put32(buf + 52, s_interp_bus_timing_active);
  le_put32(buf + 56, s_lle_resume_pc24);
  le_put32(buf + 60, s_lle_wai_yield);
  le_put64(buf + 64, s_lle_master_deadline);
  for (int i = 0; i < kBridgeDynamicValues; i++) {
    uint8_t* e = buf + 72 + 8 * i;
    le_put32(e, s_bridge_dynamic_values[i].address);
    e[4] = s_bridge_dynamic_values[i].value;
    e[5] = s_bridge_dynamic_values[i].valid;
  }
}

void interp_bridge_rb_state_load(const uint8_t* buf) {
  // A wrong mark leaves the current state as it was. No length is passed, so the caller must
  // supply a block of the full size.
  if (!buf || memcmp(buf, "SRBI", 4) != 0) return;
  // Loaded state reaches the ring, the resume PC and the cache: keep each
  // field in the range the bridge itself would give it.
  const uint32_t resume = le_get32(buf + 56) & 0xFFFFFF;
  // Only a real change of the resume PC is logged, and before the new value is stored, so the ring
  // keeps the old one.
  if (resume != s_lle_resume_pc24)
    interp_resume_record(s_lle_resume_pc24, resume, 0, kResumeSiteRollback, kResumeKindRestore);
  s_interp_cpu_stopped = buf[4] ? 1 : 0;
  s_apu_pending_master = le_get64(buf + 8);
  g_interp_bridge_write_epoch = le_get64(buf + 16);
  s_interp_continuous_read_epoch = le_get64(buf + 24);
  s_interp_dynamic_progress_epoch = le_get64(buf + 32);
  s_interp_bus_master = le_get64(buf + 40);
  s_interp_bus_cycles = le_get32(buf + 48);
  s_interp_bus_timing_active = le_get32(buf + 52) ? 1 : 0;
  s_lle_resume_pc24 = resume;
  s_lle_wai_yield = le_get32(buf + 60);
  s_lle_master_deadline = le_get64(buf + 64);
  for (int i = 0; i < kBridgeDynamicValues; i++) {
    const uint8_t* e = buf + 72 + 8 * i;
    s_bridge_dynamic_values[i].address = le_get32(e) & 0xFFFFFF;
    s_bridge_dynamic_values[i].value = e[4];
    s_bridge_dynamic_values[i].valid = e[5] ? 1 : 0;
    s_bridge_dynamic_values[i].spare[0] = s_bridge_dynamic_values[i].spare[1] = 0;
  }
}

// ---- Watchdog and tests.

void interp_bridge_reset_nested_state(void) {
  // For frames abandoned midway, which do not reach the restoring half of interp_bridge_run_ex2.
  // Everything that half would have put back gets its outermost value here, or depths and owners
  // would stay raised for the next frame.
  g_interp_apu_driving = 0;
  g_interp_wlog_pc24 = 0;
  s_interp_bridge_depth = 0;
  s_lle_sched_depth = 0;
  s_sched_yield_pc = 0;
  s_sched_yield_flag_addr = 0;
  s_sched_yield_flag_value = 0;
  s_interp_owner_exit_s = 0;
  s_interp_owner_exit_valid = 0;
  s_interp_owner_is_scheduler = 0;
  s_interp_bounce_owner_depth = 0;
  s_interp_bounce_recomp_base = -1;
  s_interp_bus_timing_active = 0;
  // A redirect that a hook asked for in the abandoned run must not divert the first instruction of
  // the next one.
  s_pre_opcode_redirect_valid = 0;
  // An unwind armed inside the abandoned frame would make the next frame's
  // compiled code unwind for a run that no longer exists.
  interp_unwind_disarm();
  if (g_snes && g_snes->ppu) ppu_rasterBegin(g_snes->ppu);
}

void interp_bridge_reset_session_state(void) {
  // Clears what belongs to one machine session. Hooks, bounce exclusions and the diagnostic rings
  // are left alone, so a later dump can still show steps from before the reset.
  s_apu_pending_master = 0;
  s_interp_bus_master = 0;
  s_interp_bus_cycles = 0;
  s_interp_bus_timing_active = 0;
  s_lle_resume_pc24 = 0;
  s_lle_wai_yield = 0;
  s_lle_quiescent_yield = 0;
  s_lle_master_deadline = 0;
  s_bridge_dma_note = kBridgeDmaNone;
  s_interp_cpu_stopped = 0;
  interp_bridge_reset_dynamic_cache();
}

void interp_bridge_reset_for_tests(void) {
  interp_bridge_reset_nested_state();
  free(s_interp_file_targets);
  s_interp_file_targets = nullptr;
  s_interp_file_count = 0;
  s_interp_file_loaded = false;
  // Clearing the used bytes is enough, since claiming a slot rewrites both its PC and its name.
  memset(s_interp_scope_used, 0, sizeof s_interp_scope_used);
  s_pre_opcode_hook_count = 0;
  s_lle_bounce_exclusion_count = 0;
  s_scheduler_aot_policy = -1;
  s_hook_full_reported = false;
  s_deadline_suppressed_reports = s_deadline_fired_reports = 0;
  // Back to "not yet read", so a test can change the environment variable and have it take effect;
  // the trap range and the target file are handled likewise.
  s_deadline_diag = -1;
  s_trap_yield_read = false;
  s_trap_yield_lo = 1;
  s_trap_yield_hi = 0;
  interp_bridge_reset_session_state();
  // With the totals at 0 no ring index is live, so the old entries need no clearing.
  g_resume_ring_n = g_interp_edges_n = g_itrace_recent_n = 0;
  g_interp_bridge_steps = g_interp_bridge_bounces = 0;
  g_interp_bridge_pc_hook = nullptr;
  g_interp_bridge_bounce_hook = nullptr;
  interp_bridge_core_reset_for_tests();
  interp_bridge_bus_reset_for_tests();
}

}  // extern "C"

// The write log's recent-instruction dump is installed before main, by an
// object with a constructor in this translation unit. The unit also defines
// g_interp_apu_driving, which the machine's $4212 read refers to, so every
// program with a machine links this object and with it the registration; the
// attribute keeps the compiler from discarding the unreferenced object.
namespace {
struct ItraceDumpHookRegistration {
  ItraceDumpHookRegistration() { itrace_install_dump_hook(); }
};
__attribute__((used)) const ItraceDumpHookRegistration s_itrace_dump_hook_registration;
}  // namespace

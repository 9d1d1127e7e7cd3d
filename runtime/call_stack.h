// The recompiled call stack: generated routines push their names on entry and
// pop on leaving, so that when interpreted code, a rewritten return address or
// a yield leaves the guest stack somewhere the native chain did not expect, the
// runtime can work out how many native frames to unwind. Beside it live the
// tail-call and interrupt return contexts generated code keeps, and the
// bookkeeping of dispatches abandoned with the stack rebalanced.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include "runtime/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kRecompStackCapacity = 64, kUnresolvedAbandonSites = 256 };

extern int32_t g_recomp_stack_top;  // depth, 0..64; index 0 is the outermost
extern const char* g_recomp_stack[kRecompStackCapacity];
extern uint16_t g_cpu_entry_s[kRecompStackCapacity];
extern uint8_t g_cpu_entry_s_valid[kRecompStackCapacity];
extern uint8_t g_cpu_entry_return_frame[kRecompStackCapacity];  // "hrv": 0, 2 or 3
extern uint8_t g_cpu_entry_tailcall[kRecompStackCapacity];
extern const char* g_last_recomp_func;  // innermost name after the last push or pop
// Pushes refused because the stack was full and not yet matched by their pops;
// those pops are absorbed here instead of removing an outer frame.
extern uint32_t g_recomp_stack_refused;
extern uint64_t g_recomp_stack_refused_total;

// The tail-call return context.
extern uint8_t g_tailcall_context_valid;
extern uint16_t g_tailcall_entry_s;
extern uint8_t g_tailcall_hrv;

typedef struct TailcallReturnContext {
  uint8_t valid;
  uint16_t entry_s;
  uint8_t hrv;
} TailcallReturnContext;

extern uint32_t g_interrupt_context_depth;

typedef struct UnresolvedAbandonSite {
  uint32_t site;  // 24-bit guest address
  uint64_t hits;
  int32_t first_frame;
  int32_t last_frame;
  uint8_t last_hrv;
} UnresolvedAbandonSite;

extern UnresolvedAbandonSite g_unresolved_abandons[kUnresolvedAbandonSites];
extern int32_t g_unresolved_abandon_count;
extern uint64_t g_unresolved_abandon_total;
extern uint64_t g_unresolved_abandon_overflow;

void RecompStackPush(const char* name);
// A push whose entry S is never matched by the searches (interpreter scopes).
void RecompStackPushInterpreter(const char* name);
void RecompStackPop(void);
void RecompStackPopYield(void);
void RecompStackDump(void);
void recomp_dump_frame_array(FILE* file, uint16_t match_s);

// Frames to unwind, or -1 when the stack cannot decide.
int cpu_resolve_ancestor_skip(uint16_t ret_s);
int cpu_resolve_post_return_skip(uint16_t s_after);

void cpu_tailcall_inherit_return_context(uint16_t entry_s, uint8_t hrv);
int cpu_take_tailcall_return_context(uint16_t* out_entry_s, uint8_t* out_hrv);
void cpu_tailcall_context_save(TailcallReturnContext* out);
void cpu_tailcall_context_restore(const TailcallReturnContext* in);

void cpu_interrupt_context_enter(void);
uint32_t cpu_interrupt_context_leave(void);
int cpu_interrupt_context_active(void);

int cpu_unresolved_abandon_balanced(CpuState* cpu, uint32_t site, uint16_t entry_s, uint8_t hrv);
void CpuUnresolvedAbandonDumpJson(FILE* file);

void RecompStackBalDumpStderr(void);
void RecompStackBalDumpJson(FILE* file);
// There is no snapshot lookup in this build.
int recomp_snap_lookup(uint32_t pc24);

// Tests: forget the abandon log, the one-time warnings and the cached settings.
void recomp_stack_reset_for_tests(void);

#ifdef __cplusplus
}
#endif

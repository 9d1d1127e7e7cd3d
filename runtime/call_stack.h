// The recompiled call stack as the frame loop and the bus diagnostics see it:
// generated routines push their names on entry and pop on leaving.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { kRecompStackCapacity = 64 };

extern int32_t g_recomp_stack_top;  // depth, 0..64; index 0 is the outermost
extern const char* g_recomp_stack[kRecompStackCapacity];
extern const char* g_last_recomp_func;  // innermost name after the last push or pop
extern uint8_t g_tailcall_context_valid;
extern uint32_t g_interrupt_context_depth;

void RecompStackPush(const char* name);
void RecompStackPop(void);
void RecompStackBalDumpStderr(void);

#ifdef __cplusplus
}
#endif

// PLACEHOLDER until the recompiled call stack lands: a bounded stack of names
// with no return contexts and no balance auditor.
#include <stdio.h>

#include "runtime/call_stack.h"

extern "C" {

int32_t g_recomp_stack_top = 0;
const char* g_recomp_stack[kRecompStackCapacity];
const char* g_last_recomp_func = "(none)";
uint8_t g_tailcall_context_valid = 0;
uint32_t g_interrupt_context_depth = 0;

void RecompStackPush(const char* name) {
  if (g_recomp_stack_top < 0) g_recomp_stack_top = 0;
  if (g_recomp_stack_top < kRecompStackCapacity) g_recomp_stack[g_recomp_stack_top++] = name;
  g_last_recomp_func = name ? name : "(null)";
}

void RecompStackPop(void) {
  if (g_recomp_stack_top > 0) g_recomp_stack_top--;
  g_last_recomp_func = g_recomp_stack_top > 0 ? g_recomp_stack[g_recomp_stack_top - 1] : "(none)";
}

void RecompStackBalDumpStderr(void) { fprintf(stderr, "[stackbal] auditor not built in\n"); }

}  // extern "C"

// The bail trace of an interpreter run that gave up: where it entered, the
// path of its first steps and the loop it was spinning in.
#include <stdio.h>

#include "runtime/interp_bridge_core.h"

void itrace_dump(uint32_t entry, const InterpTraceStep* head, int head_count, const InterpTraceStep* ring,
                 long total_steps) {
  fprintf(stderr, "[interp_trace] BAIL entry=$%06X total_steps=%ld\n", entry & 0xFFFFFF, total_steps);
  fprintf(stderr, "[interp_trace] entry path:\n");
  for (int i = 0; head && i < head_count; i++)
    fprintf(stderr, "    [%d] $%06X op=$%02X\n", i, head[i].pc, head[i].opcode);
  const long shown = total_steps < 0 ? 0 : (total_steps < 48 ? total_steps : 48);
  fprintf(stderr, "[interp_trace] last %ld steps (the spin):\n", shown);
  for (long i = total_steps - shown; ring && i < total_steps; i++) {
    const InterpTraceStep& e = ring[i % kInterpTraceSteps];
    fprintf(stderr, "    $%06X op=$%02X\n", e.pc, e.opcode);
  }
}

// PLACEHOLDER until the tier dispatch lands: no interpreter bridge runs guest
// code yet, so every tier entry counts the hit and answers as a run that gave
// up (the stack restored to where the caller expects it, continue).
#include "runtime/tier_dispatch.h"

namespace {
uint32_t s_tier_hits = 0;
}

extern "C" {

int32_t interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t, uint32_t, uint16_t saved_s) {
  s_tier_hits++;
  if (cpu) cpu->S = saved_s;
  return 0;
}

int32_t interp_tier_run_call_frame(CpuState* cpu, uint32_t, uint32_t, uint8_t frame_size, uint32_t*) {
  s_tier_hits++;
  if (cpu) cpu->S = (uint16_t)(cpu->S + frame_size);
  return 0;
}

int32_t interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t call_pc) {
  return interp_tier_run_call_frame(cpu, target, call_pc, 2, nullptr);
}

uint32_t interp_tier_hit_count(void) { return s_tier_hits; }

}  // extern "C"

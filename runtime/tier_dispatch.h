// The interpreter tier as the dispatch reaches it: guest code without a usable
// recompiled entry runs through these functions, which answer a tier code.
#pragma once
#include <stdint.h>

#include "runtime/cpu_state.h"

#ifdef __cplusplus
extern "C" {
#endif

enum { kTierUnwindArmed = 0x40000000 };

// A return address popped by generated code has no usable entry; saved_s is
// the S to restore when the run gives up.
int32_t interp_tier_dispatch_popped_return(CpuState* cpu, uint32_t pc, uint32_t site, uint16_t saved_s);
// A called routine whose return frame (frame_size bytes) is already pushed.
int32_t interp_tier_run_call_frame(CpuState* cpu, uint32_t target, uint32_t call_pc, uint8_t frame_size,
                                   uint32_t* return_pc_out);
// The same with a 2-byte frame and no output.
int32_t interp_tier_run_call(CpuState* cpu, uint32_t target, uint32_t call_pc);
// Counts an outcome of a fallback site in the tier-2 discovery table (creating
// its row when needed). Site kinds: 0 indirect_dispatch, 1 indirect_goto,
// 2 bank_miss, 3 call_gap, 4 goto_gap; outcomes: 0 bail, 1 completed,
// 2 observed, 3 yielded.
int tier2_record(uint32_t site, uint32_t target, uint8_t flags, uint8_t kind, uint8_t outcome);
// Calls of every tier function.
uint32_t interp_tier_hit_count(void);

#ifdef __cplusplus
}
#endif

// PLACEHOLDER until snapshots land: only the state-generation counter.
#include "runtime/snapshot.h"

namespace {
uint64_t s_state_generation = 0;
}

extern "C" {
uint64_t RtlStateGeneration(void) { return s_state_generation; }
void rtl_state_generation_bump(void) { s_state_generation++; }
}

// What the interpreter's two bindings (interp816.cpp and the interpreter
// bridge, through interp816_exec.inc) share: the process-wide counters and
// diagnostic switches behind interp816.h's totals and dumps.
#pragma once
#include <stdint.h>

#include "snes/interp816.h"

#define I816_INLINE [[gnu::always_inline]] static inline

namespace interp816_shared {

// Environment switches, read once per process on first use.
// Both switches live in one byte so a step without diagnostics tests it once.
enum : uint8_t {
  kDiagUnread = 1,      // the environment has not been looked at yet
  kDiagPhase = 2,       // CORVANE_PHASE_MS present
  kDiagOpcodeHist = 4,  // CORVANE_INTERP_OPCODE_HIST non-empty and not "0..."
};
extern uint8_t s_diag;
void interp816_load_env(void);
// CORVANE_PHASE_MS: one in eight steps' PC into the sampled buckets.
void sample_pc(const Interp816* c);

extern uint64_t s_interp816_opcodes_run;
extern uint64_t s_interp816_insns;
extern uint64_t s_interp816_cycles;
extern uint64_t s_interp_page_cycles[65536];
extern uint64_t s_interp_page_insns[65536];
extern uint32_t s_oh_count[256];
extern uint32_t s_oh_tot[256];
extern uint32_t s_oh_sample;
extern int32_t s_brk_reports;

}  // namespace interp816_shared

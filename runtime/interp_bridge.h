// The interpreter bridge's state that the bus, the register path and the frame
// loop read. g_interp_apu_driving is declared with the machine's APU face
// (runtime/apu_sync.h).
#pragma once
#include <stdint.h>

#include "runtime/apu_sync.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_interp816_cur_pc;  // the interpreted instruction's 24-bit PC
extern uint32_t g_interp_wlog_pc24;  // the interpreter's current PC for diagnostics

// Undoes whatever nested interpreter runs had changed and not yet restored
// (depths, the APU-driving flag, yield and bounce fields). Called when the
// watchdog abandons a frame, since the jump skips every run's own restore.
void interp_bridge_reset_nested_state(void);

#ifdef __cplusplus
}
#endif

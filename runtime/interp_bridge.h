// The interpreter bridge's state that the bus, the register path and the frame
// loop read. g_interp_apu_driving is declared with the machine's APU face
// (runtime/apu_sync.h).
#pragma once
#include <stdint.h>

#include "runtime/apu_sync.h"

#ifdef __cplusplus
extern "C" {
#endif

extern uint32_t g_interp816_cur_pc;  // the interpreted instruction's 24-bit PC (defined by the interpreter)
extern uint32_t g_interp_wlog_pc24;  // the interpreter's current PC for diagnostics

// Undoes whatever nested interpreter runs had changed and not yet restored
// (depths, the APU-driving flag, yield and bounce fields). Called when the
// watchdog abandons a frame, since the jump skips every run's own restore.
void interp_bridge_reset_nested_state(void);

// The bridge's share of the rollback execution record ("SRBI"): its size in
// bytes (at most the record's 1,024-byte slot), and the block written into or
// taken from a buffer of that size.
uint32_t interp_bridge_rb_state_size(void);
void interp_bridge_rb_state_save(uint8_t* buffer);
void interp_bridge_rb_state_load(const uint8_t* buffer);

#ifdef __cplusplus
}
#endif

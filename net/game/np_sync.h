// The glue's state sync beside the match and the frame barrier: the shared
// save/load menu with its control commands, the slot files and their "PNST"
// copies, the load sync and the host's requested saves and loads, the
// diagnostics log and the determinism probe's test hooks. Shared by the glue's files and by tests; the program uses
// net/game/netplay_services.h.
//
// Main thread only; nothing is locked.
#pragma once
#include <stddef.h>
#include <stdint.h>

#include "net/game/np_state.h"

#ifdef __cplusplus
extern "C" {
#endif

// ---- The diagnostics log ----
// One tick: the summary once per match, then a row per interval.
void snes_netplay_diag_tick(void);
// Closes the file and forgets the match it belonged to.
void snes_netplay_diag_reset(void);
// SNES_NET_DIAG and SNES_NET_DIAG_HZ are read again at the next tick (tests).
void np_diag_reread_env_for_tests(void);

// ---- The determinism probe ----
// CORVANE_RB_PROBE and its switches are read again, the counts cleared (tests).
void snes_rb_probe_reread_env_for_tests(void);
// Probes completed and probes that diverged, and the replay depth in force.
void snes_rb_probe_counts(int* runs, int* fails, int* depth);

#ifdef __cplusplus
}
#endif

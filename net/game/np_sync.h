// The glue's state sync beside the match and the frame barrier: the shared
// save/load menu with its control commands, the slot files and their "PNST"
// copies, the load sync and the host's requested saves and loads, and the
// diagnostics log. Shared by the glue's files and by tests; the program uses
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

#ifdef __cplusplus
}
#endif

// The game's mod-set operations for the launcher's netplay bridge and the
// lobby's mod transfer: the bridge's table of fourteen slots over the mod
// runtime's flat functions. Most slots take the bridge's user pointer first
// and drop it; the export and install slots take it last. The two row slots
// re-pack the runtime's 384-byte rows into the bridge's 576-byte rows.
#pragma once
#include "net/lobby/recomp_netplay_mod_ops.h"

#ifdef __cplusplus
extern "C" {
#endif

// This game's table (its user pointer is null).
extern const RecompNetplayModOps g_snes_mods;

#ifdef __cplusplus
}
#endif

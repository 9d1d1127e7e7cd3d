// Run-ahead as the APU catch-up asks about it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Depth > 0, a machine exists and netplay is not active.
bool snes_runahead_active(void);

#ifdef __cplusplus
}
#endif

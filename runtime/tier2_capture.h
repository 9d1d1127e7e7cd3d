// The tier-2 coverage-capture switch as the mod runtime sees it: the engine-owned
// coverage package's feature hands the player's choice to the switch, and the
// switch (which also honours its environment and launch overrides) says whether
// capture is on.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Records whether the mod selection has coverage capture on (non-zero = on) and
// re-resolves the switch; answers whether capture is now on.
int tier2_capture_set_selection(int on);
// 1 when capture is effectively on.
int tier2_capture_enabled(void);

#ifdef __cplusplus
}
#endif

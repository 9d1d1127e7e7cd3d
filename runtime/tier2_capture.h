// The tier-2 coverage-capture switch as the mod runtime and the host command line
// see it: the engine-owned coverage package's feature hands the player's choice
// to the switch, the command line hands it its launch override, and the switch
// says whether capture is on and where that setting came from.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Records whether the mod selection has coverage capture on (non-zero = on) and
// re-resolves the switch; answers whether capture is now on.
int tier2_capture_set_selection(int on);
// Whether the coverage-capture feature is offered to the launcher, and the
// configured and launch values (-1 = none); re-resolves the switch (the launch
// value first, then the environment, then the configured value).
void tier2_capture_configure(int exposed, int config_value, int launch_value);
// 1 when capture is effectively on.
int tier2_capture_enabled(void);
// 1 when the coverage-capture feature is offered to the launcher.
int tier2_capture_exposed(void);
// Where the active setting came from: "default", "config", "environment",
// "journal environment" or "launch".
const char* tier2_capture_setting_source(void);

#ifdef __cplusplus
}
#endif

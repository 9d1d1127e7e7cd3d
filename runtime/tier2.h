// Tier-2 coverage capture as the frame loop and game registration call it.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

void tier2_capture_set_default_enabled(bool on);
// Once per frame.
void Tier2CoverageTick(void);

#ifdef __cplusplus
}
#endif

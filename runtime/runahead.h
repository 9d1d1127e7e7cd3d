// Run-ahead: each real frame is followed by up to four speculative frames with
// the same input whose last picture is the one shown; the machine is then
// rolled back to the state right after the real frame and their audio dropped.
// Main thread only.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// The host's capture hook: resume 0 = hold the presented picture (speculative
// frames follow), 1 = the picture may be taken again.
typedef void (*SnesRunaheadCaptureFn)(void* context, uint64_t resume);

void snes_runahead_set_frames(int n);
// Reads CORVANE_RUNAHEAD (on every call).
void snes_runahead_configure(void);
int snes_runahead_frames(void);
void snes_runahead_set_capture(SnesRunaheadCaptureFn hook, void* context);
// Depth > 0, a machine exists and netplay is not active.
bool snes_runahead_active(void);
void snes_runahead_shutdown(void);
// True when it ran the frame (the host must not run it again); false when the
// host has to run it with RtlRunFrame itself.
bool snes_runahead_run_frame(uint32_t input);

#ifdef __cplusplus
}
#endif

// The audio output renderer's pieces the frame loop, the reset and the APU
// catch-up use.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Back to its power-on state (fades, recovery, fast-forward); caller holds the APU lock.
void rtl_audio_renderer_reset(void);
// After a snapshot load: phase 0, occupancy average -1.0, not primed, starved,
// fade-in position 0, fade-out 64 (fast-forward and recovery untouched); caller
// holds the APU lock.
void rtl_audio_renderer_restart(void);
// The S-DSP output ring's read cursor (frames consumed, free-running).
uint32_t rtl_dsp_output_read_cursor(void);
// Copies up to capacity stereo frames produced since *cursor into out (L, R
// interleaved) and advances *cursor; returns the frames copied.
uint32_t rtl_dsp_output_take(uint32_t* cursor, int16_t* out, uint32_t capacity);
uint32_t rtl_dsp_output_write_cursor(void);

#ifdef __cplusplus
}
#endif

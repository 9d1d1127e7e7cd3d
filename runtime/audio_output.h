// The audio output renderer: resamples the S-DSP's output ring to the host's
// output rate for SDL's audio thread, keeping about 2,136 frames waiting with a
// gentle ratio control loop, priming and fading on start and underflow, and
// recovering after fast-forward; then mixes MSU-1 and mod audio on top.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define RTL_AUDIO_RING_RATE 32040
#define RTL_AUDIO_TARGET_FRAMES 2136
#define RTL_AUDIO_FADE_FRAMES 64
#define RTL_AUDIO_CROSSFADE_FRAMES 128
#define RTL_AUDIO_RECOVERY_CALLS 30
#define RTL_AUDIO_MIN_RATE 8000
#define RTL_AUDIO_MAX_RATE 192000

// Fills frames interleaved stereo frames at out; channels goes to the mod mixer
// only. Takes the APU lock.
void RtlRenderAudio(int16_t* out, int frames, int channels);
// Once per host frame with the fast-forward state.
void RtlAudioSetFastForward(int on);
// Accepted when 8,000 <= rate <= 192,000; other values are ignored.
void RtlSetAudioOutputRate(double rate);
double RtlAudioOutputRate(void);

// Back to the power-on state (fades, recovery, fast-forward); caller holds the APU lock.
void rtl_audio_renderer_reset(void);
// A restart after a state load: re-primes with a fade-in; caller holds the APU lock.
void rtl_audio_renderer_restart(void);

// The S-DSP output ring's read cursor (frames consumed, free-running).
uint32_t rtl_dsp_output_read_cursor(void);
// Copies up to capacity stereo frames produced since *cursor into out (L, R
// interleaved) without consuming them and advances *cursor; returns the frames
// copied. A cursor the ring has already overwritten skips to its oldest frame.
uint32_t rtl_dsp_output_take(uint32_t* cursor, int16_t* out, uint32_t capacity);
uint32_t rtl_dsp_output_write_cursor(void);

// The renderer's state, for tests and diagnostics (read under the APU lock).
typedef struct RtlAudioRendererState {
  double occupancy_ema;
  double phase;
  uint8_t priming;  // 1 once primed and resampling
  uint8_t starved;
  int fade_pos;
  int fade_out;
  int16_t hold_l, hold_r;
  uint8_t fast_forward;
  int recovery_frames;
  int recovery_remaining;
  int16_t anchor_l, anchor_r;
  int16_t last_output_l, last_output_r;
} RtlAudioRendererState;
void rtl_audio_renderer_state(RtlAudioRendererState* out);

#ifdef __cplusplus
}
#endif

// The mod audio mixer: code added by mods registers its own PCM clips (up to
// 64, 16 MiB in all) and plays them on 8 voices with gain, pitch and loops; the
// runtime's audio output adds the voices on top of the game's samples for
// every block it renders on SDL's audio thread. Clips and voices are guarded by
// the APU lock: every function but the mix (whose caller holds the lock) and
// the reset generation takes it itself. Refusals are return values; nothing is
// logged.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  kSnesModAudioClips = 64,
  kSnesModAudioVoices = 8,
  kSnesModAudioMaxSamples = 8 * 1024 * 1024,  // frames x channels of one clip
  kSnesModAudioPitchNormal = 1024,
};
#define SNES_MOD_AUDIO_BUDGET_BYTES ((uint64_t)16 * 1024 * 1024)

// Copies interleaved signed 16-bit samples (1 or 2 channels, 8,000-192,000 Hz)
// and returns the clip's id 1-64 (the lowest free entry), or 0 when refused.
int snes_mod_audio_register_pcm_s16(const int16_t* samples, uint32_t frames, uint32_t sample_rate,
                                    uint32_t channels);
// Stops the clip's voices and frees it; unknown ids are ignored.
void snes_mod_audio_unregister(int clip_id);
// A one-shot voice at gain percent 0-200: 1 when started.
int snes_mod_audio_play(int clip_id, int gain_percent);
// The same, returning the voice's handle (0 when refused).
uint32_t snes_mod_audio_play_voice(int clip_id, int gain_percent);
// A looping voice over frames [loop_start, loop_end) (loop_end 0 or past the
// clip: its end; a start not below the end: 0); loops under 2 frames are refused.
uint32_t snes_mod_audio_play_loop(int clip_id, int gain_percent, uint32_t loop_start, uint32_t loop_end);
// Live handles only (1), else 0: the handle's voice still plays its sound.
int snes_mod_audio_set_voice_gain(uint32_t handle, int gain_percent);  // clamped to 0-200
int snes_mod_audio_set_voice_pitch(uint32_t handle, int pitch);      // clamped to 256-4096, 1024 normal
void snes_mod_audio_stop_voice(uint32_t handle);
int snes_mod_audio_voice_active(uint32_t handle);
// Silences every voice; the runtime calls it on reset, host pacing reset and
// every state load.
void snes_mod_audio_stop_all(void);
// Counts the stop-alls, so that mod code can tell that its voices were silenced.
uint32_t snes_mod_audio_reset_generation(void);
// Adds every voice into frames x channels interleaved samples in place, with
// clamping; the caller holds the APU lock. Does nothing unless frames > 0, out
// is given, the rate is 8,000-192,000 and channels is 1 or 2.
void snes_mod_audio_mix(int16_t* out, int frames, int output_rate, int channels);

#ifdef __cplusplus
}
#endif

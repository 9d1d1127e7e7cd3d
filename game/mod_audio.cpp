// The mod audio mixer (see mod_audio.h).
#include "game/mod_audio.h"

#include <stdlib.h>
#include <string.h>

#include <atomic>

#include "runtime/apu_sync.h"

namespace {

// Keeps a table of copied PCM clips and a small set of voices that refer to them by id, and adds
// the playing voices into an output block. Starting a voice picks a slot and returns a handle made
// of slot number and serial; later calls use it to find the voice only while that same sound is
// playing. The mix advances each voice by a fixed-point step and idles it at the clip's end.
// Control calls take the APU lock themselves, and the mix relies on its caller holding it.
constexpr uint32_t kMinRate = 8000, kMaxRate = 192000;
constexpr int kMinPitch = 256, kMaxPitch = 4096;
constexpr uint32_t kSerialMask = 0x07FFFFFFu;  // the 27 serial bits a handle carries

// The entry owns its samples, allocated at registration and freed when the clip is unregistered.
struct Clip {
  int16_t* samples;  // interleaved; null for a free entry
  uint32_t frames;
  uint32_t rate;
  uint32_t channels;
};

// A zeroed record is an idle voice, which is how idle() stops one. loop_end is exclusive.
struct Voice {
  uint32_t clip_id;  // 0 = idle
  uint64_t position;  // 32.32 fixed point, in source frames
  int gain;
  int pitch;
  bool loop;
  uint32_t loop_start, loop_end;
  uint32_t serial;
};

Clip s_clips[kSnesModAudioClips];
uint64_t s_clip_bytes = 0;
Voice s_voices[kSnesModAudioVoices];
uint32_t s_voice_generation = 0;
int s_replace_cursor = 0;
// Atomic because the getter reads it without taking the APU lock.
std::atomic<uint32_t> s_reset_generation{0};

struct ApuLockGuard {
  ApuLockGuard() { RtlApuLock(); }
  ~ApuLockGuard() { RtlApuUnlock(); }
};

int clamp(int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; }

const Clip* clip_of(uint32_t id) {
  if (id < 1 || id > kSnesModAudioClips) return nullptr;
  const Clip* c = &s_clips[id - 1];
  return c->samples ? c : nullptr;
}

void idle(Voice& v) { v = Voice{}; }

// The voice a live handle names, or null.
Voice* voice_of(uint32_t handle) {
  const uint32_t low = handle & 0xF;
  if (low < 1 || low > kSnesModAudioVoices) return nullptr;
  Voice& v = s_voices[low - 1];
  // The serial check rejects a handle whose slot has since been given to another sound, so an old
  // handle cannot change or stop the new voice.
  if (v.clip_id == 0 || (v.serial & kSerialMask) != (handle >> 4)) return nullptr;
  return &v;
}

uint32_t start_voice(int clip_id, int gain, bool loop, uint32_t loop_start, uint32_t loop_end) {
  ApuLockGuard lock;
  if (clip_id < 1) return 0;
  const Clip* clip = clip_of((uint32_t)clip_id);
  if (!clip) return 0;
  if (loop) {
    // Bounds are corrected in this order so that the start is compared with the final end. A
    // one-frame clip ends up as 0 to 1 and is refused.
    if (loop_end == 0 || loop_end > clip->frames) loop_end = clip->frames;
    if (loop_start >= loop_end) loop_start = 0;
    if (loop_end - loop_start < 2) return 0;
  }
  int chosen = -1;
  for (int i = 0; i < kSnesModAudioVoices && chosen < 0; i++)
    if (s_voices[i].clip_id == 0) chosen = i;
  if (chosen < 0) {
    // Every voice plays: steal the first one-shot from the cursor on, or the
    // voice at the cursor when all of them loop.
    for (int k = 0; k < kSnesModAudioVoices && chosen < 0; k++) {
      const int i = (s_replace_cursor + k) % kSnesModAudioVoices;
      if (!s_voices[i].loop) chosen = i;
    }
    if (chosen < 0) chosen = s_replace_cursor;
    // The cursor moves past the stolen slot so that repeated steals spread out. With the cursor at
    // 6, a loop in 6 and a one-shot in 7, slot 7 is taken and the cursor wraps to 0.
    s_replace_cursor = (chosen + 1) % kSnesModAudioVoices;
  }
  Voice& v = s_voices[chosen];
  v = Voice{};
  v.serial = ++s_voice_generation;
  v.pitch = kSnesModAudioPitchNormal;
  v.position = 0;
  v.gain = clamp(gain, 0, 200);
  v.loop = loop;
  v.loop_start = loop ? loop_start : 0;
  v.loop_end = loop ? loop_end : 0;
  v.clip_id = (uint32_t)clip_id;
  // Serial 5 in slot index 2 gives 5 * 16 + 3 = 83. The low four bits are at least 1, so a valid
  // handle is never 0, and the mask keeps the top bit clear.
  return ((v.serial << 4) & 0x7FFFFFF0u) | (uint32_t)(chosen + 1);
}

// s[i] + (s[i+1] - s[i]) * f / 2^32 of one channel, truncating toward zero.
inline int32_t interpolate(const Clip& c, uint32_t i, uint32_t f, uint32_t channel) {
  const int32_t a = c.samples[(size_t)i * c.channels + channel];
  // The last frame has no successor, so it is held instead of reading past the clip.
  const int32_t b = i + 1 < c.frames ? c.samples[((size_t)i + 1) * c.channels + channel] : a;
  return a + (int32_t)(((int64_t)(b - a) * (int64_t)f) / 4294967296LL);
}

inline int16_t clamp16(int64_t v) { return (int16_t)(v < -32768 ? -32768 : v > 32767 ? 32767 : v); }

}  // namespace

extern "C" {

int snes_mod_audio_register_pcm_s16(const int16_t* samples, uint32_t frames, uint32_t sample_rate,
                                    uint32_t channels) {
  if ((channels != 1 && channels != 2) || sample_rate < kMinRate || sample_rate > kMaxRate || frames == 0 ||
      !samples)
    return 0;
  // The product is formed in 64 bits, so a huge frame count cannot wrap around and pass the size
  // check.
  const uint64_t count = (uint64_t)frames * channels;
  if (count > (uint64_t)kSnesModAudioMaxSamples) return 0;
  const uint64_t bytes = count * 2;
  ApuLockGuard lock;
  if (s_clip_bytes + bytes > SNES_MOD_AUDIO_BUDGET_BYTES) return 0;
  int slot = -1;
  for (int i = 0; i < kSnesModAudioClips && slot < 0; i++)
    if (!s_clips[i].samples) slot = i;
  if (slot < 0) return 0;
  int16_t* copy = (int16_t*)malloc((size_t)bytes);
  if (!copy) return 0;
  memcpy(copy, samples, (size_t)bytes);
  s_clips[slot] = Clip{copy, frames, sample_rate, channels};
  s_clip_bytes += bytes;
  return slot + 1;
}

void snes_mod_audio_unregister(int clip_id) {
  if (clip_id < 1 || clip_id > kSnesModAudioClips) return;
  ApuLockGuard lock;
  Clip& c = s_clips[clip_id - 1];
  if (!c.samples) return;
  // Voices on this clip are idled before the samples are freed; the id may be handed out again for
  // another clip.
  for (Voice& v : s_voices)
    if (v.clip_id == (uint32_t)clip_id) idle(v);
  s_clip_bytes -= (uint64_t)c.frames * c.channels * 2;
  free(c.samples);
  c = Clip{};
}

int snes_mod_audio_play(int clip_id, int gain_percent) {
  return start_voice(clip_id, gain_percent, false, 0, 0) != 0 ? 1 : 0;
}

uint32_t snes_mod_audio_play_voice(int clip_id, int gain_percent) {
  return start_voice(clip_id, gain_percent, false, 0, 0);
}

uint32_t snes_mod_audio_play_loop(int clip_id, int gain_percent, uint32_t loop_start, uint32_t loop_end) {
  return start_voice(clip_id, gain_percent, true, loop_start, loop_end);
}

int snes_mod_audio_set_voice_gain(uint32_t handle, int gain_percent) {
  ApuLockGuard lock;
  Voice* v = voice_of(handle);
  if (!v) return 0;
  v->gain = clamp(gain_percent, 0, 200);
  return 1;
}

int snes_mod_audio_set_voice_pitch(uint32_t handle, int pitch) {
  ApuLockGuard lock;
  Voice* v = voice_of(handle);
  if (!v) return 0;
  v->pitch = clamp(pitch, kMinPitch, kMaxPitch);
  return 1;
}

void snes_mod_audio_stop_voice(uint32_t handle) {
  ApuLockGuard lock;
  if (Voice* v = voice_of(handle)) idle(*v);
}

int snes_mod_audio_voice_active(uint32_t handle) {
  ApuLockGuard lock;
  return voice_of(handle) ? 1 : 0;
}

void snes_mod_audio_stop_all(void) {
  ApuLockGuard lock;
  for (Voice& v : s_voices) idle(v);
  s_replace_cursor = 0;
  s_reset_generation.fetch_add(1);
}

uint32_t snes_mod_audio_reset_generation(void) { return s_reset_generation.load(); }

void snes_mod_audio_mix(int16_t* out, int frames, int output_rate, int channels) {
  if (frames <= 0 || !out || output_rate < (int)kMinRate || output_rate > (int)kMaxRate ||
      (channels != 1 && channels != 2))
    return;
  bool any = false;
  for (const Voice& v : s_voices) any = any || v.clip_id != 0;
  if (!any) return;
  const bool stereo_out = channels == 2;
  for (int n = 0; n < frames; n++) {
    int16_t* frame = out + (size_t)n * (size_t)channels;
    // Sums are kept in 64 bits and clamped once after all voices, so 30000 + 10000 - 10000 gives
    // 30000 instead of losing the part above 32767 midway.
    int64_t left = frame[0];
    int64_t right = stereo_out ? frame[1] : 0;
    for (Voice& v : s_voices) {
      if (v.clip_id == 0) continue;
      const Clip* clip = clip_of(v.clip_id);
      const uint32_t i = (uint32_t)(v.position >> 32);
      if (!clip || (uint64_t)(v.position >> 32) >= clip->frames) {
        idle(v);
        continue;
      }
      const uint32_t f = (uint32_t)v.position;
      int32_t value;
      if (clip->channels == 2 && !stereo_out) {
        value = (interpolate(*clip, i, f, 0) + interpolate(*clip, i, f, 1)) / 2;
      } else {
        value = interpolate(*clip, i, f, 0);
        if (stereo_out) {
          const int32_t rv = interpolate(*clip, i, f, clip->channels == 2 ? 1 : 0);
          right += rv * v.gain / 100;
        }
      }
      left += value * v.gain / 100;

      // Source frames per output frame in 32.32 form: 22050 Hz into 44100 Hz is half a frame. The
      // shift by 10 below divides by the normal pitch of 1024, so a pitch of 2048 doubles the
      // step.
      const uint64_t step = ((uint64_t)clip->rate << 32) / (uint64_t)output_rate;
      const uint64_t pitch = v.pitch < 1 ? (uint64_t)kSnesModAudioPitchNormal : (uint64_t)v.pitch;
      const uint64_t advanced = v.position + ((pitch * step) >> 10);
      if (advanced < v.position) {  // the 64-bit position overflowed
        idle(v);
        continue;
      }
      v.position = advanced;
      const uint64_t whole = v.position >> 32;
      if (!v.loop) {
        if (whole >= clip->frames) idle(v);
      } else if (whole >= v.loop_end) {
        const uint64_t span = (uint64_t)(v.loop_end - v.loop_start) << 32;
        // Subtracting the loop's length keeps the overshoot and the fraction: in a loop from 100
        // to 200, position 200.5 becomes 100.5.
        v.position -= span;
        const uint64_t back = v.position >> 32;
        // One subtraction is not enough when the step exceeds the loop: from 100 to 102, position
        // 105 becomes 103, still outside, so the voice restarts at 100.
        if (back < v.loop_start || back >= v.loop_end) v.position = (uint64_t)v.loop_start << 32;
      }
    }
    frame[0] = clamp16(left);
    if (stereo_out) frame[1] = clamp16(right);
  }
}

}  // extern "C"

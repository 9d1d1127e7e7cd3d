// Audio output renderer. Everything but the output rate is guarded by the APU
// lock; the rate is set on the main thread and read on the audio thread, so it
// is a single atomic value.
#include "runtime/audio_output.h"

#include <atomic>

#include "game/host_services.h"
#include "runtime/apu_sync.h"
#include "runtime/machine_extras.h"
#include "snes/apu.h"
#include "snes/dsp.h"
#include "snes/msu1.h"
#include "snes/snes.h"

namespace {

// Serves both as the weight of the newest reading in the occupancy average and as the gain from
// occupancy error to playback speed.
constexpr double kEmaFactor = 0.05;
// With that gain, the limits are reached when the average is 10% off target (0.05 * 0.1 = 0.005).
constexpr double kRatioMin = 0.995;
constexpr double kRatioMax = 1.005;

std::atomic<double> s_render_output_rate{32040.0};
// Negative means no average yet: the next reading is taken as it is.
double s_render_occ_ema = -1.0;
// Fraction of a ring frame, from 0 to below 1, carried into the next block so that block edges
// stay continuous.
double s_render_phase = 0;
// 1 while the ring is being played, 0 while output waits for it to fill.
uint8_t s_render_priming = 0;
// Non-zero while the fade-in is still to be applied or under way.
uint8_t s_render_starved = 0;
int s_render_fade_pos = 0;
int s_render_fade_out = 0;
// Last resampled frame, from which the fade-out starts.
int16_t s_render_hold_l = 0, s_render_hold_r = 0;

uint8_t g_audio_fast_forward = 0;
// Calls of RtlAudioSetFastForward(0) that will still trim the ring.
int g_audio_recovery_frames = 0;
int g_audio_recovery_remaining = 0;
int16_t g_audio_recovery_anchor_l = 0, g_audio_recovery_anchor_r = 0;
int16_t g_audio_last_output_l = 0, g_audio_last_output_r = 0;

Dsp* live_dsp() { return g_snes && g_snes->apu ? g_snes->apu->dsp : nullptr; }

// Clamps first, because converting an out-of-range double to int16_t is undefined.
int16_t sat16(double v) {
  if (v < -32768.0) return -32768;
  if (v > 32767.0) return 32767;
  return (int16_t)v;
}

// Frames from the hold frame, fading it out over 64 frames, then silence.
void fill_from_hold(int16_t* out, int from, int to) {
  for (int i = from; i < to; i++) {
    int k = 0;
    // The counter outlives the call, so a fade may span blocks. Over 64 frames a hold of 6400
    // gives 6300, 6200 and so on down to 0.
    if (s_render_fade_out > 0) k = --s_render_fade_out;
    out[2 * i] = (int16_t)(s_render_hold_l * k / RTL_AUDIO_FADE_FRAMES);
    out[2 * i + 1] = (int16_t)(s_render_hold_r * k / RTL_AUDIO_FADE_FRAMES);
  }
  if (s_render_fade_out == 0) s_render_hold_l = s_render_hold_r = 0;
}

// Steps 2-8 of a block: out[0 .. frames) gets resampled frames, or while the
// ring is not primed the fade of the hold frame and silence.
void resample(Dsp* dsp, int16_t* out, int frames) {
  // Without a DSP nothing is available, so n below becomes 0 and dsp is not touched.
  const uint32_t avail = dsp ? dsp_available(dsp) : 0;
  if (s_render_priming) {
    // An average of 1000 and a reading of 1200 give 1010.
    s_render_occ_ema = s_render_occ_ema < 0 ? avail : s_render_occ_ema + (avail - s_render_occ_ema) * kEmaFactor;
  } else if (avail < RTL_AUDIO_TARGET_FRAMES || s_render_fade_out > 0) {
    fill_from_hold(out, 0, frames);
    audio_trace_on_output_priming(avail);
    return;
  } else {
    s_render_priming = 1;
    s_render_starved = 1;
    s_render_fade_pos = 0;
    s_render_occ_ema = avail;
  }
  // A ring above target gives a ratio above 1, which consumes frames faster and drains it back;
  // below target it slows down.
  double ratio = 1.0 + kEmaFactor * (s_render_occ_ema - RTL_AUDIO_TARGET_FRAMES) / RTL_AUDIO_TARGET_FRAMES;
  if (ratio < kRatioMin) ratio = kRatioMin;
  if (ratio > kRatioMax) ratio = kRatioMax;
  // Ring frames consumed per output frame: an output rate twice the ring's gives about 0.5.
  const double step = RTL_AUDIO_RING_RATE / s_render_output_rate.load() * ratio;

  int n;
  // Interpolation reads the frame at the last position and the one after it. With 4 frames, step
  // 0.5 and phase 0.25 the last position is 1.75, so 3 ring frames are needed.
  if ((double)avail >= (double)(int64_t)((frames - 1) * step + s_render_phase) + 2) {
    n = frames;
  } else if (avail < 2) {
    n = 0;
  } else {
    // Too few for a whole block: counts the outputs whose position stays at or below avail - 2.
    // With 10 available, phase 0 and step 0.5, that is 17; the last one reads frames 8 and 9.
    const double x = (double)avail - 2 - s_render_phase;
    if (x > 0) {
      const int64_t m = (int64_t)(x / step) + 1;
      n = m < frames ? (int)m : frames;
    } else {
      n = 0;
    }
  }

  for (int i = 0; i < n; i++) {
    // Computed from i rather than summed up, so rounding errors do not build up over the block.
    const double p = i * step + s_render_phase;
    const uint32_t k = (uint32_t)p;
    const double f = p - k;
    int16_t l0, r0, l1, r1;
    dsp_peek(dsp, k, &l0, &r0);
    dsp_peek(dsp, k + 1, &l1, &r1);
    int16_t l = sat16((double)(int64_t)(l0 + (l1 - l0) * f));
    int16_t r = sat16((double)(int64_t)(r0 + (r1 - r0) * f));
    if (s_render_starved) {
      // The gain starts at 0 and the position carries over between blocks.
      const int g = s_render_fade_pos < RTL_AUDIO_FADE_FRAMES ? s_render_fade_pos : RTL_AUDIO_FADE_FRAMES;
      l = (int16_t)(l * g / RTL_AUDIO_FADE_FRAMES);
      r = (int16_t)(r * g / RTL_AUDIO_FADE_FRAMES);
      if (s_render_fade_pos++ >= RTL_AUDIO_FADE_FRAMES - 1) s_render_starved = 0;
    }
    out[2 * i] = l;
    out[2 * i + 1] = r;
  }
  if (n > 0) {
    s_render_hold_l = out[2 * (n - 1)];
    s_render_hold_r = out[2 * (n - 1) + 1];
    // Drops only whole frames: an end position of 2.6 advances the ring by 2 and leaves phase 0.6.
    const double e = n * step + s_render_phase;
    const uint32_t whole = (uint32_t)e;
    dsp_advance(dsp, whole);
    s_render_phase = e - whole;
  }
  // Underflow: the rest of the block fades out from the hold frame, and playback then waits for
  // the ring to reach its target again and fades in.
  if (n < frames) {
    s_render_starved = 1;
    s_render_fade_pos = 0;
    s_render_priming = 0;
    s_render_phase = 0;
    s_render_fade_out = RTL_AUDIO_FADE_FRAMES;
    audio_trace_on_output_underflow(avail, (uint32_t)(frames - n));
    fill_from_hold(out, n, frames);
  }
}

}  // namespace

extern "C" {

void RtlRenderAudio(int16_t* out, int frames, int channels) {
  RtlApuLock();
  if (frames > 0 && out) resample(live_dsp(), out, frames);
  if (!out) frames = 0;
  msu1_mix(out, frames);
  snes_mod_audio_mix(out, frames, (int)(s_render_output_rate.load() + 0.5), channels);
  // The crossfade follows both mixers, so it blends the finished mix, and the last output saved
  // below is the frame really delivered.
  const int g = g_audio_recovery_remaining;
  if (frames > 0 && g > 0) {
    const int m = g < frames ? g : frames;
    for (int j = 0; j < m; j++) {
      // The weights add up to 128. From g = 128 they start at 1 and 127 and end at 128 and 0; a
      // block of 100 frames leaves g = 28, and the next one goes on at 101.
      const int wNew = 129 - g + j, wOld = g - 1 - j;
      out[2 * j] = (int16_t)((out[2 * j] * wNew + g_audio_recovery_anchor_l * wOld) / 128);
      out[2 * j + 1] = (int16_t)((out[2 * j + 1] * wNew + g_audio_recovery_anchor_r * wOld) / 128);
    }
    g_audio_recovery_remaining = g - m;
  }
  if (frames > 0) {
    g_audio_last_output_l = out[2 * (frames - 1)];
    g_audio_last_output_r = out[2 * (frames - 1) + 1];
  }
  RtlApuUnlock();
}

void RtlAudioSetFastForward(int on) {
  on = on ? 1 : 0;
  // Normal speed with no recovery pending needs no work and no lock.
  if (!on && !g_audio_fast_forward && g_audio_recovery_frames == 0) return;
  RtlApuLock();
  if (on && !g_audio_fast_forward) {
    g_audio_recovery_frames = 0;
    g_audio_recovery_remaining = 0;
  } else if (!on) {
    if (g_audio_fast_forward) {
      g_audio_recovery_frames = RTL_AUDIO_RECOVERY_CALLS;
      // Leaving fast forward blends from the last delivered frame into the new audio.
      g_audio_recovery_anchor_l = g_audio_last_output_l;
      g_audio_recovery_anchor_r = g_audio_last_output_r;
      g_audio_recovery_remaining = RTL_AUDIO_CROSSFADE_FRAMES;
    }
    if (g_audio_recovery_frames > 0) {
      Dsp* dsp = live_dsp();
      // Dropping frames makes a jump in the sound, so it restarts both the crossfade and the
      // recovery count. Recovery ends only after a full run of calls that drop nothing.
      const uint32_t dropped = dsp ? dsp_trimSamples(dsp, RTL_AUDIO_TARGET_FRAMES) : 0;
      if (dropped > 0) {
        audio_trace_on_fast_forward_discard(dropped, dsp_available(dsp));
        g_audio_recovery_anchor_l = g_audio_last_output_l;
        g_audio_recovery_anchor_r = g_audio_last_output_r;
        g_audio_recovery_remaining = RTL_AUDIO_CROSSFADE_FRAMES;
        g_audio_recovery_frames = RTL_AUDIO_RECOVERY_CALLS;
      } else {
        g_audio_recovery_frames--;
      }
    }
  }
  g_audio_fast_forward = (uint8_t)on;
  RtlApuUnlock();
}

void RtlSetAudioOutputRate(double rate) {
  // A rate out of range, or NaN, leaves the previous one in force.
  if (rate >= RTL_AUDIO_MIN_RATE && rate <= RTL_AUDIO_MAX_RATE) s_render_output_rate.store(rate);
}

double RtlAudioOutputRate(void) { return s_render_output_rate.load(); }

void rtl_audio_renderer_reset(void) {
  g_audio_fast_forward = 0;
  // Leaves the hold frame alone, so the current sound fades out instead of stopping dead. Neither
  // function takes the APU lock itself.
  rtl_audio_renderer_restart();
  g_audio_recovery_frames = 0;
  g_audio_recovery_remaining = 0;
  g_audio_recovery_anchor_l = g_audio_recovery_anchor_r = 0;
  g_audio_last_output_l = g_audio_last_output_r = 0;
}

void rtl_audio_renderer_restart(void) {
  s_render_phase = 0;
  s_render_occ_ema = -1.0;
  s_render_priming = 0;
  s_render_starved = 1;
  s_render_fade_pos = 0;
  s_render_fade_out = RTL_AUDIO_FADE_FRAMES;
}

void rtl_audio_renderer_state(RtlAudioRendererState* o) {
  o->occupancy_ema = s_render_occ_ema;
  o->phase = s_render_phase;
  o->priming = s_render_priming;
  o->starved = s_render_starved;
  o->fade_pos = s_render_fade_pos;
  o->fade_out = s_render_fade_out;
  o->hold_l = s_render_hold_l;
  o->hold_r = s_render_hold_r;
  o->fast_forward = g_audio_fast_forward;
  o->recovery_frames = g_audio_recovery_frames;
  o->recovery_remaining = g_audio_recovery_remaining;
  o->anchor_l = g_audio_recovery_anchor_l;
  o->anchor_r = g_audio_recovery_anchor_r;
  o->last_output_l = g_audio_last_output_l;
  o->last_output_r = g_audio_last_output_r;
}

uint32_t rtl_dsp_output_read_cursor(void) {
  RtlApuLock();
  Dsp* dsp = live_dsp();
  const uint32_t c = dsp ? dsp->ringRead : 0;
  RtlApuUnlock();
  return c;
}

uint32_t rtl_dsp_output_write_cursor(void) {
  RtlApuLock();
  const uint32_t c = dsp_output_ring_write(live_dsp());
  RtlApuUnlock();
  return c;
}

// Copies frames for a reader with its own cursor; the ring's read position does not move, so the
// renderer loses nothing.
uint32_t rtl_dsp_output_take(uint32_t* cursor, int16_t* out, uint32_t capacity) {
  if (!cursor || !out || capacity == 0) return 0;
  RtlApuLock();
  uint32_t n = 0;
  if (Dsp* dsp = live_dsp()) {
    // Both are running 32-bit counters, and the unsigned difference survives wraparound: write 5
    // and cursor 0xFFFFFFFE give 7.
    uint32_t pending = dsp->ringWrite - *cursor;
    if (pending > DSP_RING_FRAMES) {
      // Either overwritten already or a cursor from the future (a rewound
      // producer): continue from what the ring still holds.
      *cursor = dsp->ringWrite - ((int32_t)pending < 0 ? 0 : DSP_RING_FRAMES);
      // Now 0 for a cursor that was ahead, or a full ring for one that fell behind.
      pending = dsp->ringWrite - *cursor;
    }
    n = pending < capacity ? pending : capacity;
    for (uint32_t i = 0; i < n; i++) {
      // The mask works as a modulo only while DSP_RING_FRAMES is a power of two.
      const DspFrame& f = dsp->ring[(*cursor + i) & (DSP_RING_FRAMES - 1)];
      out[2 * i] = f.l;
      out[2 * i + 1] = f.r;
    }
    *cursor += n;
  }
  RtlApuUnlock();
  return n;
}

}  // extern "C"

// Shadow mixer and verifier. The verifier works on smoothed absolute levels
// decimated to one point per 64 samples; a window of 1,024 points (about two
// seconds) yields its level ratio and the best envelope correlation over small
// lags, which decide whether the shadow mix may be heard.
#include "snes/dsp_shadow.h"

#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "snes/dsp.h"

namespace {

// Each sample moves an envelope 0.75% of the way to the new level, a time constant of about 133
// samples or two stored points, so the later 1-in-64 decimation sees a smoothed curve.
constexpr float kEnvelopeRate = 0.0075f;
constexpr int kMaxLag = 56;
constexpr int kLagPoints = SHADOW_HISTORY_POINTS - kMaxLag;  // 968

double mean_of(const float (*h)[2], int ch, int from, int count) {
  double s = 0;
  for (int i = 0; i < count; i++) s += h[from + i][ch];
  return s / count;
}

// The largest mean correlation of the two channels over lags 0, 2, ..., 56
// (shadow points lagging the hardware ones); 0 when no lag can be measured.
double best_correlation(const ShadowVerifier* v) {
  double best = 0;
  bool any = false;
  for (int d = 0; d <= kMaxLag; d += 2) {
    double total = 0;
    int counted = 0;
    for (int ch = 0; ch < 2; ch++) {
      // The hardware window stays at points 56 to 1023 while the shadow window starts at 56 - d.
      // Every lag therefore compares the same 968 pairs, and at d = 56 the shadow index still
      // begins at 0.
      const double mh = mean_of(v->hardwareHistory, ch, kMaxLag, kLagPoints);
      const double ms = mean_of(v->shadowHistory, ch, kMaxLag - d, kLagPoints);
      double sxy = 0, sxx = 0, syy = 0;
      for (int j = 0; j < kLagPoints; j++) {
        const double x = v->hardwareHistory[kMaxLag + j][ch] - mh;
        const double y = v->shadowHistory[kMaxLag + j - d][ch] - ms;
        sxy += x * y;
        sxx += x * x;
        syy += y * y;
      }
      // A channel that is flat on either side has no shape and would divide by nearly zero.
      // Leaving it out of the count also keeps it from pulling down the other channel's result.
      if (sxx > 1e-12 && syy > 1e-12) {
        total += sxy / sqrt(sxx * syy);
        counted++;
      }
    }
    if (!counted) continue;
    const double value = total / counted;
    // The first measured lag replaces the initial 0 even when negative, so mixes that only
    // anticorrelate give a negative result and not 0.
    if (!any || value > best) best = value;
    any = true;
  }
  return any ? best : 0.0;
}

int clamp_trunc(float x) {
  // The limits are tested before the cast because converting an out-of-range float to int is
  // undefined in C++. In-range values truncate toward zero: -1.9 becomes -1.
  if (x <= -32768.0f) return -32768;
  if (x >= 32767.0f) return 32767;
  return (int)x;
}

}  // namespace

extern "C" {

void shadow_verifier_init(ShadowVerifier* v) {
  memset(v, 0, sizeof *v);
  // Neither of these may stay zero: a zero gain would silence the shadow mix, and a zero window
  // count would never grow when doubled.
  v->gain = 1.0f;
  v->requiredWindows = 1;
}

DspShadow* dsp_shadow_create(void) {
  const char* env = getenv("CORVANE_AUDIO_SHADOW");
  if (!env || strcmp(env, "0") == 0) return nullptr;
  DspShadow* s = (DspShadow*)calloc(1, sizeof(DspShadow));
  if (!s) return nullptr;
  shadow_verifier_init(&s->verifier);
  s->armed = 1;
  fprintf(stderr,
          "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on divergence)\n");
  return s;
}

void dsp_shadow_free(DspShadow* shadow) { free(shadow); }

// Smooths each sample, stores every 64th envelope and judges once 1,024 points are in. Windows do
// not overlap, but the envelopes run on from one to the next.
int shadow_verifier_judge(ShadowVerifier* v, float hl, float hr, float sl, float sr) {
  const float in[4] = {hl, hr, sl, sr};
  for (int i = 0; i < 4; i++) v->envelopes[i] += (fabsf(in[i]) - v->envelopes[i]) * kEnvelopeRate;
  if (++v->decimation < SHADOW_DECIMATION) return 0;
  v->decimation = 0;
  if (v->historyCount >= SHADOW_HISTORY_POINTS) v->historyCount = 0;
  v->hardwareHistory[v->historyCount][0] = v->envelopes[0];
  v->hardwareHistory[v->historyCount][1] = v->envelopes[1];
  v->shadowHistory[v->historyCount][0] = v->envelopes[2];
  v->shadowHistory[v->historyCount][1] = v->envelopes[3];
  if (++v->historyCount < SHADOW_HISTORY_POINTS) return 0;

  const int n = SHADOW_HISTORY_POINTS;
  const double mL = mean_of(v->hardwareHistory, 0, 0, n), mR = mean_of(v->hardwareHistory, 1, 0, n);
  const double level = (mL + mR) / 2;
  // Below 0.002 of full scale, about 65 of 32,768, a window says nothing useful. It is dropped
  // without touching strikes or streak, which also keeps near-zero levels out of the division
  // below.
  if (level < 0.002) {
    v->historyCount = 0;
    return 0;
  }
  const double ratio =
      ((mean_of(v->shadowHistory, 0, 0, n) + mean_of(v->shadowHistory, 1, 0, n)) / 2) / level;
  double spread = 0;
  for (int i = 0; i < n; i++) {
    const double dl = v->hardwareHistory[i][0] - mL, dr = v->hardwareHistory[i][1] - mR;
    spread += dl * dl + dr * dr;
  }
  // A steady tone has no envelope movement to correlate, so it counts as a perfect match and the
  // level ratio alone decides.
  const double correlation = spread / n <= 1e-10 ? 1.0 : best_correlation(v);
  v->historyCount = 0;
  v->lastCorrelation = (float)correlation;
  v->lastRatio = (float)ratio;

  // A well-correlated window whose level is more than 15% off is used for calibration and gets no
  // verdict. At most six windows are spent this way; others fall through to the verdict even
  // before calibration.
  if (!v->calibrated && correlation >= 0.7 && ratio >= 0.2 && ratio <= 5.0 && (ratio < 0.85 || ratio > 1.15) &&
      v->calibrationCount <= 5) {
    // Samples 3 to 5 overwrite slots 0 to 2, so from the third sample on each attempt tests the
    // three latest ratios.
    const uint32_t slot = v->calibrationCount < 3 ? v->calibrationCount : v->calibrationCount - 3;
    v->calibrationRatios[slot] = (float)ratio;
    v->calibrationCount++;
    if (v->calibrationCount >= 3) {
      const double a = ((double)v->calibrationRatios[0] + v->calibrationRatios[1] + v->calibrationRatios[2]) / 3;
      bool close = a > 0;
      // All three must lie within 10% of their mean: 0.48, 0.50 and 0.52 pass, being at most 4%
      // off 0.50.
      for (int i = 0; i < 3 && close; i++) close = fabs(v->calibrationRatios[i] / a - 1) < 0.1;
      if (close) {
        // Dividing by the mean ratio cancels the offset: gain 1 with a ratio of 0.5 becomes 2. A
        // ratio of 0.2 would ask for 5 and is held at 4.
        double g = v->gain / a;
        if (g < 0.25) g = 0.25;
        if (g > 4.0) g = 4.0;
        v->gain = (float)g;
        v->calibrated = 1;
        v->strikes = 0;
      }
    }
    return 0;
  }

  const bool inRange = ratio >= 0.55 && ratio <= 1.6;
  const bool good = inRange && correlation >= 0.5;
  // Approval is sticky: a bad window adds a strike and a good one removes one. Bad, bad, good,
  // bad, bad counts 1, 2, 1, 2, 3 and ends it.
  if (v->approved) {
    if (good) {
      if (v->strikes > 0) v->strikes--;
    } else if (++v->strikes >= 3) {
      snprintf(v->message, sizeof v->message,
               "shadow/canon correlation %.2f, level ratio %.2f (driver variant or unsupported feature)", correlation,
               ratio);
      v->approved = 0;
      v->goodStreak = 0;
      v->strikes = 0;
      // Each loss of approval doubles the unbroken run of good windows needed to regain it: 1, 2,
      // 4, 8, then 16 at most.
      v->requiredWindows = v->requiredWindows * 2 > 16 ? 16 : v->requiredWindows * 2;
      v->degradations++;
    }
  } else if (good) {
    if (++v->goodStreak >= v->requiredWindows) {
      v->approved = 1;
      v->strikes = 0;
    }
  } else {
    v->goodStreak = 0;
  }
  v->suspect = (correlation < 0.5 && inRange) ? 1 : 0;
  return good ? 1 : 2;
}

// The hardware mix is written first, so each path without approval leaves it in place. The shadow
// is mixed and judged even while unapproved, which is how it can earn approval.
void dsp_shadow_process(DspShadow* shadow, const Dsp* dsp, int hl, int hr, int* out_l, int* out_r) {
  *out_l = hl;
  *out_r = hr;
  if (!shadow || !shadow->armed) return;
  float sumL = 0, sumR = 0;
  for (const DspVoice& vc : dsp->voices) {
    float x;
    if (vc.useNoise) {
      x = dsp->noiseSample;
    } else {
      // The top four bits of the counter pick the sample and the next eight give the fraction:
      // $1800 yields i = 1 and t = 0.5.
      const int i = vc.counter >> 12;
      const float t = (float)((vc.counter >> 4) & 0xFF) / 256.0f;
      const float p0 = vc.decodeBuffer[i + 1], p1 = vc.decodeBuffer[i + 2], p2 = vc.decodeBuffer[i + 3];
      const float p3 = p2;
      // The curve runs from p1 / 2 at t = 0 to p2 / 2 at t = 1. That half is made up by dividing
      // the volumes by 64 below instead of 128.
      x = 0.25f * (2 * p1 + (p2 - p0) * t + (2 * p0 - 5 * p1 + 4 * p2 - p3) * t * t +
                   (-p0 + 3 * p1 - 3 * p2 + p3) * t * t * t);
    }
    const float w = (float)vc.gain * (1.0f / 2048.0f) * x;
    sumL += w * vc.volumeL / 64.0f;
    sumR += w * vc.volumeR / 64.0f;
  }
  ShadowVerifier* v = &shadow->verifier;
  // The gain goes in before judging, so the verifier measures the same level that would be heard.
  const float sl = (dsp->masterVolumeL / 128.0f) * v->gain * sumL;
  const float sr = (dsp->masterVolumeR / 128.0f) * v->gain * sumR;
  shadow_verifier_judge(v, hl / 32768.0f, hr / 32768.0f, sl / 32768.0f, sr / 32768.0f);
  if (v->message[0]) {
    fprintf(stderr, "[audio] SNES S-DSP shadow DEGRADED: %s\n", v->message);
    v->message[0] = 0;
  }
  // Approval is read after the judge call, so a verdict takes effect on the very sample that
  // closes the window.
  if (shadow->armed && v->approved) {
    *out_l = clamp_trunc(sl);
    *out_r = clamp_trunc(sr);
  }
}

void dsp_shadow_verify_brr(void) {}
void dsp_shadow_verify_echo(void) {}

}  // extern "C"

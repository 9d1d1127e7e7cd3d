// The S-DSP's optional floating-point shadow mixer and its verifier. The shadow
// re-mixes the eight voices with cubic interpolation and no integer clamping; the
// verifier compares its loudness envelope with the hardware mix over windows of
// 65,536 samples and lets the shadow replace the hardware main mix only while it
// approves. Exists only when CORVANE_AUDIO_SHADOW is set (and not "0").
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct Dsp Dsp;

#define SHADOW_HISTORY_POINTS 1024
#define SHADOW_DECIMATION 64
#define SHADOW_MESSAGE_CAPACITY 160

typedef struct ShadowVerifier {
  float envelopes[4];  // hardware L, R, shadow L, R (1.0 = full scale)
  float hardwareHistory[SHADOW_HISTORY_POINTS][2];
  float shadowHistory[SHADOW_HISTORY_POINTS][2];
  uint32_t historyCount;
  uint32_t decimation;
  uint32_t strikes;
  float gain;
  uint8_t calibrated;
  float calibrationRatios[3];
  uint32_t calibrationCount;
  uint8_t approved;
  uint32_t requiredWindows;
  uint32_t goodStreak;
  uint64_t degradations;
  char message[SHADOW_MESSAGE_CAPACITY];
  float lastCorrelation;
  float lastRatio;
  uint8_t suspect;
} ShadowVerifier;

typedef struct DspShadow {
  ShadowVerifier verifier;
  uint32_t armed;
} DspShadow;

// Null when CORVANE_AUDIO_SHADOW is unset or exactly "0", or memory runs out.
DspShadow* dsp_shadow_create(void);
void dsp_shadow_free(DspShadow* shadow);
void shadow_verifier_init(ShadowVerifier* verifier);
// Called once per sample with the hardware main mix (before echo); out_l and
// out_r receive the mix to use. They may alias hl and hr's storage.
void dsp_shadow_process(DspShadow* shadow, const Dsp* dsp, int hl, int hr, int* out_l, int* out_r);
// One sample in units of full scale: 0 no verdict yet, 1 a good window, 2 a bad one.
int shadow_verifier_judge(ShadowVerifier* v, float hl, float hr, float sl, float sr);
void dsp_shadow_verify_brr(void);
void dsp_shadow_verify_echo(void);

#ifdef __cplusplus
}
#endif

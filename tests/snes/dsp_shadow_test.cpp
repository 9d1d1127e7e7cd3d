// Shadow mixer and verifier: creation by environment, verdicts on synthetic
// envelopes, calibration, withdrawal and re-approval, and the bit-exact first window.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

#include "snes/dsp.h"
#include "snes/dsp_shadow.h"

namespace {

constexpr int kWindow = SHADOW_HISTORY_POINTS * SHADOW_DECIMATION;  // 65,536 samples
constexpr double kTwoPi = 6.283185307179586;

struct Verifier {
  std::unique_ptr<ShadowVerifier> v{new ShadowVerifier};
  long t = 0;  // running sample clock, so modulations continue across windows
  Verifier() { shadow_verifier_init(v.get()); }

  // Feeds one window of levels (the signals are their own envelopes: positive,
  // slowly varying) and returns the verdict that ended it.
  int window(const std::function<double(long)>& hw, const std::function<double(long)>& sh) {
    int verdict = 0;
    for (int i = 0; i < kWindow; i++, t++) {
      const float h = (float)hw(t), s = (float)sh(t);
      const int r = shadow_verifier_judge(v.get(), h, h, s, s);
      if (r) verdict = r;
    }
    return verdict;
  }
};

double level(long) { return 0.3; }
double wave(long t) { return 0.3 + 0.2 * sin(kTwoPi * t / kWindow); }
double anti_wave(long t) { return 0.3 - 0.2 * sin(kTwoPi * t / kWindow); }

TEST(ShadowCreate, EnvironmentDecides) {
  struct Case {
    const char* value;  // null: unset
    bool shadow;
  } cases[] = {{nullptr, false}, {"0", false}, {"00", true}, {"1", true}};
  for (const Case& c : cases) {
    if (c.value) setenv("CORVANE_AUDIO_SHADOW", c.value, 1);
    else unsetenv("CORVANE_AUDIO_SHADOW");
    testing::internal::CaptureStderr();
    DspShadow* s = dsp_shadow_create();
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(s != nullptr, c.shadow) << (c.value ? c.value : "(unset)");
    if (s) {
      EXPECT_EQ(s->armed, 1u);
      EXPECT_EQ(s->verifier.gain, 1.0f);
      EXPECT_EQ(s->verifier.requiredWindows, 1u);
      EXPECT_EQ(err,
                "[audio] SNES S-DSP shadow mixer ARMED (verified-enhancement; reverts to hardware mix on "
                "divergence)\n");
    }
    dsp_shadow_free(s);
    std::vector<uint8_t> ram(65536);
    Dsp* dsp = dsp_init(ram.data());
    EXPECT_EQ(dsp->shadow != nullptr, c.shadow);
    dsp_free(dsp);
  }
  unsetenv("CORVANE_AUDIO_SHADOW");
}

TEST(ShadowVerifier, MatchingMixIsApprovedAfterOneWindow) {
  Verifier f;
  EXPECT_EQ(f.window(wave, wave), 1);
  EXPECT_TRUE(f.v->approved);
  EXPECT_NEAR(f.v->lastCorrelation, 1.0, 1e-4);
  EXPECT_NEAR(f.v->lastRatio, 1.0, 1e-4);
}

TEST(ShadowVerifier, ConstantEnvelopeGivesCorrelationOne) {
  Verifier f;
  f.window(level, level);  // the envelopes settle
  // Only the ratio decides: 1.1 is good, 1.7 (not offered for calibration once
  // calibrated) is bad.
  EXPECT_EQ(f.window(level, [](long) { return 0.3 * 1.1; }), 1);
  EXPECT_FLOAT_EQ(f.v->lastCorrelation, 1.0f);
  EXPECT_NEAR(f.v->lastRatio, 1.1, 1e-3);
  f.v->calibrated = 1;
  EXPECT_EQ(f.window(level, [](long) { return 0.3 * 1.7; }), 2);
  EXPECT_FLOAT_EQ(f.v->lastCorrelation, 1.0f);
}

TEST(ShadowVerifier, SilenceNeverCounts) {
  Verifier f;
  for (int w = 0; w < 3; w++) EXPECT_EQ(f.window([](long) { return 0.001; }, wave), 0);
  EXPECT_FALSE(f.v->approved);
  EXPECT_EQ(f.v->calibrationCount, 0u);
}

TEST(ShadowVerifier, CalibrationThenRatioHalfIsBad) {
  Verifier f;
  auto half = [](long t) { return 0.5 * wave(t); };
  for (int w = 0; w < 3; w++) EXPECT_EQ(f.window(wave, half), 0) << w;  // offered for calibration
  EXPECT_TRUE(f.v->calibrated);
  EXPECT_NEAR(f.v->gain, 2.0, 1e-3);
  EXPECT_EQ(f.window(wave, half), 2);  // calibrated: judged, and out of range
  // A ratio of 1.5 with full correlation is good once calibrated.
  EXPECT_EQ(f.window(wave, [](long t) { return 1.5 * wave(t); }), 1);
}

TEST(ShadowVerifier, ModerateCorrelationIsJudgedBeforeCalibration) {
  // Shadow shares 60 % of the hardware modulation: correlation about 0.6, below
  // the calibration threshold, ratio 1.5 in range: a good window.
  Verifier f;
  auto part = [](long t) {
    const double x = kTwoPi * t / kWindow;
    return 1.5 * (0.3 + 0.2 * (0.6 * sin(x) + 0.8 * sin(5 * x + 1.0)));
  };
  EXPECT_EQ(f.window(wave, part), 1);
  EXPECT_GT(f.v->lastCorrelation, 0.5);
  EXPECT_LT(f.v->lastCorrelation, 0.7);
  EXPECT_FALSE(f.v->calibrated);
}

TEST(ShadowVerifier, WithdrawalDoublesTheRequiredWindows) {
  Verifier f;
  uint32_t expect_required = 1;
  for (int round = 1; round <= 5; round++) {
    for (uint32_t k = 0; k < expect_required; k++) {
      EXPECT_FALSE(f.v->approved) << round << " " << k;
      EXPECT_EQ(f.window(wave, wave), 1);
    }
    EXPECT_TRUE(f.v->approved) << round;
    for (int k = 0; k < 3; k++) EXPECT_EQ(f.window(wave, anti_wave), 2);
    EXPECT_TRUE(f.v->suspect);
    EXPECT_FALSE(f.v->approved);
    EXPECT_EQ(f.v->degradations, (uint64_t)round);
    EXPECT_EQ(std::string(f.v->message).rfind("shadow/canon correlation -", 0), 0u) << f.v->message;
    EXPECT_NE(std::string(f.v->message).find("level ratio 1.00 (driver variant or unsupported feature)"),
              std::string::npos);
    f.v->message[0] = 0;
    expect_required = std::min<uint32_t>(expect_required * 2, 16);
    EXPECT_EQ(f.v->requiredWindows, expect_required);
  }
  EXPECT_EQ(f.v->requiredWindows, 16u);
  // A bad window during a streak restarts it.
  f.window(wave, wave);
  f.window(wave, anti_wave);
  EXPECT_EQ(f.v->goodStreak, 0u);
}

// With the shadow armed the output equals the hardware mix for the whole first
// window (no verdict yet).
TEST(ShadowMix, FirstWindowIsTheHardwareMixBitForBit) {
  std::vector<uint8_t> ram_a(65536), ram_b(65536);
  auto setup = [](std::vector<uint8_t>& ram, Dsp* d) {
    ram[0x200] = 0x00;
    ram[0x201] = 0x03;
    ram[0x202] = 0x00;
    ram[0x203] = 0x03;
    ram[0x300] = 0xB3;
    for (int i = 1; i <= 8; i++) ram[0x300 + i] = (uint8_t)(0x17 * i);
    const uint8_t regs[][2] = {{0x6C, 0x20}, {0x0C, 0x7F}, {0x1C, 0x60}, {0x5D, 0x02}, {0x00, 0x7F},
                               {0x01, 0x40}, {0x02, 0x34}, {0x03, 0x07}, {0x05, 0x00}, {0x07, 0x7F},
                               {0x4C, 0x01}};
    for (const auto& r : regs) dsp_write(d, r[0], r[1]);
  };
  unsetenv("CORVANE_AUDIO_SHADOW");
  Dsp* hw = dsp_init(ram_a.data());
  setenv("CORVANE_AUDIO_SHADOW", "1", 1);
  testing::internal::CaptureStderr();
  Dsp* sh = dsp_init(ram_b.data());
  testing::internal::GetCapturedStderr();
  unsetenv("CORVANE_AUDIO_SHADOW");
  ASSERT_EQ(hw->shadow, nullptr);
  ASSERT_NE(sh->shadow, nullptr);
  dsp_reset(hw);
  dsp_reset(sh);
  setup(ram_a, hw);
  setup(ram_b, sh);
  bool any = false;
  for (int i = 0; i < kWindow - 64; i++) {
    dsp_cycle(hw);
    dsp_cycle(sh);
    int16_t al, ar, bl, br;
    dsp_peek(hw, 0, &al, &ar);
    dsp_peek(sh, 0, &bl, &br);
    ASSERT_EQ(al, bl) << i;
    ASSERT_EQ(ar, br) << i;
    any = any || al != 0;
    dsp_advance(hw, 1);
    dsp_advance(sh, 1);
  }
  EXPECT_TRUE(any);
  EXPECT_FALSE(sh->shadow->verifier.approved);
  dsp_free(hw);
  dsp_free(sh);
}

}  // namespace

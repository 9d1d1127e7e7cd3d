// The audio output renderer against the live machine's S-DSP ring: priming,
// fade-in, the ratio control loop, output rates, underflow with its fade-out,
// fast-forward recovery with the cross-fade, and the frame's 534 produced frames.
#include <gtest/gtest.h>

#include <vector>

#include <cstdlib>

#include "runtime/audio_output.h"
#include "snes/msu1.h"
#include "tests/support/test_support.h"
#include "snes/dsp.h"
#include "tests/runtime/runtime_fixture.h"

using rtltest::Session;

namespace {

struct Audio : Session {
  Dsp* dsp = nullptr;
  Audio() {
    dsp = apu()->dsp;
    RtlSetAudioOutputRate(32040);
    RtlAudioSetFastForward(0);
    RtlApuLock();
    dsp->ringRead = dsp->ringWrite = 0;
    rtl_audio_renderer_reset();
    RtlApuUnlock();
    // A reset leaves a 64-frame fade-out pending; play it out on the empty ring.
    render(64);
  }
  ~Audio() {
    RtlAudioSetFastForward(0);
    RtlSetAudioOutputRate(32040);
    RtlApuLock();
    rtl_audio_renderer_reset();
    RtlApuUnlock();
  }
  // Appends n frames as the S-DSP would (value(k) for the k-th frame pushed).
  void push(uint32_t n, int16_t l, int16_t r) {
    for (uint32_t i = 0; i < n; i++) {
      ASSERT_LT(dsp_available(dsp), (uint32_t)DSP_RING_FRAMES);
      dsp->ring[dsp->ringWrite & (DSP_RING_FRAMES - 1)] = {l, r};
      dsp->ringWrite++;
    }
  }
  void push_ramp(uint32_t n) {
    for (uint32_t i = 0; i < n; i++) {
      const int16_t v = (int16_t)(dsp->ringWrite & 0x3FFF);
      dsp->ring[dsp->ringWrite & (DSP_RING_FRAMES - 1)] = {v, (int16_t)-v};
      dsp->ringWrite++;
    }
  }
  std::vector<int16_t> render(int frames) {
    std::vector<int16_t> out(2 * frames, 0x5555);
    RtlRenderAudio(out.data(), frames, 2);
    return out;
  }
  RtlAudioRendererState state() {
    RtlAudioRendererState s;
    rtl_audio_renderer_state(&s);
    return s;
  }
  // Ring frames one block consumes.
  uint32_t consumed_by(int frames) {
    const uint32_t before = dsp->ringRead;
    render(frames);
    return dsp->ringRead - before;
  }
};

TEST(AudioRender, SilentWhilePriming) {
  Audio a;
  a.push(2135, 1000, -1000);
  for (int k = 0; k < 3; k++) {
    EXPECT_EQ(a.render(256), std::vector<int16_t>(512, 0));
    EXPECT_EQ(a.state().priming, 0);
  }
  EXPECT_EQ(dsp_available(a.dsp), 2135u);  // nothing consumed
}

TEST(AudioRender, FadeInAfterPriming) {
  Audio a;
  a.push(2136, 1000, -1000);
  std::vector<int16_t> out = a.render(128);
  EXPECT_EQ(a.state().priming, 1);
  for (int j = 0; j < 128; j++) {
    const int expect = j < 64 ? 1000 * j / 64 : 1000;
    EXPECT_EQ(out[2 * j], expect) << j;
    EXPECT_EQ(out[2 * j + 1], -expect) << j;
  }
  EXPECT_EQ(out[2 * 63], 984);  // 63/64 at the 64th frame
  EXPECT_EQ(a.state().starved, 0);
}

TEST(AudioRender, RatioFollowsTheOccupancy) {
  struct Case {
    uint32_t waiting;  // at priming: the first average
    double ratio;
  } cases[] = {{2136, 1.0}, {2350, 1.005}, {4000, 1.005}, {2200, 1 + 0.05 * 64 / 2136.0}};
  for (const Case& c : cases) {
    Audio a;
    a.push(c.waiting, 100, 100);
    const uint32_t used = a.consumed_by(1000);
    EXPECT_NEAR(used, 1000 * c.ratio, 1.0) << c.waiting;
  }
  // Below the target the loop slows down to its limit of 0.995.
  Audio a;
  a.push(2136, 100, 100);
  a.consumed_by(2000);  // 136 left
  for (int k = 0; k < 8; k++) {
    a.push(a.consumed_by(100) + 0, 100, 100);  // keep about 136 waiting
  }
  a.push(1000, 100, 100);
  // The average is now far below 1,922 frames: ratio 0.995.
  const uint32_t used = a.consumed_by(800);
  EXPECT_NEAR(used, 800 * 0.995, 1.0);
}

TEST(AudioRender, OutputRate48kAdvancesTheRingByPoint6675) {
  Audio a;
  RtlSetAudioOutputRate(48000);
  a.push_ramp(2136);
  const std::vector<int16_t> out = a.render(1000);
  EXPECT_EQ(a.dsp->ringRead, 667u);
  EXPECT_NEAR(a.state().phase, 0.5, 1e-9);
  // Linear interpolation of the ramp (past the fade-in).
  for (int j : {100, 101, 999}) EXPECT_EQ(out[2 * j], (int)(j * 0.6675)) << j;
}

TEST(AudioRender, OutputRateLimits) {
  struct Case {
    double rate;
    double after;
  } cases[] = {{7999, 32040}, {8000, 8000}, {192000, 192000}, {192001, 32040}, {44100, 44100}};
  for (const Case& c : cases) {
    RtlSetAudioOutputRate(32040);
    RtlSetAudioOutputRate(c.rate);
    EXPECT_EQ(RtlAudioOutputRate(), c.after) << c.rate;
  }
  RtlSetAudioOutputRate(32040);
}

TEST(AudioRender, UnderflowFadesTheLastFrameAndPrimesAgain) {
  Audio a;
  a.push(2136, 1000, -1000);
  a.render(2036);  // 100 left
  ASSERT_EQ(dsp_available(a.dsp), 100u);
  const std::vector<int16_t> out = a.render(512);
  for (int j = 0; j < 99; j++) ASSERT_EQ(out[2 * j], 1000) << j;
  for (int k = 0; k < 64; k++) {
    EXPECT_EQ(out[2 * (99 + k)], 1000 * (63 - k) / 64) << k;
    EXPECT_EQ(out[2 * (99 + k) + 1], -1000 * (63 - k) / 64) << k;
  }
  for (int j = 99 + 64; j < 512; j++) ASSERT_EQ(out[2 * j], 0) << j;
  EXPECT_EQ(a.state().priming, 0);
  EXPECT_EQ(a.state().hold_l, 0);
  // The next block waits for the ring to fill again.
  a.push(1000, 1000, -1000);
  EXPECT_EQ(a.render(256), std::vector<int16_t>(512, 0));
  EXPECT_EQ(a.state().priming, 0);
}

TEST(AudioRender, FastForwardRecoveryDropsTheBacklogAndCrossFades) {
  Audio a;
  a.push(2136, 500, -500);
  a.render(200);
  EXPECT_EQ(a.state().last_output_l, 500);
  RtlAudioSetFastForward(1);
  a.push(8000 - dsp_available(a.dsp), 2000, -2000);
  ASSERT_EQ(dsp_available(a.dsp), 8000u);
  RtlAudioSetFastForward(0);
  EXPECT_EQ(dsp_available(a.dsp), 2136u);  // 5,864 dropped at once
  EXPECT_EQ(a.state().recovery_frames, 30);
  EXPECT_EQ(a.state().recovery_remaining, 128);
  const std::vector<int16_t> out = a.render(256);
  for (int j = 0; j < 128; j++) {
    EXPECT_EQ(out[2 * j], (2000 * (1 + j) + 500 * (127 - j)) / 128) << j;
    EXPECT_EQ(out[2 * j + 1], (-2000 * (1 + j) - 500 * (127 - j)) / 128) << j;
  }
  for (int j = 128; j < 256; j++) ASSERT_EQ(out[2 * j], 2000) << j;

  // The window counts down while nothing needs trimming, and every effective
  // trim restarts it.
  RtlAudioSetFastForward(0);
  EXPECT_EQ(a.state().recovery_frames, 29);
  a.push(3000, 2000, -2000);
  RtlAudioSetFastForward(0);
  EXPECT_EQ(dsp_available(a.dsp), 2136u);
  EXPECT_EQ(a.state().recovery_frames, 30);
  for (int k = 0; k < 30; k++) RtlAudioSetFastForward(0);
  EXPECT_EQ(a.state().recovery_frames, 0);
  a.push(3000, 2000, -2000);
  RtlAudioSetFastForward(0);  // window over: nothing trimmed
  EXPECT_EQ(dsp_available(a.dsp), 2136u + 3000u);
  // Entering fast-forward cancels a cross-fade in progress.
  RtlAudioSetFastForward(1);
  RtlAudioSetFastForward(0);
  RtlAudioSetFastForward(1);
  EXPECT_EQ(a.state().recovery_remaining, 0);
  EXPECT_EQ(a.state().recovery_frames, 0);
}

TEST(AudioRender, ResetRestartsWithAFadeOutOfTheHold) {
  Audio a;
  a.push(3000, 800, 800);
  a.render(300);
  RtlApuLock();
  rtl_audio_renderer_reset();
  RtlApuUnlock();
  const RtlAudioRendererState s = a.state();
  EXPECT_EQ(s.priming, 0);
  EXPECT_EQ(s.starved, 1);
  EXPECT_EQ(s.fade_out, 64);
  EXPECT_EQ(s.occupancy_ema, -1.0);
  // The fade-out runs before priming can succeed again.
  const std::vector<int16_t> out = a.render(64);
  EXPECT_EQ(out[0], 800 * 63 / 64);
  EXPECT_EQ(out[2 * 63], 0);
  EXPECT_EQ(a.render(64)[0], 0);  // now primed: the fade-in starts at 0
  EXPECT_EQ(a.state().priming, 1);
}

TEST(AudioRender, MsuTrackIsMixedOnTop) {
  Audio a;
  vtest::TempDir dir;
  std::vector<uint8_t> track = {'M', 'S', 'U', '1', 0, 0, 0, 0};
  for (int i = 0; i < 600; i++) {
    const int16_t l = 300, r = -300;
    track.insert(track.end(), {(uint8_t)l, (uint8_t)(l >> 8), (uint8_t)r, (uint8_t)((uint16_t)r >> 8)});
  }
  ASSERT_TRUE(vtest::write_file(dir.file("pack-4.pcm"), track.data(), track.size()));
  setenv("CORVANE_MSU1", dir.file("pack").c_str(), 1);
  testing::internal::CaptureStdout();
  msu1_init();
  testing::internal::GetCapturedStdout();
  msu1_write(0x2004, 4);
  msu1_write(0x2005, 0);
  msu1_write(0x2007, 0x01);
  a.push(2136, 1000, 1000);
  const std::vector<int16_t> out = a.render(256);
  EXPECT_EQ(out[2 * 100], 1300);
  EXPECT_EQ(out[2 * 100 + 1], 700);
  EXPECT_EQ(out[0], 300);  // the fade-in applies to the S-DSP frames only
  msu1_shutdown();
  unsetenv("CORVANE_MSU1");
}

TEST(AudioFrame, OneFrameProducesFiveHundredThirtyFourFrames) {
  Audio a;
  RtlRunFrame(0);  // the timeline starts
  for (int k = 0; k < 3; k++) {
    const uint32_t before = dsp_output_ring_write(a.dsp);
    RtlRunFrame(0);
    EXPECT_EQ(dsp_output_ring_write(a.dsp) - before, 534u) << k;
  }
}

TEST(AudioTap, TakeCopiesWithoutConsuming) {
  Audio a;
  a.push_ramp(10);
  uint32_t cursor = 0;
  int16_t buf[2 * 4];
  EXPECT_EQ(rtl_dsp_output_take(&cursor, buf, 4), 4u);
  EXPECT_EQ(buf[2], 1);
  EXPECT_EQ(buf[3], -1);
  EXPECT_EQ(cursor, 4u);
  EXPECT_EQ(rtl_dsp_output_read_cursor(), 0u);
  EXPECT_EQ(rtl_dsp_output_write_cursor(), 10u);
  int16_t big[2 * 16];
  EXPECT_EQ(rtl_dsp_output_take(&cursor, big, 16), 6u);
  EXPECT_EQ(rtl_dsp_output_take(&cursor, big, 16), 0u);
  // A cursor the producer has lapped restarts at the oldest frame still held.
  a.push_ramp(DSP_RING_FRAMES - 10);
  dsp_advance(a.dsp, 5000);
  a.push_ramp(5000);
  uint32_t stale = 0;
  EXPECT_EQ(rtl_dsp_output_take(&stale, big, 16), 16u);
  EXPECT_EQ(stale, a.dsp->ringWrite - DSP_RING_FRAMES + 16);
  // A cursor ahead of the producer (after a rewind) waits for it.
  uint32_t ahead = a.dsp->ringWrite + 100;
  EXPECT_EQ(rtl_dsp_output_take(&ahead, big, 16), 0u);
  EXPECT_EQ(ahead, a.dsp->ringWrite);
}

}  // namespace
